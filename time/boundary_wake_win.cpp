#include "time/boundary_wake.h"

namespace programmateur {

// On Windows the second timer wakes by Qt, aimed at each boundary.
std::unique_ptr<TBoundaryWake> MakeKernelBoundaryWake(std::chrono::milliseconds) {
    return nullptr;
}

} // namespace programmateur
