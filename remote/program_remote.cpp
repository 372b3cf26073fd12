#include "remote/program_remote.h"

#include "control/program.h"
#include "time/clock.h"

#include <QSysInfo>

#include <utility>

namespace programmateur {

TOptionsCheck MqttOptionsCheck(std::optional<TMqttSettings> &settings) {
    return [&settings](const TMqttOptions &options) {
        TMqttCheck check = CheckMqttOptions(options, QSysInfo::machineHostName());
        settings = std::move(check.Settings);
        return check.Error;
    };
}

TProgramRemote::TProgramRemote(TProgram &program, const TMqttSettings &settings, const QString &version,
                               const TMqttTiming &timing)
    : program_(program), remote_(settings, version, program.Zone, timing) {
    next_.setSingleShot(true);
    next_.setInterval(NextSwitchingDelayMs);
    next_.callOnTimeout(this, &TProgramRemote::PublishNextSwitching);
    changes_.setSingleShot(true);
    changes_.setInterval(ChangesDelayMs);
    changes_.callOnTimeout(this, &TProgramRemote::PublishChanges);
    program_.Table.AddListener(this);

    TScheduler &scheduler = program_.Scheduler;
    connect(&scheduler, &TScheduler::RelayStateChanged, this, [this](TRelayState state) {
        pendingState_ = state;
        ScheduleChanges();
        ScheduleNextSwitching();
    });
    connect(&scheduler, &TScheduler::ModeChanged, this, [this](TOverrideMode mode) {
        pendingMode_ = mode;
        ScheduleChanges();
        ScheduleNextSwitching();
    });
    connect(&scheduler, &TScheduler::HistoryAppended, this, [this](const QStringList &lines) {
        pendingEvents_ += lines;
        ScheduleChanges();
    });
    connect(&program_.RunControl, &TRunControl::RunStateChanged, this, [this](TRunState state) {
        running_ = state == TRunState::Running;
        ScheduleNextSwitching();
    });
    connect(&program_.RunControl, &TRunControl::StartUpEnded, this, &TProgramRemote::Start);
    connect(&remote_, &TRemoteControl::LogLine, this,
            [](TLogPriority priority, const QString &line) { WriteLogLine(priority, line); });
    // Queued: the request comes in the middle of the client's reading, and a failure may open a box.
    connect(
        &remote_, &TRemoteControl::ModeRequested, this,
        [this](TOverrideMode mode) {
            program_.RunControl.Guard([this, mode] { program_.RunControl.SetMode(mode); });
        },
        Qt::QueuedConnection);
}

TProgramRemote::~TProgramRemote() {
    program_.Table.RemoveListener(this);
    // The last changes, such as the OFF of the close, go out before the client says goodbye.
    PublishChanges();
}

void TProgramRemote::Start() {
    PublishRelayState(program_.Scheduler.RelayState());
    PublishMode(program_.Scheduler.Mode());
    running_ = program_.RunControl.RunState() == TRunState::Running;
    PublishNextSwitching();
    remote_.Start();
}

void TProgramRemote::PublishRelayState(TRelayState state) {
    if (state == TRelayState::None || state == relayState_)
        return;
    relayState_ = state;
    remote_.SetRelayState(state == TRelayState::On);
}

void TProgramRemote::PublishMode(TOverrideMode mode) {
    if (mode == mode_)
        return;
    mode_ = mode;
    remote_.SetMode(mode);
}

void TProgramRemote::ScheduleChanges() noexcept {
    if (!changes_.isActive())
        changes_.start();
}

void TProgramRemote::PublishChanges() {
    if (pendingMode_)
        PublishMode(*std::exchange(pendingMode_, std::nullopt));
    if (pendingState_)
        PublishRelayState(*std::exchange(pendingState_, std::nullopt));
    for (const QString &line : std::exchange(pendingEvents_, {}))
        remote_.PublishEvent(line);
}

void TProgramRemote::ScheduleNextSwitching() noexcept {
    if (!next_.isActive())
        next_.start();
}

void TProgramRemote::PublishNextSwitching() {
    const TOverrideMode mode = program_.Scheduler.Mode();
    if (!running_ || mode == TOverrideMode::On || mode == TOverrideMode::Off) {
        remote_.ClearNextSwitching();
        return;
    }
    // An until-next mode ends at the table's first time after the second it began in.
    const std::int64_t now = FloorDiv(program_.Scheduler.Clock().WallMs(), 1000);
    const std::int64_t from =
        mode == TOverrideMode::Auto ? now : std::max(now, program_.Scheduler.ModeSince());
    const std::optional<TSwitching> next = program_.Scheduler.NextSwitching(from);
    if (next)
        remote_.SetNextSwitching(next->UtcSecond * 1000, next->State == TRelayState::On);
    else
        remote_.ClearNextSwitching();
}

void TProgramRemote::CellChanged(int, int, std::string_view) noexcept {
    ScheduleNextSwitching();
}

void TProgramRemote::TableReset() noexcept {
    ScheduleNextSwitching();
}

} // namespace programmateur
