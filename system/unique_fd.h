#pragma once

#include <utility>

#include <unistd.h>

namespace programmateur {

// Owns a file descriptor and closes it when it goes out of scope or is replaced; -1 owns nothing.
class TUniqueFd {
public:
    TUniqueFd() = default;
    explicit TUniqueFd(int fd) : fd_(fd) {}
    ~TUniqueFd() { Reset(); }
    TUniqueFd(TUniqueFd &&other) noexcept : fd_(other.Release()) {}
    TUniqueFd &operator=(TUniqueFd &&other) noexcept {
        Reset(other.Release());
        return *this;
    }
    TUniqueFd(const TUniqueFd &) = delete;
    TUniqueFd &operator=(const TUniqueFd &) = delete;

    int Get() const { return fd_; }
    bool Valid() const { return fd_ >= 0; }

    // Closes the descriptor held, if any, and takes fd.
    void Reset(int fd = -1) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
    }
    // Gives the descriptor up without closing it.
    int Release() { return std::exchange(fd_, -1); }
    // Closes now and tells whether the close succeeded: a failed close of a written file may mean lost
    // data.
    bool Close() { return ::close(Release()) == 0; }

private:
    int fd_ = -1;
};

} // namespace programmateur
