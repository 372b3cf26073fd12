#include "remote/program_remote.h"

#include "control/program_model.h"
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
    connect(&program_.schedule(), &ScheduleQuery::changed, this, &ProgramRemote::scheduleNextSwitching);

    Scheduler &scheduler = program_.scheduler();
    connect(&scheduler, &Scheduler::relayStateChanged, this, [this](RelayState state) {
        pendingState_ = state;
        scheduleChanges();
        scheduleNextSwitching();
    });
    connect(&scheduler, &Scheduler::modeChanged, this, [this](OverrideMode mode) {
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
    connect(&program_.runControl(), &RunControl::startUpEnded, this, &ProgramRemote::start);
    // Queued: the request comes in the middle of the client's reading, and a failure may open a box.
    connect(
        &remote_, &RemoteControl::modeRequested, this,
        [this](OverrideMode mode) {
            program_.runControl().guard([this, mode] { program_.runControl().setMode(mode); }, &logReporter_);
        },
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
    const std::int64_t now = floorDiv(program_.clock().wallMs(), 1000);
    const ScheduleQuery &schedule = program_.schedule();
    const std::optional<Switching> next = mode == OverrideMode::Auto
                                              ? schedule.nextSwitching(1, now)
                                              : schedule.untilNextEnd(1, scheduler.modeSince(), now);
    if (next)
        remote_.setNextSwitching(next->utcSecond * 1000, next->state == RelayState::On);
    else
        remote_.clearNextSwitching();
}

} // namespace programmateur
