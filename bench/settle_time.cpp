// How long the running program takes to answer a user's action, as the user sees it. Starts COMMAND
// (an xdotool button release or key), watches the program's threads, and prints the milliseconds from
// the moment the program starts to work on the action to its answer:
//
//   settle_time PID COMMAND...             the answer is the end of the program's burst of work: the
//                                          start of the first QuietMs in which its threads run less
//                                          than IdleRunUs in all
//   settle_time PID --file PATH COMMAND... the answer is a file renamed into place at PATH, as a save
//                                          finishes
//
// The program is idle before COMMAND: its first run after COMMAND starts is its answer beginning, so
// the time xdotool takes to start and to reach the X server is not counted. With SETTLE_TRACE=1 in the
// environment, every millisecond in which the program ran goes to standard error. Used by
// bench/large_table. Exit status 1 when there is no answer within a minute.
#include <poll.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto QuietMs = 50ms;
constexpr long long IdleRunUs = 500;
constexpr auto Patience = 60s;

// The run time of all of PID's threads, in nanoseconds.
long long runTimeNs(const std::string &pid) {
    long long sum = 0;
    std::error_code error;
    for (const auto &task : std::filesystem::directory_iterator("/proc/" + pid + "/task", error)) {
        std::ifstream schedstat(task.path() / "schedstat");
        long long ns = 0;
        if (schedstat >> ns)
            sum += ns;
    }
    return sum;
}

pid_t start(char **command) {
    const pid_t child = ::fork();
    if (child == 0) {
        ::execvp(command[0], command);
        std::perror(command[0]);
        ::_exit(127);
    }
    return child;
}

double ms(Clock::duration duration) {
    return std::chrono::duration<double, std::milli>(duration).count();
}

// Watches for PATH to be renamed into place; an inotify descriptor, or -1.
int watchRenameTo(const std::filesystem::path &path) {
    const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    const std::string folder = path.has_parent_path() ? path.parent_path().string() : ".";
    if (watch >= 0 && ::inotify_add_watch(watch, folder.c_str(), IN_MOVED_TO) < 0) {
        ::close(watch);
        return -1;
    }
    return watch;
}

// Waits at most timeoutMs for an event of the watch; whether one named name came.
bool renamedTo(int watch, const std::string &name, int timeoutMs) {
    pollfd ready{watch, POLLIN, 0};
    if (::poll(&ready, 1, timeoutMs) <= 0)
        return false;
    alignas(inotify_event) char buffer[4096];
    const ssize_t length = ::read(watch, buffer, sizeof buffer);
    for (ssize_t at = 0; at < length;) {
        const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
        if (event->len > 0 && name == event->name)
            return true;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
    return false;
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: settle_time PID [--file PATH] COMMAND...\n");
        return 2;
    }
    const std::string pid = argv[1];
    char **command = argv + 2;
    std::optional<std::filesystem::path> file;
    if (argc >= 5 && std::strcmp(argv[2], "--file") == 0) {
        file = argv[3];
        command = argv + 4;
    }
    const int watch = file ? watchRenameTo(*file) : -1;
    if (file && watch < 0) {
        std::perror("inotify");
        return 2;
    }
    const bool trace = std::getenv("SETTLE_TRACE") != nullptr;

    struct Sample {
        Clock::time_point at;
        long long runNs;
    };
    const Clock::time_point launched = Clock::now();
    const pid_t child = start(command);
    std::optional<Sample> begun;
    std::deque<Sample> window{{launched, runTimeNs(pid)}};
    while (Clock::now() - launched < Patience) {
        const bool renamed = file && renamedTo(watch, file->filename().string(), 1);
        if (!file)
            ::usleep(1000);
        const Sample now{Clock::now(), runTimeNs(pid)};
        const Sample before = window.back();
        if (trace && now.runNs > before.runNs)
            std::fprintf(stderr, "%8.1f ms: ran %lld us\n", ms(now.at - launched),
                         (now.runNs - before.runNs) / 1000);
        if (!begun && now.runNs > before.runNs)
            begun = before;
        if (begun && renamed) {
            std::printf("%.1f\n", ms(now.at - begun->at));
            return 0;
        }
        window.push_back(now);
        while (now.at - window.front().at > QuietMs)
            window.pop_front();
        // The window spans QuietMs with almost no run time: the work ended where the window begins.
        if (!file && begun && window.front().at > begun->at && now.at - window.front().at >= QuietMs * 0.95 &&
            now.runNs - window.front().runNs < IdleRunUs * 1000) {
            std::printf("%.1f\n", ms(window.front().at - begun->at));
            return 0;
        }
    }
    ::waitpid(child, nullptr, WNOHANG);
    std::fprintf(stderr, "settle_time: no answer from process %s within a minute\n", pid.c_str());
    return 1;
}
