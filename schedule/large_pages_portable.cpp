#include "schedule/large_pages.h"

namespace programmateur {

void AdviseLargePages(const void *, std::size_t) noexcept {}

} // namespace programmateur
