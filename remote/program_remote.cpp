#include "remote/program_remote.h"

#include "control/program_model.h"
#include "remote/remote_messages.h"
#include "system/log.h"
#include "time/clock.h"

#include <QCoreApplication>

#include <utility>

namespace programmateur {

ProgramRemote::ProgramRemote(ProgramModel &program, const MqttSettings &settings, const QString &version,
                             const MqttTiming &timing)
    : program_(program), remote_(settings, version, program.zone(), timing) {
    next_.setSingleShot(true);
    next_.setInterval(NextSwitchingDelayMs);
    next_.callOnTimeout(this, &ProgramRemote::publishNextSwitching);
    changes_.setSingleShot(true);
    changes_.setInterval(ChangesDelayMs);
    changes_.callOnTimeout(this, &ProgramRemote::publishChanges);
    // Precise: an interval never ends early, so that the relay switches at most ten times a second.
    commandInterval_.setTimerType(Qt::PreciseTimer);
    commandInterval_.setSingleShot(true);
    commandInterval_.setInterval(CommandIntervalMs);
    commandInterval_.callOnTimeout(this, &ProgramRemote::commandIntervalEnded);
    connect(&program_.schedule(), &ScheduleQuery::changed, this, [this] {
        lookedAt_.reset();
        scheduleNextSwitching();
    });

    Scheduler &scheduler = program_.scheduler();
    connect(&scheduler, &Scheduler::relayStateChanged, this, [this](int relay, RelayState state) {
        if (relay != 1)
            return;
        pendingState_ = state;
        scheduleChanges();
        scheduleNextSwitching();
    });
    connect(&scheduler, &Scheduler::modeChanged, this, [this](int relay, OverrideMode mode) {
        if (relay != 1)
            return;
        pendingMode_ = mode;
        scheduleChanges();
        scheduleNextSwitching();
    });
    connect(&scheduler, &Scheduler::historyAppended, this, [this](const QStringList &lines) {
        pendingEvents_ += lines;
        scheduleChanges();
    });
    connect(&program_.runControl(), &RunControl::runStateChanged, this, [this](RunState state) {
        running_ = state == RunState::Running;
        scheduleNextSwitching();
    });
    // Queued: the run state is set just after the start-up ends, and the first connection publishes the
    // next switching of that state, not none.
    connect(&program_.runControl(), &RunControl::startUpEnded, this, &ProgramRemote::start,
            Qt::QueuedConnection);
    // Queued: the request comes in the middle of the client's reading, and a failure may open a box.
    connect(&remote_, &RemoteControl::modeRequested, this, &ProgramRemote::commandReceived,
            Qt::QueuedConnection);
}

ProgramRemote::~ProgramRemote() {
    // The last changes, such as the OFF of the close, go out before the client says goodbye: also those
    // the scheduler has handed on and the event loop has not delivered yet.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    publishChanges();
}

void ProgramRemote::start() {
    publishRelayState(program_.scheduler().relayState());
    publishMode(program_.scheduler().mode());
    running_ = program_.runControl().runState() == RunState::Running;
    publishNextSwitching();
    remote_.start();
}

void ProgramRemote::commandReceived(OverrideMode mode) {
    if (!commandInterval_.isActive()) {
        obey(mode);
        return;
    }
    if (pendingCommand_)
        ++superseded_;
    pendingCommand_ = mode;
}

void ProgramRemote::obey(OverrideMode mode) {
    writeLogLine(LogPriority::Info, QStringLiteral("MQTT: command %1 received.").arg(commandWord(mode)));
    program_.runControl().guard([this, mode] { program_.runControl().setMode(mode); }, &logReporter_);
    // From now, once the frame is sent, so that the relay switches at most once an interval.
    commandInterval_.start();
}

void ProgramRemote::commandIntervalEnded() {
    if (pendingCommand_) {
        obey(*std::exchange(pendingCommand_, std::nullopt));
        return;
    }
    if (superseded_ == 0)
        return;
    const QString line =
        superseded_ == 1
            ? QStringLiteral("MQTT: %1 command was superseded by a newer one within %2 s and not obeyed.")
            : QStringLiteral("MQTT: %1 commands were superseded by newer ones within %2 s and not obeyed.");
    writeLogLine(LogPriority::Info, line.arg(superseded_).arg(CommandIntervalMs / 1000.0));
    superseded_ = 0;
}

void ProgramRemote::publishRelayState(RelayState state) {
    if (state == RelayState::None || state == relayState_)
        return;
    relayState_ = state;
    remote_.setRelayState(state == RelayState::On);
}

void ProgramRemote::publishMode(OverrideMode mode) {
    if (mode == mode_)
        return;
    mode_ = mode;
    remote_.setMode(mode);
}

void ProgramRemote::scheduleChanges() noexcept {
    if (!changes_.isActive())
        changes_.start();
}

void ProgramRemote::publishChanges() {
    if (pendingMode_)
        publishMode(*std::exchange(pendingMode_, std::nullopt));
    if (pendingState_)
        publishRelayState(*std::exchange(pendingState_, std::nullopt));
    for (const QString &line : std::exchange(pendingEvents_, {}))
        remote_.publishEvent(line);
}

void ProgramRemote::scheduleNextSwitching() noexcept {
    if (!next_.isActive())
        next_.start();
}

void ProgramRemote::publishNextSwitching() {
    const Scheduler &scheduler = program_.scheduler();
    const OverrideMode mode = scheduler.mode();
    if (!running_ || mode == OverrideMode::On || mode == OverrideMode::Off) {
        remote_.clearNextSwitching();
        return;
    }
    const std::optional<Switching> next =
        nextSwitching(floorDiv(program_.clock().wallMs(), 1000),
                      mode == OverrideMode::Auto ? std::nullopt : std::optional(scheduler.modeSince()));
    if (next)
        remote_.setNextSwitching(next->utcSecond * 1000, next->state == RelayState::On);
    else
        remote_.clearNextSwitching();
}

std::optional<Switching> ProgramRemote::nextSwitching(std::int64_t nowSecond,
                                                      std::optional<std::int64_t> untilNextSince) {
    // The look walks up to a day of the table: a burst of commands, or ON and OFF by turns, looks once a
    // second.
    if (lookedAt_ == nowSecond && lookedSince_ == untilNextSince)
        return looked_;
    const ScheduleQuery &schedule = program_.schedule();
    looked_ = untilNextSince ? schedule.untilNextEnd(1, *untilNextSince, nowSecond)
                             : schedule.nextSwitching(1, nowSecond);
    lookedAt_ = nowSecond;
    lookedSince_ = untilNextSince;
    return looked_;
}

} // namespace programmateur
