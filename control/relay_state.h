#pragma once

#include <cstdint>

namespace programmateur {

// The state of a relay as the program last set it: None until its first frame.
enum class RelayState { None, On, Off };

// One relay set on or off by the schedule.
struct RelayCommand {
    int relay = 1;
    RelayState state = RelayState::None;
    friend bool operator==(const RelayCommand &, const RelayCommand &) = default;
};

// A second at which the schedule switches a relay, and the state that second leaves it in.
struct Switching {
    std::int64_t utcSecond = 0;
    RelayState state = RelayState::None;
};

} // namespace programmateur
