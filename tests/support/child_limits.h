#pragma once

#include <sys/resource.h>

// Whether the build runs under AddressSanitizer (the sanitizer build has UndefinedBehaviorSanitizer beside
// it). Its runtime reserves terabytes of address space at the start, ends the process rather than throw
// when an allocation fails, and needs file descriptors of its own: a test of what a process does under an
// address-space, stack or descriptor limit cannot run under it.
#if defined(__SANITIZE_ADDRESS__)
#define PROGRAMMATEUR_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PROGRAMMATEUR_UNDER_ASAN 1
#endif
#endif

namespace programmateur {

#ifdef PROGRAMMATEUR_UNDER_ASAN
inline constexpr bool UnderAddressSanitizer = true;
#else
inline constexpr bool UnderAddressSanitizer = false;
#endif
// Why such a test is skipped there.
inline constexpr const char *LimitsUnderSanitizer =
    "the sanitizers' runtime cannot run under the limits this test sets";

// Limits set in a child process between fork and exec (QProcess::setChildProcessModifier); each call is
// safe there.

// No thread can be started: each new thread's stack, as large as the stack limit, no longer fits in the
// address space, while the process itself still has plenty of room.
inline void limitThreadsInChild() {
    const rlimit stack{rlim_t(2) << 30, rlim_t(2) << 30};
    const rlimit space{rlim_t(3) << 29, rlim_t(3) << 29};
    ::setrlimit(RLIMIT_STACK, &stack);
    ::setrlimit(RLIMIT_AS, &space);
}

// At most count file descriptors, 0 to count - 1.
inline void limitDescriptorsInChild(rlim_t count) {
    const rlimit files{count, count};
    ::setrlimit(RLIMIT_NOFILE, &files);
}

} // namespace programmateur
