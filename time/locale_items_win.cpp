#include "time/locale_items.h"

#include <QString>

#include <vector>

#include <windows.h>

namespace programmateur {

namespace {

// One item of the user's locale, with the user's own choices in the regional settings; none when the
// system has no such item.
std::optional<std::u32string> userLocaleItem(LCTYPE type) {
    const int size = GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, type, nullptr, 0);
    if (size <= 0)
        return std::nullopt;
    std::vector<wchar_t> buffer(static_cast<std::size_t>(size));
    const int length = GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, type, buffer.data(), size);
    if (length <= 0)
        return std::nullopt;
    // The length counts the closing null.
    return QString::fromWCharArray(buffer.data(), length - 1).toStdU32String();
}

} // namespace

LocaleItems readSystemLocaleItems() {
    return {hourLeadingZeroOfItem(userLocaleItem(LOCALE_ITLZERO)),
            reduceTimeSeparator(userLocaleItem(LOCALE_STIME))};
}

} // namespace programmateur
