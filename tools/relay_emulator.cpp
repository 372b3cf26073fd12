// relay-emulator: a virtual relay board on a pseudo-terminal.
//
//   relay-emulator [--micro] [--states] [--link PATH]
//   relay-emulator --help | --version
//
// Prints the device path to give as the port on its first line (with --link, PATH is made a symbolic
// link to it), then one line for each frame the board receives and one for each byte that is not part
// of a valid frame:
//
//   12:00:01.004 A0 01 01 A2 relay 1 on
//   12:00:02.517 A0 01 00 A1 relay 1 off
//   12:00:03.020 5A error
//
// The time is the local time of day, in milliseconds (with --micro, in microseconds, for measuring
// how soon after its second a switching arrives), at which the last byte was read. A frame is
// A0, the relay number 1 to 8, 01 (on) or 00 (off), and the low byte of the sum of the three. A frame left
// unfinished for 100 ms is reported as error bytes. With --states, each valid frame's line is followed by
// one of every relay's state as the board now holds it, with the same time; "-" is a relay that no frame
// has switched yet:
//
//   12:00:01.004 A0 02 01 A3 relay 2 on
//   12:00:01.004 states: 1 OFF 2 ON 3 - 4 - 5 - 6 - 7 - 8 -
//
// Ends on Ctrl+C or SIGTERM, removing the link.
// The command line is read as the programs read theirs: a bad one gives its reason and exit code 2.

#include "app/command_line.h"
#include "relay/relay_frames.h"

#include <QCommandLineParser>
#include <QFile>

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

using namespace programmateur;

namespace {

const char *const Help = "Usage: relay-emulator [--micro] [--states] [--link PATH]\n"
                         "A virtual relay board on a pseudo-terminal. Prints the device to give the\n"
                         "program as its port, then one line for each frame the board receives and one\n"
                         "for each byte that is not part of a valid frame, after the local time of day\n"
                         "at which it arrived:\n"
                         "  12:00:01.004 A0 01 01 A2 relay 1 on\n"
                         "  12:00:03.020 5A error\n"
                         "Ends on Ctrl+C or SIGTERM.\n"
                         "\n"
                         "  --micro      print the time of day to the microsecond instead of the\n"
                         "               millisecond, to measure how soon after its second a frame comes\n"
                         "  --states     after each valid frame, print every relay's state as the board\n"
                         "               holds it, ON, OFF or - (not switched yet):\n"
                         "               12:00:01.004 states: 1 OFF 2 ON 3 - 4 - 5 - 6 - 7 - 8 -\n"
                         "  --link PATH  also make PATH a symbolic link to the device (a link already\n"
                         "               there is replaced), and remove it at the end\n"
                         "  -h, --help   show this text\n"
                         "  --version    show the version\n";

volatile std::sig_atomic_t stopRequested = 0;
bool printMicroseconds = false;
bool printStates = false;

// What the board holds for each relay, relay 1 first: nothing until a frame has switched it.
std::array<std::optional<bool>, LastRelay - FirstRelay + 1> relayStates;

void requestStop(int) {
    stopRequested = 1;
}

std::string timeOfDay() {
    using namespace std::chrono;
    const auto sinceEpoch = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
    const std::time_t seconds = static_cast<std::time_t>(sinceEpoch / 1'000'000);
    const int us = static_cast<int>(sinceEpoch % 1'000'000);
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[24];
    if (printMicroseconds)
        std::snprintf(text, sizeof text, "%02d:%02d:%02d.%06d", local.tm_hour, local.tm_min, local.tm_sec,
                      us);
    else
        std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min, local.tm_sec,
                      us / 1000);
    return text;
}

void printLine(const std::string &time, const std::string &line) {
    std::printf("%s %s\n", time.c_str(), line.c_str());
    std::fflush(stdout);
}

void printLine(const std::string &line) {
    printLine(timeOfDay(), line);
}

