#pragma once

#include "control/override_mode.h"
#include "control/reporter.h"
#include "control/scheduler.h"
#include "remote/remote_control.h"
#include "schedule/schedule_table.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace programmateur {

class ProgramModel;

// The program seen and switched over MQTT: each driven relay's state, mode and next switching, and each
// line of the history, go to the remote control, and the modes it is asked for go to the run control, as a
// choice from the window's menu would. A driven relay is one the schedule drives (Schedule::relays()); the
// remote control follows the schedule as relays become driven or not. A relay's next switching is its
// table's next start or end time while the scheduler runs and the relay is in Auto or until-next; none
// while it is stopped or a permanent mode holds.
//
// It obeys at most one command for a relay every CommandIntervalMs, so that a burst of commands cannot
// make a pump or compressor chatter: a command that comes after a quiet interval at once, and of those that
// come within the interval only the newest, when it ends; only the last mode asked for matters. Each
// command obeyed is logged, and once the commands for a relay stop, how many were superseded.
//
// Everything of MQTT runs on the thread of this object, the program's main thread: the scheduler's
// signals reach it after the fact from the switching thread, and nothing here waits for the broker. Failures:
// a mode asked for that cannot be set is a line of the log; the connection's failures are the client's.
class ProgramRemote : public QObject {
    Q_OBJECT

public:
    // Connects once the program's start-up has ended, so that what it publishes first is the mode kept
    // from the last run and the relays as the start-up left them.
    ProgramRemote(ProgramModel &program, const MqttSettings &settings, const QString &version,
                  const MqttTiming &timing = {});
    ~ProgramRemote() override;
    ProgramRemote(const ProgramRemote &) = delete;
    ProgramRemote &operator=(const ProgramRemote &) = delete;

    RemoteControl &remote() { return remote_; }

    // The shortest time between two commands obeyed for one relay, from the end of the first (its frame
    // sent).
    static constexpr int CommandIntervalMs = 100;

    // Waits this long after a change before it looks for the next switchings, so that typing into the
    // table costs one look, not one a key. The look is made again only for another second, another
    // start of the mode or another table.
    static constexpr int NextSwitchingDelayMs = 100;
    // Publishes a switching (its state, its mode, its history lines) this long after it, so that the
    // client, the broker and their subscribers, waking to pass it on, leave the processor to the frame's
    // delivery in its first milliseconds.
    static constexpr int ChangesDelayMs = 20;

private:
    // What is kept of one relay.
    struct RelayNews {
        // The state and the mode last published.
        RelayState state = RelayState::None;
        std::optional<OverrideMode> mode;
        // What the scheduler changed since the last publication, published together by changes_.
        std::optional<RelayState> pendingState;
        std::optional<OverrideMode> pendingMode;
        // The last look for the next switching: the second it looked from, the start of the until-next
        // mode it looked for (none in Auto), and what it found; no second once the table changed.
        std::optional<std::int64_t> lookedAt;
        std::optional<std::int64_t> lookedSince;
        std::optional<Switching> looked;
    };
    // The commands for one relay.
    struct CommandGate {
        // Runs for CommandIntervalMs after a command is obeyed.
        QTimer interval;
        // The newest command that came within the interval, and how many it and those before it replaced.
        std::optional<OverrideMode> pending;
        int superseded = 0;
    };

    RelayNews &news(int relay) { return news_.at(static_cast<std::size_t>(relay - 1)); }
    CommandGate &gate(int relay) { return gates_.at(static_cast<std::size_t>(relay - 1)); }
    void start();
    void followDrivenRelays();
    void commandReceived(OverrideMode mode, int relay);
    void obey(OverrideMode mode, int relay);
    void commandIntervalEnded(int relay);
    // The state and the mode go out when they change: the relay set again to the state it had, or a
    // mode taken on again, is no news; each switching is an event all the same.
    void publishRelayState(RelayState state, int relay);
    void publishMode(OverrideMode mode, int relay);
    void scheduleChanges() noexcept;
    void publishChanges();
    void scheduleNextSwitching() noexcept;
    void publishNextSwitching();
    std::optional<Switching> nextSwitching(int relay, std::int64_t nowSecond,
                                           std::optional<std::int64_t> untilNextSince);

    ProgramModel &program_;
    RemoteControl remote_;
    // What a command fails at goes to the log: nobody at the window asked for it.
    LogReporter logReporter_;
    bool running_ = false;
    // The relays driven, as last seen, ascending.
    std::vector<int> driven_;
    std::array<RelayNews, MaxRelays> news_;
    QStringList pendingEvents_;
    QTimer changes_;
    QTimer next_;
    std::array<CommandGate, MaxRelays> gates_;
};

} // namespace programmateur
