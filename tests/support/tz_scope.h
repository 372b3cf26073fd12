#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <ctime>

namespace programmateur {

// Sets the process's time zone for one scope, then puts the old one back.
class TzScope {
public:
    explicit TzScope(const char *zone) : hadOld_(qEnvironmentVariableIsSet("TZ")), old_(qgetenv("TZ")) {
        qputenv("TZ", zone);
        tzset();
    }
    ~TzScope() {
        if (hadOld_)
            qputenv("TZ", old_);
        else
            qunsetenv("TZ");
        tzset();
    }
    TzScope(const TzScope &) = delete;
    TzScope &operator=(const TzScope &) = delete;

private:
    bool hadOld_;
    QByteArray old_;
};

} // namespace programmateur
