#pragma once

#include "relay/relay_frames.h"
#include "relay/relay_link.h"
#include "time/clock.h"

#include <QStringList>

#include <string>
#include <vector>

namespace programmateur {

// A relay link that keeps every frame it is given, with the wall-clock time of the write.
class RecordingLink final : public RelayLink {
public:
    explicit RecordingLink(const Clock &clock) : clock_(clock) {}

    int writeFrame(std::string_view data) override {
        frames.push_back({std::string(data), clock_.wallMs()});
        return static_cast<int>(data.size());
    }

    // The frames as "ON" and "OFF", anything else in hexadecimal.
    QStringList names() const {
        QStringList names;
        for (const auto &frame : frames) {
            if (frame.bytes == RelayOnFrame)
                names << "ON";
            else if (frame.bytes == RelayOffFrame)
                names << "OFF";
            else
                names << QByteArray::fromStdString(frame.bytes).toHex();
        }
        return names;
    }

    struct Frame {
        std::string bytes;
        std::int64_t wallMs;
    };
    std::vector<Frame> frames;

private:
    const Clock &clock_;
};

} // namespace programmateur
