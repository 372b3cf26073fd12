#pragma once

#include <cstddef>

namespace programmateur {

// Asks the system to back a large buffer with huge pages, before it is first written. Filling a buffer of
// tens of megabytes takes one page fault per 4 KiB otherwise, which is most of loading or saving a table
// of a million rows. A hint only: nothing else changes, and small buffers and systems without such pages
// are left as they are.
void adviseLargePages(const void *data, std::size_t bytes) noexcept;

} // namespace programmateur
