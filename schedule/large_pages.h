#pragma once

#include <cstddef>

namespace programmateur {

// Asks the system to back a large buffer with huge pages, before it is first written, so that filling it
// takes one page fault per huge page rather than one per 4 KiB. A hint only: nothing else changes, and
// small buffers and systems without such pages are left as they are.
void adviseLargePages(const void *data, std::size_t bytes) noexcept;

} // namespace programmateur
