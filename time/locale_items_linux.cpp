/*
 * Hands Qt's system locale to localeItemsOf, which parses its long time format.
 */
#include "time/locale_items.h"

#include <QLocale>

namespace programmateur {

LocaleItems readSystemLocaleItems() {
    return localeItemsOf(QLocale::system());
}

} // namespace programmateur