// "states: 1 ON 2 OFF 3 - ...", every relay in order.
std::string statesText() {
    std::string text = "states:";
    for (int relay = FirstRelay; relay <= LastRelay; ++relay) {
        const std::optional<bool> &state = relayStates[static_cast<std::size_t>(relay - FirstRelay)];
        text += " " + std::to_string(relay) + (!state ? " -" : *state ? " ON" : " OFF");
    }
    return text;
}

std::string hex(std::string_view bytes) {
    std::string text;
    for (char byte : bytes) {
        char pair[4];
        std::snprintf(pair, sizeof pair, text.empty() ? "%02X" : " %02X", static_cast<unsigned char>(byte));
        text += pair;
    }
    return text;
}

// Reports every whole frame and every stray byte at the front of pending; keeps a frame's beginning.
void decode(std::string &pending, bool flushIncomplete) {
    while (!pending.empty()) {
        if (static_cast<unsigned char>(pending[0]) == RelayFrameStart && pending.size() < RelayFrameSize &&
            !flushIncomplete)
            return;
        const std::string_view head = std::string_view(pending).substr(0, RelayFrameSize);
        if (const std::optional<FrameCommand> command = parseRelayFrame(head)) {
            const std::string time = timeOfDay();
            printLine(time, hex(head) + " relay " + std::to_string(command->relay) +
                                (command->on ? " on" : " off"));
            relayStates[static_cast<std::size_t>(command->relay - FirstRelay)] = command->on;
            if (printStates)
                printLine(time, statesText());
            pending.erase(0, RelayFrameSize);
        } else {
            printLine(hex(head.substr(0, 1)) + " error");
            pending.erase(0, 1);
        }
    }
}

} // namespace

int main(int argc, char **argv) {
    const QCommandLineOption micro("micro");
    const QCommandLineOption states("states");
    const QCommandLineOption linkOption("link", {}, "PATH");
    const CommandLineSyntax syntax{
        "relay-emulator", Help, PROGRAMMATEUR_VERSION, {micro, states, linkOption}, false};
    QCommandLineParser parser;
    if (const std::optional<CommandLineExit> exit = readCommandLine(syntax, argumentsOf(argc, argv), parser))
        return printCommandLineExit(exit->exitCode, exit->text);
    printMicroseconds = parser.isSet(micro);
    printStates = parser.isSet(states);
    const QByteArray linkPath = QFile::encodeName(parser.value(linkOption));
    const char *link = linkPath.isEmpty() ? nullptr : linkPath.constData();

    termios raw{};
    cfmakeraw(&raw);
    cfsetspeed(&raw, B9600);
    int master = -1;
    int slave = -1;
    char path[256];
    if (openpty(&master, &slave, path, &raw, nullptr) != 0) {
        std::perror("openpty");
        return 1;
    }
    // The board keeps its end of the line open, so that a program closing the port is no hang-up.
    if (link) {
        struct stat existing {};
        if (lstat(link, &existing) == 0 && S_ISLNK(existing.st_mode))
            unlink(link);
        if (symlink(path, link) != 0) {
            std::fprintf(stderr, "cannot make the link %s: %s\n", link, std::strerror(errno));
            return 1;
        }
    }

    struct sigaction action {};
    action.sa_handler = requestStop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    std::printf("%s\n", path);
    std::fflush(stdout);

    std::string pending;
    while (!stopRequested) {
        pollfd line{master, POLLIN, 0};
        const int ready = poll(&line, 1, 100);
        if (ready < 0 && errno != EINTR)
            break;
        if (ready <= 0) {
            decode(pending, true);
            continue;
        }
        char buffer[512];
        const ssize_t count = read(master, buffer, sizeof buffer);
        if (count < 0 && errno != EINTR && errno != EAGAIN)
            break;
        if (count > 0) {
            pending.append(buffer, static_cast<size_t>(count));
            decode(pending, false);
        }
    }

    if (link) {
        char target[256];
        const ssize_t size = readlink(link, target, sizeof target - 1);
        if (size >= 0 && std::string_view(target, static_cast<size_t>(size)) == path)
            unlink(link);
    }
    close(slave);
    close(master);
    return 0;
}
