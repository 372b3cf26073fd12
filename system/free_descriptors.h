#pragma once

namespace programmateur {

// The file descriptors a program needs free at its start: those it holds while it runs (the event loop's
// wake-ups and timer, the close signals', the port, its claim and its lock file, the display's or the
// schedule watch's, a socket to systemd or to the broker) and those a load or a save opens for a moment,
// with room to spare.
inline constexpr int NeededFreeDescriptors = 32;

// How many file descriptors below the process's limit are free, counted up to enough: a number at most
// enough. Any thread; it opens nothing.
int freeDescriptors(int enough);

} // namespace programmateur
