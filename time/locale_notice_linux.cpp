/*
 * Gives TState the body that destroying state_ requires; the pointer stays null.
 */
#include "time/locale_notice.h"

namespace programmateur {

struct TLocaleNotice::TState {};

TLocaleNotice::TLocaleNotice() = default;

TLocaleNotice::~TLocaleNotice() = default;

} // namespace programmateur
