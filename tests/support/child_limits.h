#pragma once

#include <sys/resource.h>

namespace programmateur {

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
