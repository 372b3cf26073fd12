#pragma once

#include <QString>

#include <cstdint>

namespace programmateur {

class Scheduler;

// What the relay is doing, in a line for a person who looks (systemd's status of the service):
//   "relay ON since 08:00:00, next OFF at 20:00:00"
//   "relay OFF, next ON at 08:00:00"
//   "relay OFF since 20:00:00, no switching in the next 24 hours"
//   "relay ON since yesterday 22:00:00, next OFF at 06:00:00"
//   "relay not set yet, next ON at 08:00:00"
//   "relay OFF, manual OFF permanent"
//   "relay ON, manual ON until 20:00:00"
// The state is the one the program last set; "since" gives the table's last switching of the last 24
// hours up to nowSecond, where that switching leaves the relay in this state (not where a stop or a day
// without a switching time set it), "since yesterday" when it came before today's local date; "next" gives
// the first switching after nowSecond, within 24 hours. Under a manual override the table's switchings do not
// reach the relay: the mode takes the place of "since" and "next", with the table's time that ends an
// until-next mode. The times are time texts, as the history shows them.
QString relayStatusText(const Scheduler &scheduler, std::int64_t nowSecond);

} // namespace programmateur
