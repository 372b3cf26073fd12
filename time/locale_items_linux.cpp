#include "time/locale_items.h"

#include <QLocale>

namespace programmateur {

TLocaleItems ReadSystemLocaleItems() {
    return LocaleItemsOf(QLocale::system());
}

} // namespace programmateur
