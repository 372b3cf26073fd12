#pragma once

namespace programmateur {

// Allocations that fail on demand, as when memory runs out: a test executable that links the
// failing_allocation library gets an operator new that throws std::bad_alloc when told to, on the
// calling thread only.

// The allocation after the given number of successful ones fails, once; a negative number disarms it.
void failAllocationAfter(long successfulAllocations);
// True while an armed failure has not happened yet.
bool allocationFailurePending();

// While one is alive, every allocation of the thread fails.
class FailingAllocations {
public:
    FailingAllocations();
    ~FailingAllocations();
    FailingAllocations(const FailingAllocations &) = delete;
    FailingAllocations &operator=(const FailingAllocations &) = delete;
};

} // namespace programmateur
