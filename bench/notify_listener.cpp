// notify_listener: starts a program as systemd starts a service of Type=notify, and reports what the
// program tells on its notify socket, for bench/service_cost.
//
//   notify_listener [--until-ready] [--watchdog-sec S] [--log FILE] PROGRAM [ARGUMENT...]
//
// Binds a Unix datagram socket in a fresh directory, passes it as NOTIFY_SOCKET (and with --watchdog-sec
// also WATCHDOG_USEC and WATCHDOG_PID), and execs PROGRAM in a child. Prints "pid N" once the child is
// forked and "ready_ms X" when the first READY=1 arrives: the time from just before the fork to the
// datagram's arrival, both on CLOCK_MONOTONIC. With --log, every datagram goes to FILE as a line: the
// milliseconds since the fork, then its assignments separated by '|'.
// With --until-ready, the child gets SIGTERM once it is ready, and the listener exits when it has ended:
// 0 when it was ready, 1 when it ended or 10 s passed before READY=1. Without it, the listener drains the
// socket until the child ends, passes SIGTERM and SIGINT on to it, and exits with the child's status.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace {

volatile sig_atomic_t forwardedSignal = 0;

void remember(int signal) {
    forwardedSignal = signal;
}

double nowMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

int usage(const char *program) {
    std::fprintf(stderr, "usage: %s [--until-ready] [--watchdog-sec S] [--log FILE] PROGRAM [ARGUMENT...]\n",
                 program);
    return 2;
}

// The exit status of a child as a shell gives it: its code, or 128 + the signal that ended it.
int statusOf(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

} // namespace

int main(int argc, char *argv[]) {
    bool untilReady = false;
    long watchdogSec = 0;
    const char *logPath = nullptr;
    int first = 1;
    for (; first < argc && argv[first][0] == '-'; ++first) {
        const std::string_view option = argv[first];
        if (option == "--until-ready") {
            untilReady = true;
        } else if (option == "--watchdog-sec" && first + 1 < argc) {
            watchdogSec = std::strtol(argv[++first], nullptr, 10);
        } else if (option == "--log" && first + 1 < argc) {
            logPath = argv[++first];
        } else {
            return usage(argv[0]);
        }
    }
    if (first >= argc)
        return usage(argv[0]);

    char directory[] = "/tmp/notify_listener.XXXXXX";
    if (!mkdtemp(directory)) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string path = std::string(directory) + "/notify";
    const int socketFd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (socketFd < 0 || bind(socketFd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        std::perror("notify socket");
        return 1;
    }
    std::FILE *log = logPath ? std::fopen(logPath, "w") : nullptr;
    if (logPath && !log) {
        std::perror(logPath);
        return 1;
    }
    setenv("NOTIFY_SOCKET", path.c_str(), 1);
    if (watchdogSec > 0)
        setenv("WATCHDOG_USEC", std::to_string(watchdogSec * 1000000).c_str(), 1);
    struct sigaction forward {};
    forward.sa_handler = remember;
    sigaction(SIGTERM, &forward, nullptr);
    sigaction(SIGINT, &forward, nullptr);

    const double forkMs = nowMs();
    const pid_t child = fork();
    if (child < 0) {
        std::perror("fork");
        return 1;
    }
    if (child == 0) {
        if (watchdogSec > 0)
            setenv("WATCHDOG_PID", std::to_string(getpid()).c_str(), 1);
        signal(SIGTERM, SIG_DFL);
        signal(SIGINT, SIG_DFL);
        execvp(argv[first], argv + first);
        std::perror(argv[first]);
        _exit(127);
    }
    std::printf("pid %d\n", static_cast<int>(child));
    std::fflush(stdout);

    bool ready = false;
    int status = 0;
    bool ended = false;
    while (!ended) {
        if (forwardedSignal != 0) {
            kill(child, forwardedSignal);
            forwardedSignal = 0;
        }
        pollfd socketReady{socketFd, POLLIN, 0};
        const int polled = poll(&socketReady, 1, 100);
        if (polled > 0) {
            char buffer[4096];
            const ssize_t size = recv(socketFd, buffer, sizeof buffer, 0);
            const double arrivalMs = nowMs();
            if (size > 0) {
                std::string message(buffer, static_cast<size_t>(size));
                if (!ready && ("\n" + message + "\n").find("\nREADY=1\n") != std::string::npos) {
                    ready = true;
                    std::printf("ready_ms %.3f\n", arrivalMs - forkMs);
                    std::fflush(stdout);
                    if (untilReady)
                        kill(child, SIGTERM);
                }
                if (log) {
                    for (char &c : message)
                        c = c == '\n' ? '|' : c;
                    std::fprintf(log, "%.3f %s\n", arrivalMs - forkMs, message.c_str());
                    std::fflush(log);
                }
            }
        } else if (polled < 0 && errno != EINTR) {
            std::perror("poll");
            break;
        }
        if (untilReady && !ready && nowMs() - forkMs > 10000)
            kill(child, SIGTERM);
        const pid_t done = waitpid(child, &status, WNOHANG);
        ended = done == child;
    }
    if (!ended)
        waitpid(child, &status, 0);
    unlink(path.c_str());
    rmdir(directory);
    if (log)
        std::fclose(log);
    if (untilReady)
        return ready ? 0 : 1;
    return statusOf(status);
}
