#include "schedule/large_pages.h"

#include <sys/mman.h>

#include <cstdint>

namespace programmateur {

namespace {

// The size of a transparent huge page on x86-64 and on most other 64-bit systems. Only whole huge pages
// inside the buffer are advised.
constexpr std::uintptr_t HugePage = std::uintptr_t{2} << 20;

} // namespace

void adviseLargePages(const void *data, std::size_t bytes) noexcept {
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = (begin + HugePage - 1) & ~(HugePage - 1);
    const std::uintptr_t last = (begin + bytes) & ~(HugePage - 1);
    if (last > first)
        ::madvise(const_cast<char *>(static_cast<const char *>(data) + (first - begin)), last - first,
                  MADV_HUGEPAGE);
}

} // namespace programmateur
