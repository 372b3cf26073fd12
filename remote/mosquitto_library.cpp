/*
 * Finds libmosquitto at run time and fills the table of function pointers through which the MQTT
 * client calls it. The first call of mosquittoLibrary runs load, which opens the library, resolves
 * the listed names and initialises it. The outcome is kept, a failure included, so later calls
 * return the same answer without trying again.
 */
#include "remote/mosquitto_library.h"

#include <QLibrary>

#include <QStringList>

#include <mutex>
#include <type_traits>

namespace programmateur {

namespace {

struct Loaded {
    MosquittoLibrary functions;
    bool complete = false;
    QString error;
};

Loaded load() {
    Loaded loaded;
    // Never unloaded: a lookup thread may still run in the library when the program ends.
    // libmosquitto.so.1: the ABI version of every libmosquitto since 1.0, the one the headers describe.
    QLibrary library(QStringLiteral("mosquitto"), 1);
    if (!library.load()) {
        loaded.error = QStringLiteral("libmosquitto, which the remote control needs, could not be loaded (on "
                                      "Debian: apt install libmosquitto1): %1")
                           .arg(library.errorString());
        return loaded;
    }
    QStringList missing;
    // The cast takes its type from the member, which has the signature declared in mosquitto.h.
    const auto resolve = [&](auto &function, const char *name) {
        function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(library.resolve(name));
        if (!function)
            missing.append(QString::fromLatin1(name));
    };
#define PROGRAMMATEUR_MOSQUITTO_RESOLVE(name) resolve(loaded.functions.name, #name);
    PROGRAMMATEUR_MOSQUITTO_FUNCTIONS(PROGRAMMATEUR_MOSQUITTO_RESOLVE)
#undef PROGRAMMATEUR_MOSQUITTO_RESOLVE
    if (!missing.isEmpty()) {
        loaded.error =
            QStringLiteral("%1 lacks %2").arg(library.fileName(), missing.join(QStringLiteral(", ")));
        return loaded;
    }
    // Comes after the check for missing names, since the pointer could be null before it.
    loaded.functions.mosquitto_lib_init();
    loaded.complete = true;
    return loaded;
}

} // namespace

const MosquittoLibrary *mosquittoLibrary(QString *error) {
    static std::once_flag once;
    static Loaded loaded;
    // Callers arriving during the load wait here until it is done; afterwards loaded is only read,
    // so it needs no lock.
    std::call_once(once, [] { loaded = load(); });
    if (!loaded.complete) {
        if (error)
            *error = loaded.error;
        return nullptr;
    }
    return &loaded.functions;
}

} // namespace programmateur
