#include "remote/mosquitto_library.h"

#include <QLibrary>

#include <QStringList>

#include <mutex>
#include <type_traits>

namespace programmateur {

namespace {

struct TLoaded {
    TMosquittoLibrary Functions;
    bool Complete = false;
    QString Error;
};

TLoaded Load() {
    TLoaded loaded;
    // Never unloaded: a lookup thread may still run in the library when the program ends.
    // libmosquitto.so.1: the ABI version of every libmosquitto since 1.0, the one the headers describe.
    QLibrary library(QStringLiteral("mosquitto"), 1);
    if (!library.load()) {
        loaded.Error = QStringLiteral("could not load libmosquitto: %1").arg(library.errorString());
        return loaded;
    }
    QStringList missing;
    const auto resolve = [&](auto &function, const char *name) {
        function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(library.resolve(name));
        if (!function)
            missing.append(QString::fromLatin1(name));
    };
#define PROGRAMMATEUR_MOSQUITTO_RESOLVE(name) resolve(loaded.Functions.name, #name);
    PROGRAMMATEUR_MOSQUITTO_FUNCTIONS(PROGRAMMATEUR_MOSQUITTO_RESOLVE)
#undef PROGRAMMATEUR_MOSQUITTO_RESOLVE
    if (!missing.isEmpty()) {
        loaded.Error =
            QStringLiteral("%1 lacks %2").arg(library.fileName(), missing.join(QStringLiteral(", ")));
        return loaded;
    }
    loaded.Functions.mosquitto_lib_init();
    loaded.Complete = true;
    return loaded;
}

} // namespace

const TMosquittoLibrary *MosquittoLibrary(QString *error) {
    static std::once_flag once;
    static TLoaded loaded;
    std::call_once(once, [] { loaded = Load(); });
    if (!loaded.Complete) {
        if (error)
            *error = loaded.Error;
        return nullptr;
    }
    return &loaded.Functions;
}

} // namespace programmateur
