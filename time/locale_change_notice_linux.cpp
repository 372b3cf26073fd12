/*
 * Completes the empty State, which destroying the unique_ptr requires; state_ itself stays null.
 */
#include "time/locale_change_notice.h"

namespace programmateur {

struct LocaleChangeNotice::State {};

LocaleChangeNotice::LocaleChangeNotice() = default;

LocaleChangeNotice::~LocaleChangeNotice() = default;

} // namespace programmateur
