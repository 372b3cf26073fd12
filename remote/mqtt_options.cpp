/*
 * Turns the raw --mqtt options into settings ready to run with, or into one sentence naming the
 * first fault found. checkMqttOptions leads: it takes the URL, then the ID, the CA file and the
 * credentials file, and returns at the first failure. The URL and credentials readers get bare
 * phrases from the helpers in the anonymous namespace and wrap them into a sentence with the
 * option's name. No state is kept between calls; results depend on the arguments, the files named
 * and the user the process runs as.
 */
#include "remote/mqtt_options.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace programmateur {

namespace {

// Longer files cannot be a user name and a password; the limit keeps a wrong path from being read whole.
constexpr qint64 MaxCredentialsFileSize = 4096;

// Spelled out as ranges because QChar's own letter and digit tests also accept other scripts.
bool isAsciiLetterOrDigit(QChar c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
}

bool isIdCharacter(QChar c) {
    return isAsciiLetterOrDigit(c) || c == u'-' || c == u'_';
}

QString quoted(const QString &text) {
    return u'"' + text + u'"';
}

// Gives a phrase without option name or full stop, which parseMqttUrl adds; empty means no
// problem. It looks at length and characters only, and no name is resolved.
QString hostProblem(const QString &host) {
    if (host.isEmpty())
        return QStringLiteral("no host name");
    if (host.size() > 253)
        return QStringLiteral("the host name is longer than 253 characters");
    for (const QChar c : host)
        if (!isAsciiLetterOrDigit(c) && c != u'-' && c != u'.' && c != u'_')
            return QStringLiteral("the host name may hold only letters, digits, '-', '_' and '.'");
    return {};
}

QString ipv6Problem(const QString &address) {
    if (!address.contains(u':'))
        return QStringLiteral("only an IPv6 address goes in brackets");
    for (const QChar c : address)
        if (!c.isDigit() && !(c >= u'a' && c <= u'f') && !(c >= u'A' && c <= u'F') && c != u':' && c != u'.')
            return QStringLiteral("the address in brackets is not an IPv6 address");
    return {};
}

// Callers pass errno as the argument, so it is read before anything here can change it. strerror's
// text is in the locale's encoding.
QString errnoText(int number) {
    return QString::fromLocal8Bit(std::strerror(number));
}

// Closes a descriptor when leaving the scope.
class Descriptor {
public:
    // Takes ownership of fd. A negative value is accepted, so the result of open can be passed in
    // first and tested afterwards through get().
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    // A copy would close the same number twice, and by then it could belong to another open file.
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// A file of certificate authorities is read whole at the start; the system's own list is some 200 KiB.
constexpr qint64 MaxCaFileSize = 16 << 20;

// Whether the bytes hold a certificate in PEM: base64 between "-----BEGIN CERTIFICATE-----" and
// "-----END CERTIFICATE-----", the form the TLS connection reads the file in.
bool holdsPemCertificate(const QByteArray &text) {
    static const QByteArray begin = QByteArrayLiteral("-----BEGIN CERTIFICATE-----");
    static const QByteArray end = QByteArrayLiteral("-----END CERTIFICATE-----");
    // A block that does not decode does not end the search, which resumes just past its start. If
    // a block lacks its end line, the body runs into the next begin line, fails on the '-' there,
    // and the next block still gets its turn.
    for (qsizetype from = text.indexOf(begin); from >= 0; from = text.indexOf(begin, from + 1)) {
        const qsizetype bodyStart = from + begin.size();
        const qsizetype bodyEnd = text.indexOf(end, bodyStart);
        // With no end marker after this begin marker, no later begin marker can have one either.
        if (bodyEnd < 0)
            return false;
        QByteArray body = text.mid(bodyStart, bodyEnd - bodyStart);
        // The strict decoding below stops at any character outside the base64 alphabet, line
        // breaks included, so they are taken out first.
        body.replace('\r', QByteArray()).replace('\n', QByteArray());
        const auto decoded = QByteArray::fromBase64Encoding(body, QByteArray::AbortOnBase64DecodingErrors);
        // An empty body decodes without error, hence the second test.
        if (decoded && !decoded.decoded.isEmpty())
            return true;
    }
    return false;
}

// The user name and password from the file's bytes.
std::optional<MqttCredentials> parseCredentials(QByteArray text, QString &problem) {
    if (text.contains('\0')) {
        problem = QStringLiteral("it holds a NUL byte");
        return std::nullopt;
    }
    // Drops every trailing line break, so "user\n" and "user\n\n" both count as one line without a
    // password. It also means that a second line, where there is one, is never empty.
    while (text.endsWith('\n') || text.endsWith('\r'))
        text.chop(1);
    QList<QByteArray> lines = text.split('\n');
    for (QByteArray &line : lines)
        if (line.endsWith('\r'))
            line.chop(1);
    if (lines.size() > 2) {
        problem = QStringLiteral("it has more than two lines (the user name, then the password)");
        return std::nullopt;
    }
    MqttCredentials credentials;
    // Splitting an empty text still gives one empty line, so lines[0] exists even for an empty
    // file.
    credentials.user = lines[0];
    if (credentials.user.isEmpty()) {
        problem = QStringLiteral("its first line, the user name, is empty");
        return std::nullopt;
    }
    if (!credentials.user.isValidUtf8()) {
        problem = QStringLiteral("its first line, the user name, is not UTF-8 text");
        return std::nullopt;
    }
    // Unlike the user name, the password is not required to be UTF-8. hasPassword tells a file of
    // one line from one that gives a password.
    if (lines.size() == 2) {
        credentials.password = lines[1];
        credentials.hasPassword = true;
    }
    return credentials;
}

} // namespace

std::optional<MqttUrl> parseMqttUrl(const QString &text, QString &error) {
    const auto fail = [&](const QString &problem) {
        error = QStringLiteral("--mqtt ") + quoted(text) + QStringLiteral(": ") + problem + u'.';
        return std::nullopt;
    };
    // The text is not repeated here: it might hold a password.
    if (text.contains(u'@')) {
        error = QStringLiteral("--mqtt: the URL may not hold a user name or password, which every user of "
                               "the machine could read in the process list; give them in a file with "
                               "--mqtt-credentials.");
        return std::nullopt;
    }
    const qsizetype schemeEnd = text.indexOf(QStringLiteral("://"));
    const QString scheme = schemeEnd < 0 ? QString() : text.left(schemeEnd).toLower();
    if (scheme != u"mqtt" && scheme != u"mqtts")
        return fail(QStringLiteral("the URL must begin with mqtt:// or mqtts://"));
    MqttUrl url;
    url.tls = scheme == u"mqtts";
    url.port = url.tls ? 8883 : 1883;
    QString rest = text.mid(schemeEnd + 3);
    if (rest.endsWith(u'/'))
        rest.chop(1);
    if (rest.contains(u'/') || rest.contains(u'?') || rest.contains(u'#'))
        return fail(QStringLiteral("only mqtt://host[:port] or mqtts://host[:port] is understood, without a "
                                   "path"));
    QString portText;
    bool hasPort = false;
    if (rest.startsWith(u'[')) {
        const qsizetype close = rest.indexOf(u']');
        if (close < 0)
            return fail(QStringLiteral("the IPv6 address has no closing bracket"));
        // The host is kept without its brackets: "[::1]:8884" has its closing bracket at index 4,
        // giving "::1" here and ":8884" in after. Empty brackets give an empty host, which
        // ipv6Problem refuses for want of a colon.
        url.host = rest.mid(1, close - 1);
        const QString problem = ipv6Problem(url.host);
        if (!problem.isEmpty())
            return fail(problem);
        const QString after = rest.mid(close + 1);
        if (!after.isEmpty()) {
            if (!after.startsWith(u':'))
                return fail(QStringLiteral("only a port may follow the address, after ':'"));
            hasPort = true;
            portText = after.mid(1);
        }
    } else {
        const qsizetype colon = rest.indexOf(u':');
        // Two colons or more cannot be host:port, so the text is taken for an address written
        // without brackets.
        if (colon >= 0 && rest.indexOf(u':', colon + 1) >= 0)
            return fail(QStringLiteral("an IPv6 address goes in brackets, as in mqtt://[::1]:1883"));
        url.host = colon < 0 ? rest : rest.left(colon);
        if (colon >= 0) {
            // Kept apart from portText so that "host:" is refused as an empty port and does not
            // fall back to the default.
            hasPort = true;
            portText = rest.mid(colon + 1);
        }
        const QString problem = hostProblem(url.host);
        if (!problem.isEmpty())
            return fail(problem);
    }
    if (hasPort) {
        // Five digits at most keep toInt from overflowing, and the digit test refuses "+80" or "
        // 80", which toInt would take. Zero stands for a malformed port: 99999 passes the digit
        // test and fails the range below.
        bool digits = !portText.isEmpty() && portText.size() <= 5;
        for (const QChar c : std::as_const(portText))
            digits = digits && c >= u'0' && c <= u'9';
        const int port = digits ? portText.toInt() : 0;
        if (port < 1 || port > 65535)
            return fail(QStringLiteral("the port must be a number from 1 to 65535"));
        url.port = static_cast<std::uint16_t>(port);
    }
    return url;
}

// Returns a whole sentence with the option's name, unlike hostProblem and ipv6Problem, so
// checkMqttOptions can use it as it is.
QString mqttIdProblem(const QString &id) {
    if (id.isEmpty())
        return QStringLiteral("--mqtt-id: the ID is empty.");
    if (id.size() > MaxMqttIdLength)
        return QStringLiteral("--mqtt-id %1: the ID is longer than %2 characters.")
            .arg(quoted(id))
            .arg(MaxMqttIdLength);
    for (const QChar c : id)
        if (!isIdCharacter(c))
            return QStringLiteral("--mqtt-id %1: the ID may hold only ASCII letters, digits, '-' and '_'.")
                .arg(quoted(id));
    return {};
}

// For "été-pi.local" the loop gives "-t--pi-local", as a '-' of the name itself is copied even
// after another, and the result is "t--pi-local". What comes out satisfies mqttIdProblem, which is
// why checkMqttOptions does not test it.
QString defaultMqttId(const QString &hostName) {
    QString id;
    for (const QChar c : hostName) {
        if (isIdCharacter(c))
            id += c;
        else if (!id.endsWith(u'-'))
            id += u'-';
    }
    while (id.startsWith(u'-'))
        id.remove(0, 1);
    // Cut after the leading '-' are gone, so they do not use up the length, and before the
    // trailing ones are dropped, since the cut itself may leave a '-' at the end.
    id.truncate(MaxMqttIdLength);
    while (id.endsWith(u'-'))
        id.chop(1);
    return id.isEmpty() ? QStringLiteral("programmateur") : id;
}

std::optional<MqttCredentials> readMqttCredentials(const QString &path, QString &error) {
    const auto fail = [&](const QString &problem) {
        error = QStringLiteral("--mqtt-credentials ") + quoted(path) + QStringLiteral(": ") + problem + u'.';
        return std::nullopt;
    };
    // Not blocking, so that a named pipe given by mistake is refused instead of waited on.
    const Descriptor file(
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (file.get() < 0)
        return fail(errnoText(errno));
    struct stat status {};
    // Asked of the open descriptor, not the path, so the checks below concern the very file that
    // is read, even if the path is given to another file meanwhile.
    if (::fstat(file.get(), &status) != 0)
        return fail(errnoText(errno));
    if (!S_ISREG(status.st_mode))
        return fail(QStringLiteral("not a regular file"));
    // Mode 0640 leaves 040 under the mask and is refused, shown as 0640; 0600 and 0400 leave
    // nothing and pass.
    if ((status.st_mode & 077) != 0)
        return fail(
            QStringLiteral("others than its owner may use it (mode %1); make it private with chmod 600")
                .arg(status.st_mode & 07777, 4, 8, QChar(u'0')));
    // A file of root's is accepted as well. The effective user is compared, being the one whose
    // rights opened the file.
    if (status.st_uid != ::geteuid() && status.st_uid != 0)
        return fail(QStringLiteral("it belongs to another user, who could change it"));
    if (status.st_size > MaxCredentialsFileSize)
        return fail(QStringLiteral("it is too large for a user name and a password"));
    // One byte more than the limit, so that a file which grew after fstat shows itself by reaching
    // 4097. It also keeps the space asked for above zero, so a read of 0 bytes can only mean the
    // end of the file.
    QByteArray text(MaxCredentialsFileSize + 1, Qt::Uninitialized);
    qsizetype length = 0;
    for (;;) {
        const ssize_t count =
            ::read(file.get(), text.data() + length, static_cast<size_t>(text.size() - length));
        // A signal came before any byte was read; nothing is lost by trying again.
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return fail(errnoText(errno));
        if (count == 0)
            break;
        length += count;
        if (length > MaxCredentialsFileSize)
            return fail(QStringLiteral("it is too large for a user name and a password"));
    }
    // The buffer was never initialized, so what lies past the bytes read must go before parsing.
    text.truncate(length);
    QString problem;
    std::optional<MqttCredentials> credentials = parseCredentials(text, problem);
    if (!credentials)
        return fail(problem);
    return credentials;
}

MqttCheck checkMqttOptions(const MqttOptions &options, const QString &hostName) {
    MqttCheck check;
    if (!options.url) {
        // Names the first option given without --mqtt, in this fixed order. With none given, both
        // members of the result stay empty, meaning no remote control was asked for.
        const char *given = options.id                ? "--mqtt-id"
                            : options.credentialsFile ? "--mqtt-credentials"
                            : options.caFile          ? "--mqtt-ca"
                            : options.forget          ? "--mqtt-forget"
                                                      : nullptr;
        if (given)
            check.error = QString::fromLatin1(given) + QStringLiteral(" needs --mqtt URL.");
        return check;
    }
    MqttSettings settings;
    const std::optional<MqttUrl> url = parseMqttUrl(*options.url, check.error);
    if (!url)
        return check;
    settings.broker = *url;
    if (options.id) {
        // An empty answer leaves check.error empty again, as it must be when settings are
        // returned.
        check.error = mqttIdProblem(*options.id);
        if (!check.error.isEmpty())
            return check;
        settings.id = *options.id;
    } else {
        settings.id = defaultMqttId(hostName);
    }
    if (options.caFile) {
        // Refused, not ignored: without TLS there is no broker certificate for these authorities
        // to vouch for.
        if (!settings.broker.tls) {
            check.error = QStringLiteral("--mqtt-ca needs an mqtts:// URL.");
            return check;
        }
        const QFileInfo ca(*options.caFile);
        QFile caFile(*options.caFile);
        // The kind of file is tested before opening, so a directory is refused without an attempt
        // to open it.
        if (!ca.isFile() || !caFile.open(QIODevice::ReadOnly)) {
            check.error = QStringLiteral("--mqtt-ca ") + quoted(*options.caFile) +
                          QStringLiteral(": not a file that can be read.");
            return check;
        }
        // Checked here, since the connection would refuse it at every attempt.
        if (ca.size() > MaxCaFileSize || !holdsPemCertificate(caFile.readAll())) {
            check.error = QStringLiteral("--mqtt-ca ") + quoted(*options.caFile) +
                          QStringLiteral(": no certificate in PEM form (\"-----BEGIN CERTIFICATE-----\").");
            return check;
        }
        // The service changes into --dir after the check: a relative name is taken from where it was given.
        settings.caFile = ca.absoluteFilePath();
    }
    if (options.credentialsFile) {
        settings.credentials = readMqttCredentials(*options.credentialsFile, check.error);
        if (!settings.credentials)
            return check;
    }
    settings.forgetDiscovery = options.forget;
    // Filled only here, after every check, so a result never carries both settings and an error.
    check.settings = std::move(settings);
    return check;
}

} // namespace programmateur
