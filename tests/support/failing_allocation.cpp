/*
 * Replaces the program's global operator new and delete with versions on malloc and free, in which
 * a thread-local countdown or a thread-local flag can turn an allocation into std::bad_alloc.
 */
#include "tests/support/failing_allocation.h"

#include <cstdlib>
#include <new>

namespace {

thread_local long allocationsBeforeFailure = -1;
thread_local bool failEveryAllocation = false;

} // namespace

namespace programmateur {

void failAllocationAfter(long successfulAllocations) {
    allocationsBeforeFailure = successfulAllocations;
}

bool allocationFailurePending() {
    return allocationsBeforeFailure >= 0;
}

FailingAllocations::FailingAllocations() {
    failEveryAllocation = true;
}

FailingAllocations::~FailingAllocations() {
    failEveryAllocation = false;
}

} // namespace programmateur

void *operator new(std::size_t size) {
    if (failEveryAllocation)
        throw std::bad_alloc();
    // Disarmed before the throw, so that the failure comes once: armed with 2, two allocations
    // succeed and count down to 0, the third throws and leaves -1.
    if (allocationsBeforeFailure == 0) {
        allocationsBeforeFailure = -1;
        throw std::bad_alloc();
    }
    if (allocationsBeforeFailure > 0)
        --allocationsBeforeFailure;
    if (void *memory = std::malloc(size == 0 ? 1 : size))
        return memory;
    throw std::bad_alloc();
}

void operator delete(void *memory) noexcept {
    std::free(memory);
}

void operator delete(void *memory, std::size_t) noexcept {
    std::free(memory);
}
