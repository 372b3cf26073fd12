#include "remote/program_remote.h"

#include "control/program_model.h"
#include "remote/remote_messages.h"
#include "system/log.h"
#include "time/clock.h"

#include <QCoreApplication>

#include <algorithm>
#include <utility>

namespace programmateur {

namespace {

bool contains(const std::vector<int> &relays, int relay) {
    return std::find(relays.cbegin(), relays.cend(), relay) != relays.cend();
}

} // namespace

ProgramRemote::ProgramRemote(ProgramModel &program, const MqttSettings &settings, const QString &version,
                             const MqttTiming &timing)
    : program_(program), remote_(settings, version, program.zone(), timing),
      driven_(program.schedule().relays()) {
    remote_.setDrivenRelays(driven_);
    next_.setSingleShot(true);
    next_.setInterval(NextSwitchingDelayMs);
    next_.callOnTimeout(this, &ProgramRemote::publishNextSwitching);
    changes_.setSingleShot(true);
    changes_.setInterval(ChangesDelayMs);
    changes_.callOnTimeout(this, &ProgramRemote::publishChanges);
    for (int relay = 1; relay <= MaxRelays; ++relay) {
        QTimer &interval = gate(relay).interval;
        // Precise: an interval never ends early, so that a relay switches at most ten times a second.
        interval.setTimerType(Qt::PreciseTimer);
        interval.setSingleShot(true);
        interval.setInterval(CommandIntervalMs);
        interval.callOnTimeout(this, [this, relay] { commandIntervalEnded(relay); });
    }
    connect(&program_.schedule(), &ScheduleQuery::changed, this, [this] {
        for (RelayNews &each : news_)
            each.lookedAt.reset();
        followDrivenRelays();
        scheduleNextSwitching();
    });

    Scheduler &scheduler = program_.scheduler();
    // A relay's news that comes after it stopped being driven is dropped: its topics are removed.
    connect(&scheduler, &Scheduler::relayStateChanged, this, [this](int relay, RelayState state) {
        if (!contains(driven_, relay))
            return;
        news(relay).pendingState = state;
        scheduleChanges();
        scheduleNextSwitching();
    });
    connect(&scheduler, &Scheduler::modeChanged, this, [this](int relay, OverrideMode mode) {
        if (!contains(driven_, relay))
            return;
        news(relay).pendingMode = mode;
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
    followDrivenRelays();
    const Scheduler &scheduler = program_.scheduler();
    for (const int relay : driven_) {
        publishRelayState(scheduler.relayState(relay), relay);
        publishMode(scheduler.mode(relay), relay);
    }
    running_ = program_.runControl().runState() == RunState::Running;
    publishNextSwitching();
    remote_.start();
}

void ProgramRemote::followDrivenRelays() {
    const std::vector<int> relays = program_.schedule().relays();
    if (relays == driven_)
        return;
    for (const int relay : driven_)
        if (!contains(relays, relay)) {
            news(relay) = {};
            gate(relay).pending.reset();
        }
    remote_.setDrivenRelays(relays);
    const std::vector<int> before = std::exchange(driven_, relays);
    // A relay driven from now is news as it is.
    const Scheduler &scheduler = program_.scheduler();
    for (const int relay : driven_)
        if (!contains(before, relay)) {
            publishMode(scheduler.mode(relay), relay);
            publishRelayState(scheduler.relayState(relay), relay);
        }
}

void ProgramRemote::commandReceived(OverrideMode mode, int relay) {
    CommandGate &commands = gate(relay);
    if (!commands.interval.isActive()) {
        obey(mode, relay);
        return;
    }
    if (commands.pending)
        ++commands.superseded;
    commands.pending = mode;
}

void ProgramRemote::obey(OverrideMode mode, int relay) {
    // The relay may have stopped being driven since the command came.
    if (!program_.schedule().isDriven(relay)) {
        writeLogLine(LogPriority::Warning,
                     QStringLiteral("MQTT: ignored the command %1 for relay %2; relay %2 is not driven.")
                         .arg(commandWord(mode))
                         .arg(relay));
        return;
    }
    writeLogLine(
        LogPriority::Info,
        relay == 1
            ? QStringLiteral("MQTT: command %1 received.").arg(commandWord(mode))
            : QStringLiteral("MQTT: command %1 for relay %2 received.").arg(commandWord(mode)).arg(relay));
    program_.runControl().guard([this, mode, relay] { program_.runControl().setMode(mode, relay); },
                                &logReporter_);
    // From now, once the frame is sent, so that the relay switches at most once an interval.
    gate(relay).interval.start();
}

void ProgramRemote::commandIntervalEnded(int relay) {
    CommandGate &commands = gate(relay);
    if (commands.pending) {
        obey(*std::exchange(commands.pending, std::nullopt), relay);
        return;
    }
    if (commands.superseded == 0)
        return;
    const QString forRelay = relay == 1 ? QString() : QStringLiteral(" for relay %1").arg(relay);
    const QString line =
        commands.superseded == 1
            ? QStringLiteral("MQTT: %1 command%2 was superseded by a newer one within %3 s and not obeyed.")
            : QStringLiteral("MQTT: %1 commands%2 were superseded by newer ones within %3 s and not obeyed.");
    writeLogLine(LogPriority::Info,
                 line.arg(commands.superseded).arg(forRelay).arg(CommandIntervalMs / 1000.0));
    commands.superseded = 0;
}

void ProgramRemote::publishRelayState(RelayState state, int relay) {
    RelayNews &relayNews = news(relay);
    if (state == RelayState::None || state == relayNews.state)
        return;
    relayNews.state = state;
    remote_.setRelayState(state == RelayState::On, relay);
}

void ProgramRemote::publishMode(OverrideMode mode, int relay) {
    RelayNews &relayNews = news(relay);
    if (mode == relayNews.mode)
        return;
    relayNews.mode = mode;
    remote_.setMode(mode, relay);
}

void ProgramRemote::scheduleChanges() noexcept {
    if (!changes_.isActive())
        changes_.start();
}

void ProgramRemote::publishChanges() {
    for (const int relay : driven_) {
        RelayNews &relayNews = news(relay);
        if (relayNews.pendingMode)
            publishMode(*std::exchange(relayNews.pendingMode, std::nullopt), relay);
        if (relayNews.pendingState)
            publishRelayState(*std::exchange(relayNews.pendingState, std::nullopt), relay);
    }
    for (const QString &line : std::exchange(pendingEvents_, {}))
        remote_.publishEvent(line);
}

void ProgramRemote::scheduleNextSwitching() noexcept {
    if (!next_.isActive())
        next_.start();
}

void ProgramRemote::publishNextSwitching() {
    const Scheduler &scheduler = program_.scheduler();
    const std::int64_t nowSecond = floorDiv(program_.clock().wallMs(), 1000);
    for (const int relay : driven_) {
        const OverrideMode mode = scheduler.mode(relay);
        if (!running_ || mode == OverrideMode::On || mode == OverrideMode::Off) {
            remote_.clearNextSwitching(relay);
            continue;
        }
        const std::optional<Switching> next = nextSwitching(
            relay, nowSecond,
            mode == OverrideMode::Auto ? std::nullopt : std::optional(scheduler.modeSince(relay)));
        if (next)
            remote_.setNextSwitching(next->utcSecond * 1000, next->state == RelayState::On, relay);
        else
            remote_.clearNextSwitching(relay);
    }
}

std::optional<Switching> ProgramRemote::nextSwitching(int relay, std::int64_t nowSecond,
                                                      std::optional<std::int64_t> untilNextSince) {
    // The look walks up to a week of the table: a burst of commands, or ON and OFF by turns, looks once a
    // second.
    RelayNews &relayNews = news(relay);
    if (relayNews.lookedAt == nowSecond && relayNews.lookedSince == untilNextSince)
        return relayNews.looked;
    const ScheduleQuery &schedule = program_.schedule();
    relayNews.looked = untilNextSince ? schedule.untilNextEnd(relay, *untilNextSince, nowSecond)
                                      : schedule.nextSwitching(relay, nowSecond);
    relayNews.lookedAt = nowSecond;
    relayNews.lookedSince = untilNextSince;
    return relayNews.looked;
}

} // namespace programmateur
