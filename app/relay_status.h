#pragma once

#include "control/schedule_query.h"

#include <QString>

#include <cstdint>

namespace programmateur {

class Schedule;
class Scheduler;

// What a relay is doing, in a line for a person who looks (systemd's status of the service):
//   "relay ON since 08:00:00, next OFF at 20:00:00"
//   "relay OFF, next ON at 08:00:00"
//   "relay OFF since 20:00:00, no switching in the next 24 hours"
//   "relay ON since yesterday 22:00:00, next OFF at 06:00:00"
//   "relay not set yet, next ON at 08:00:00"
//   "relay OFF, manual OFF permanent"
//   "relay ON, manual ON until 20:00:00"
// The state is the one the program last set; "since" gives the table's last switching looking back over
// lookSeconds up to nowSecond, where that switching leaves the relay in this state (not where a stop or a
// day without a switching time set it), "since yesterday" when it came the local day before, "since
// Monday" (its weekday) before that; "next" gives the first switching after nowSecond within lookSeconds,
// with its weekday where it comes 24 hours or more ahead. Under a manual override the table's switchings
// do not reach the relay: the mode takes the place of "since" and "next", with the table's time that ends
// an until-next mode. The times are time texts, as the history shows them. The look is the schedule's for
// the relay: 24 hours, or a week for a table with days.
QString relayStatusText(const Scheduler &scheduler, std::int64_t nowSecond, int relay = 1,
                        std::int64_t lookSeconds = ScheduleQuery::LookSeconds);

// The status of every driven relay: relay 1's line above where it is the only one; otherwise a part for
// each driven relay in relay order, naming it ("relay 2 ON since 08:00:00, ..."), separated by "; ".
QString relaysStatusText(const Scheduler &scheduler, const Schedule &schedule, std::int64_t nowSecond);

} // namespace programmateur
