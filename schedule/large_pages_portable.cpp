/*
 * Accepts the large-page hint and does nothing with it.
 */
#include "schedule/large_pages.h"

namespace programmateur {

void adviseLargePages(const void *, std::size_t) noexcept {}

} // namespace programmateur
