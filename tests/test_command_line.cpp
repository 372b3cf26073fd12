/*
 * Feeds argument lists to the command line readers of the window program and the service, and
 * compares what comes back: an exit with its code and text, or the options to run with. Most slots
 * are driven by tables, either a _data slot whose rows the slot of the same name fetches, or an
 * array looped over in place. The version is passed in as 9.8.7, so no expectation depends on the
 * build's own. PROGRAMMATEUR_REMOTE decides which answers are expected for the MQTT options.
 */
#include "app/command_line.h"
#include "tests/support/version_text.h"

#include <QCommandLineParser>
#include <QTest>
#ifdef PROGRAMMATEUR_REMOTE
#include <QFile>
#include <QSysInfo>
#include <QTemporaryDir>
#endif

using namespace programmateur;

namespace {

// What --help prints, and what follows the reason of an error.
std::string usageText() {
    // The expected usage comes from the parser itself, so comparing with it shows only that two
    // spellings give the same text. What the text must contain is pinned separately, in
    // usageSaysWhatIsAccepted().
    return parseCommandLine({"--help"}, "9.8.7").text;
}

} // namespace

// The command line is read without any application object: these tests create none.
class TestCommandLine : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs this first, then calls runsWith() once for each row.
    void runsWith_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("port"); // null: no --port
        QTest::addColumn<bool>("start");
        QTest::newRow("nothing") << QStringList{} << QString() << false;
        QTest::newRow("--start") << QStringList{"--start"} << QString() << true;
        QTest::newRow("--port NAME") << QStringList{"--port", "/dev/ttyUSB0"} << "/dev/ttyUSB0" << false;
        QTest::newRow("--port=NAME") << QStringList{"--port=COM4"} << "COM4" << false;
        // A long option may be written with one dash, so -port must not be split into the short
        // options p, o, r and t.
        QTest::newRow("one dash") << QStringList{"-port", "COM4", "-start"} << "COM4" << true;
        QTest::newRow("both, either order") << QStringList{"--start", "--port", "COM4"} << "COM4" << true;
        QTest::newRow("the last port counts")
            << QStringList{"--port=COM1", "--port", "COM2"} << "COM2" << false;
        // The list is already split into arguments, so the blank needs no quoting and stays part
        // of the value after '='.
        QTest::newRow("blanks and accents in the name")
            << QStringList{"--port=/dev/serial/by-id/usb-Relais é-if00"}
            << "/dev/serial/by-id/usb-Relais é-if00" << false;
        // A dash is refused only as the first character of a value: "usb-relay" passes here, while
        // "-x" is among the rows of refuses_data().
        QTest::newRow("a dash inside the name") << QStringList{"--port", "usb-relay"} << "usb-relay" << false;
        // Qt's own options are left for QApplication, wherever they stand.
        QTest::newRow("-platform NAME")
            << QStringList{"-platform", "offscreen", "--start"} << QString() << true;
        // The value has to be consumed together with its option: "xcb" left over would be refused
        // as an unexpected argument.
        QTest::newRow("--platform NAME")
            << QStringList{"--port", "COM4", "--platform", "xcb"} << "COM4" << false;
        QTest::newRow("X11 options") << QStringList{"-display", ":1",    "-geometry",
                                                    "450x489",  "-name", "relais"}
                                     << QString() << false;
        // -reverse takes no value. If it were read as taking one, it would swallow -stylesheet and
        // leave "a.qss" as a stray argument.
        QTest::newRow("-style=NAME, -reverse")
            << QStringList{"-style=fusion", "-reverse", "-stylesheet", "a.qss"} << QString() << false;
        QTest::newRow("-qmljsdebugger=VALUE")
            << QStringList{"-qmljsdebugger=port:3768"} << QString() << false;
    }

    void runsWith() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, port);
        QFETCH(bool, start);
        const CommandLine line = parseCommandLine(arguments, "9.8.7");
        // On a failure QVERIFY2 returns from the slot and prints the parser's own reason, so the
        // options of a refused line are not compared.
        QVERIFY2(!line.exit, line.text.c_str());
        // Presence is compared apart from the value because QCOMPARE holds a null QString equal to
        // an empty one, and would not tell a missing port from an empty one.
        QCOMPARE(line.options.port.has_value(), !port.isNull());
        if (line.options.port)
            QCOMPARE(*line.options.port, port);
        QCOMPARE(line.options.start, start);
        QVERIFY(!line.options.edit);
    }

    // --edit alone, or with Qt's own options: neither a port nor a start.
    void edit() {
        // The second list puts -edit after an option of Qt's with its value, and writes it with
        // one dash.
        for (const QStringList &arguments :
             {QStringList{"--edit"}, QStringList{"-platform", "xcb", "-edit"}}) {
            const CommandLine line = parseCommandLine(arguments, "9.8.7");
            QVERIFY2(!line.exit, line.text.c_str());
            QVERIFY(line.options.edit);
            QVERIFY(!line.options.port);
            QVERIFY(!line.options.start);
        }
    }

    void helpAndVersion_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("text");
        const QString usage = QString::fromStdString(usageText());
        QTest::newRow("--help") << QStringList{"--help"} << usage;
        QTest::newRow("-h") << QStringList{"-h"} << usage;
        // Help wins over options that are valid in themselves: the port and the start given around
        // it have no effect on the text or the exit code.
        QTest::newRow("--help among options") << QStringList{"--port", "COM4", "--help", "--start"} << usage;
        const QString version = QString::fromUtf8(versionText("programmateur", "9.8.7"));
        QTest::newRow("--version") << QStringList{"--version"} << version;
        QTest::newRow("--version after Qt's options")
            << QStringList{"-platform", "offscreen", "--version"} << version;
    }

    void helpAndVersion() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, text);
        const CommandLine line = parseCommandLine(arguments, "9.8.7");
        // A request for help or the version ends the program like an error does, through the same
        // exit flag. Only the code tells them apart: 0 here, 2 in refuses().
        QVERIFY(line.exit);
        QCOMPARE(line.exitCode, 0);
        QCOMPARE(QString::fromStdString(line.text), text);
    }

    // The usage names what this build accepts: the remote control's options only where the build has
    // it, and on Windows its own port names and the log file's place, and nothing of Linux.
    void usageSaysWhatIsAccepted() {
        const QString usage = QString::fromStdString(usageText());
        for (const char *option :
             {"--port NAME", "--start", "--edit", "-h, --help", "--version", "-platform NAME"})
            QVERIFY2(usage.contains(option), option);
#ifdef PROGRAMMATEUR_REMOTE
        // Matching from the first character up to the second line's end fixes the order of the
        // options and leaves no room for an extra one in the synopsis.
        QVERIFY(
            usage.startsWith("Usage: programmateur [--port NAME] [--start] [--mqtt URL [MQTT OPTION...]]\n"
                             "       programmateur --edit\n"));
        for (const char *option :
             {"--mqtt URL", "--mqtt-id ID", "--mqtt-credentials FILE", "--mqtt-ca FILE", "--mqtt-forget"})
            QVERIFY2(usage.contains(option), option);
#else
        QVERIFY(usage.startsWith("Usage: programmateur [--port NAME] [--start]\n"
                                 "       programmateur --edit\n"));
        // The search is case-sensitive and so looks for the lower-case option names.
        QVERIFY(!usage.contains("mqtt"));
#endif
#ifdef _WIN32
        QVERIFY(usage.contains("%LOCALAPPDATA%\\Programmateur\\programmateur.log"));
        for (const char *other : {"/dev/", "programmateurd", "standard error"})
            QVERIFY2(!usage.contains(other), other);
#endif
    }

    // The remote control's options, the same for the window and the service: read with the others, then
    // checked once all are read, and a problem the check finds ends the program as a bad option does.
    void mqttOptions_data() {
        // One row for each program, so that a single body holds both to the same rules.
        QTest::addColumn<bool>("service");
        QTest::newRow("programmateur") << false;
        QTest::newRow("programmateurd") << true;
    }

    void mqttOptions() {
        QFETCH(bool, service);
        // Either parse, as the exit, its text and the remote control's settings.
        struct Parsed {
            // The two parsers return different types, which could not be the two branches of one
            // conditional expression. This holds the members that both have.
            bool exit = false;
            int exitCode = 0;
            std::string text;
#ifdef PROGRAMMATEUR_REMOTE
            std::optional<MqttSettings> mqtt;
#endif
        };
        // Every call in this test goes through here, so the assertions below need not know which
        // program they are testing.
        const auto parse = [service](const QStringList &arguments) {
            // A generic lambda, since it must accept either parser's result; it relies on both
            // naming these members alike.
            const auto keep = [](const auto &line) {
                Parsed parsed;
                parsed.exit = line.exit;
                parsed.exitCode = line.exitCode;
                parsed.text = line.text;
#ifdef PROGRAMMATEUR_REMOTE
                parsed.mqtt = line.mqtt;
#endif
                return parsed;
            };
            // The service requires --port, so it is put before the arguments under test. Without
            // it, lines meant to run would end with "The option '--port' is required." instead.
            return service ? keep(parseServiceCommandLine(QStringList{"--port", "COM4"} + arguments, "9.8.7"))
                           : keep(parseCommandLine(arguments, "9.8.7"));
        };
        const std::string program = service ? "programmateurd" : "programmateur";
        const std::string usage = parse({"--help"}).text;
#ifdef PROGRAMMATEUR_REMOTE
        QVERIFY(usage.find("[--mqtt URL [MQTT OPTION...]]\n") != std::string::npos);
        for (const char *option :
             {"--mqtt URL", "--mqtt-id ID", "--mqtt-credentials FILE", "--mqtt-ca FILE", "--mqtt-forget"})
            QVERIFY2(usage.find(option) != std::string::npos, option);
#endif
        // Builds the whole error text from its reason. For the service, "--mqtt-id needs --mqtt
        // URL." becomes "programmateurd: --mqtt-id needs --mqtt URL." followed by the line that
        // begins "Try 'programmateurd --help'".
        const auto refusal = [&](const std::string &reason) {
            return program + ": " + reason + "\nTry '" + program + " --help' for more information.\n";
        };

        const Parsed none = parse({});
        QVERIFY(!none.exit);
#ifdef PROGRAMMATEUR_REMOTE
        QVERIFY(!none.mqtt);

        // Every option reaches the check, which reads the files.
        QTemporaryDir dir;
        // Both files lie in the temporary directory, which QTemporaryDir removes when the slot
        // ends, even after a failed check.
        const QString login = dir.filePath("login"), ca = dir.filePath("ca.pem");
        QFile loginFile(login), caFile(ca);
        // The login file has the user on its first line and the password on its second. 13 is the
        // full length, 6 bytes for "relay" and its line break plus 7 for "s3cret" and its own, so
        // a short write fails here.
        QVERIFY(loginFile.open(QIODevice::WriteOnly) && loginFile.write("relay\ns3cret\n") == 13);
        const QByteArray pem = "-----BEGIN CERTIFICATE-----\nMIIBdTCC\n-----END CERTIFICATE-----\n";
        QVERIFY(caFile.open(QIODevice::WriteOnly) && caFile.write(pem) == pem.size());
        // QFile buffers what is written. Closing puts it on the disk before the parser opens the
        // files by their names.
        loginFile.close();
        caFile.close();
        // Leaves reading and writing to the owner alone, whatever permissions the process gave the
        // new file.
        QVERIFY(loginFile.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        const Parsed line = parse({"--mqtt", "mqtts://broker.lan", "--mqtt-id=serre-1", "--mqtt-credentials",
                                   login, "--mqtt-ca", ca, "--mqtt-forget"});
        QVERIFY2(!line.exit, line.text.c_str());
        QVERIFY(line.mqtt);
        // The URL names no port: the mqtts scheme alone gives 8883 and the true flag. The outer
        // parentheses keep the macro from splitting its arguments at the commas inside the braces.
        QCOMPARE(line.mqtt->broker, (MqttUrl{"broker.lan", 8883, true}));
        QCOMPARE(line.mqtt->id, "serre-1");
        QVERIFY(line.mqtt->credentials);
        // The line breaks of the file belong to neither value.
        QCOMPARE(line.mqtt->credentials->user, "relay");
        QCOMPARE(line.mqtt->credentials->password, "s3cret");
        QCOMPARE(line.mqtt->caFile, ca);
        QVERIFY(line.mqtt->forgetDiscovery);
        // Without --mqtt-id, the ID comes from the machine's host name.
        const Parsed plain = parse({"--mqtt", "mqtt://broker.lan"});
        QVERIFY2(plain.mqtt, plain.text.c_str());
        // The expected ID is computed from the same host name, so the test holds on any machine.
        QCOMPARE(plain.mqtt->id, defaultMqttId(QSysInfo::machineHostName()));

        QCOMPARE(parse({"--mqtt-id", "serre"}).text, refusal("--mqtt-id needs --mqtt URL."));
        // A file of authorities that would fail at every connection is refused at the start.
        const Parsed notPem = parse({"--mqtt", "mqtts://broker.lan", "--mqtt-ca", login});
        // The login file exists and can be read, so what is refused here is its content, which has
        // no certificate markers.
        QCOMPARE(notPem.exitCode, 2);
        QVERIFY2(QByteArray(notPem.text.c_str()).contains("no certificate in PEM form"), notPem.text.c_str());
        // What was typed goes out with its control characters escaped.
        const Parsed refused = parse({"--mqtt", "mqtt://bro\x1bker"});
        QVERIFY(refused.exit);
        QCOMPARE(refused.exitCode, 2);
        // The argument holds one control character, 0x1b, since the escape in the literal ends at
        // 'k', which is no hexadecimal digit. The expected text has it as four printable
        // characters: a backslash, x, 1 and b.
        QCOMPARE(refused.text, refusal("--mqtt \"mqtt://bro\\x1bker\": the host name may hold only letters, "
                                       "digits, '-', '_' and '.'."));
#else
        // A build without the remote control refuses each of its options.
        const QList<QStringList> given{{"--mqtt", "mqtt://broker.lan"},
                                       {"--mqtt-id", "serre"},
                                       {"--mqtt-credentials", "login"},
                                       {"--mqtt-ca=ca.pem"},
                                       {"--mqtt-forget"}};
        // The options are still recognized in this build, so the reason is the one about MQTT, not
        // "Unknown option". The files named need not exist.
        for (const QStringList &arguments : given) {
            const Parsed refused = parse(arguments);
            QVERIFY(refused.exit);
            QCOMPARE(refused.exitCode, 2);
            QCOMPARE(refused.text, refusal("The remote control over MQTT is not part of this build."));
        }
#endif
        // Help and a bad option answer before any check: the check would refuse --mqtt-id alone.
        const Parsed help = parse({"--mqtt-id", "serre", "--help"});
        QCOMPARE(help.exitCode, 0);
        QCOMPARE(help.text, usage);
        // Both faults are present, an --mqtt-id with no URL and an --mqtt with no value. The
        // missing value is reported because it is found while reading, before the options are
        // checked against each other.
        QCOMPARE(parse({"--mqtt-id", "serre", "--mqtt"}).text, refusal("Missing value after '--mqtt'."));
    }

    // A bad command line: one line with the reason, then the usage, for standard error, and exit code 2.
    void refuses_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("reason");
        QTest::newRow("unknown option") << QStringList{"--stat"} << "Unknown option '--stat'.";
        QTest::newRow("unknown single-dash option") << QStringList{"-x"} << "Unknown option '-x'.";
        // An error in reading comes before help, so a mistyped option is not hidden by --help. The
        // MQTT check is the other way round: help comes first.
        QTest::newRow("unknown, even with --help")
            << QStringList{"--help", "--stat"} << "Unknown option '--stat'.";
        QTest::newRow("--port without a name")
            << QStringList{"--start", "--port"} << "Missing value after '--port'.";
        QTest::newRow("--port=") << QStringList{"--port="} << "The value of '--port' is empty.";
        QTest::newRow("--port \"\"") << QStringList{"--port", ""} << "The value of '--port' is empty.";
        // The option takes the next argument as its value whatever it looks like. Refusing a
        // leading dash keeps a forgotten name from turning "--start" into a port and losing the
        // start.
        QTest::newRow("--port followed by an option")
            << QStringList{"--port", "--start"} << "The value of '--port' may not begin with '-': '--start'.";
        QTest::newRow("--port=-x") << QStringList{"--port=-x"}
                                   << "The value of '--port' may not begin with '-': '-x'.";
        QTest::newRow("one bad port among good ones") << QStringList{"--port", "COM1", "--port", "-"}
                                                      << "The value of '--port' may not begin with '-': '-'.";
        QTest::newRow("a value for --start")
            << QStringList{"--start=yes"} << "Unexpected value after '--start'.";
        QTest::newRow("an argument") << QStringList{"COM4"} << "Unexpected argument 'COM4'.";
        // After "--" everything is a plain argument, even text spelled like an option, and the
        // program takes none.
        QTest::newRow("an argument after --")
            << QStringList{"--", "--start"} << "Unexpected argument '--start'.";
        // The rows with MQTT options expect the same reason in either build, so these faults must
        // be found before a build without the remote control refuses the option.
        QTest::newRow("--mqtt-forget with a value")
            << QStringList{"--mqtt-forget=yes"} << "Unexpected value after '--mqtt-forget'.";
        QTest::newRow("--mqtt-id followed by an option")
            << QStringList{"--mqtt-id", "--start"}
            << "The value of '--mqtt-id' may not begin with '-': '--start'.";
        // An edit opens no port and switches nothing.
        QTest::newRow("--edit with --port")
            << QStringList{"--edit", "--port", "COM4"} << "'--edit' cannot be used with '--port'.";
        // The reason names --edit first, whichever of the two was typed first.
        QTest::newRow("--start with --edit")
            << QStringList{"--start", "--edit"} << "'--edit' cannot be used with '--start'.";
        QTest::newRow("a value for --edit")
            << QStringList{"--edit=yes"} << "Unexpected value after '--edit'.";
        QTest::newRow("--edit with --mqtt")
            << QStringList{"--edit", "--mqtt", "mqtt://broker"} << "'--edit' cannot be used with '--mqtt'.";
        QTest::newRow("Qt's option without its value")
            << QStringList{"--start", "-platform"} << "Missing value after '-platform'.";
    }

    void refuses() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, reason);
        const CommandLine line = parseCommandLine(arguments, "9.8.7");
        QVERIFY(line.exit);
        QCOMPARE(line.exitCode, 2);
        // The text is compared whole, so the program's name, the line breaks and the closing hint
        // are fixed along with the reason.
        QCOMPARE(QString::fromStdString(line.text),
                 "programmateur: " + reason + "\nTry 'programmateur --help' for more information.\n");
    }

    // Another program's command line read the same way: its own name, usage, version and options, and no
    // place for Qt's window options.
    void anotherProgramsOptions() {
        // The value name DIR is what makes the option take a value; without one,
        // QCommandLineParser treats an option as a plain flag.
        const QCommandLineOption dir("dir", {}, "DIR");
        // The final false leaves out Qt's window options, which is why -platform is unknown in the
        // cases below.
        const CommandLineSyntax syntax{"other", "Usage: other [--dir DIR]\n", "1.2", {dir}, false};
        {
            QCommandLineParser parser;
            // No result means that the program should go on. The values are then read from the
            // caller's parser, with the same option object that the syntax was given.
            QVERIFY(!readCommandLine(syntax, {"--dir=/var/lib/other"}, parser));
            QCOMPARE(parser.value(dir), "/var/lib/other");
        }
        // Each case pairs the arguments with the exit code and the whole text. In the third,
        // --version is taken as the value of --dir and refused, so no version is printed.
        const std::pair<QStringList, std::pair<int, std::string>> cases[] = {
            {{"--version"}, {0, versionText("other", "1.2").toStdString()}},
            {{"-h"}, {0, "Usage: other [--dir DIR]\n"}},
            {{"--dir", "--version"},
             {2, "other: The value of '--dir' may not begin with '-': '--version'.\n"
                 "Try 'other --help' for more information.\n"}},
            {{"-platform", "offscreen"},
             {2, "other: Unknown option '-platform'.\nTry 'other --help' for more information.\n"}},
        };
        for (const auto &[arguments, expected] : cases) {
            // A new parser for each case, so that nothing read in one carries over to the next.
            QCommandLineParser parser;
            const std::optional<CommandLineExit> exit = readCommandLine(syntax, arguments, parser);
            QVERIFY2(exit, qPrintable(arguments.join(' ')));
            QCOMPARE(exit->exitCode, expected.first);
            QCOMPARE(exit->text, expected.second);
        }
    }

    // The service's command line: --port is required, --dir optional; Qt's window options and --start
    // are not among its options.
    void serviceCommandLine() {
        const std::string usage = parseServiceCommandLine({"--help"}, "9.8.7").text;
        QVERIFY(QString::fromStdString(usage).startsWith(
            "Usage: programmateurd --port NAME [--dir DIR] [--mqtt URL [MQTT OPTION...]]\n"));
        struct Runs {
            QStringList arguments;
            QString port;
            QString dir; // null: no --dir
        };
        // The empty braces leave dir null, which stands for no --dir, as opposed to an empty name.
        const Runs runs[] = {
            {{"--port", "/dev/ttyUSB0"}, "/dev/ttyUSB0", {}},
            {{"--dir=/var/lib/programmateur", "--port=COM4"}, "COM4", "/var/lib/programmateur"},
            {{"-port", "usb-relay", "-dir", "relais é"}, "usb-relay", "relais é"},
        };
        for (const Runs &run : runs) {
            const ServiceCommandLine line = parseServiceCommandLine(run.arguments, "9.8.7");
            QVERIFY2(!line.exit, line.text.c_str());
            QCOMPARE(line.options.port, run.port);
            // As in runsWith(), presence is compared first, because the next line treats an absent
            // directory and an empty one as equal.
            QCOMPARE(line.options.dir.has_value(), !run.dir.isNull());
            QCOMPARE(line.options.dir.value_or(QString()), run.dir);
        }
        const std::string tryHelp = "Try 'programmateurd --help' for more information.\n";
        // Help and the version need no --port, and an empty --port is reported as empty rather
        // than as missing. The lines with a port show that the other faults are reported for
        // themselves.
        const std::pair<QStringList, std::pair<int, std::string>> exits[] = {
            {{"-h"}, {0, usage}},
            {{"--version"}, {0, versionText("programmateurd", "9.8.7").toStdString()}},
            {{}, {2, "programmateurd: The option '--port' is required.\n" + tryHelp}},
            {{"--dir", "/tmp"}, {2, "programmateurd: The option '--port' is required.\n" + tryHelp}},
            {{"--port", "COM4", "--start"}, {2, "programmateurd: Unknown option '--start'.\n" + tryHelp}},
            {{"--port", "COM4", "-platform", "offscreen"},
             {2, "programmateurd: Unknown option '-platform'.\n" + tryHelp}},
            {{"--port", "COM4", "--dir"}, {2, "programmateurd: Missing value after '--dir'.\n" + tryHelp}},
            {{"--port", "COM4", "--dir="}, {2, "programmateurd: The value of '--dir' is empty.\n" + tryHelp}},
            {{"--port", ""}, {2, "programmateurd: The value of '--port' is empty.\n" + tryHelp}},
            {{"--port", "COM4", "/dev/ttyUSB0"},
             {2, "programmateurd: Unexpected argument '/dev/ttyUSB0'.\n" + tryHelp}},
        };
        for (const auto &[arguments, expected] : exits) {
            const ServiceCommandLine line = parseServiceCommandLine(arguments, "9.8.7");
            QVERIFY2(line.exit, qPrintable(arguments.join(' ')));
            QCOMPARE(line.exitCode, expected.first);
            QCOMPARE(line.text, expected.second);
        }
    }

    // The arguments as the operating system passes them: local 8-bit text, without the program's name.
    void argumentsOfArgv() {
        // The encoded name is kept in a variable because argv stores only a pointer into it, which
        // must stay valid through both calls below.
        const QByteArray name = QString("/dev/serial/by-id/usb-é").toLocal8Bit();
        const char *argv[] = {"programmateur", "--port", name.constData(), "--start"};
        QCOMPARE(argumentsOf(4, argv), (QStringList{"--port", "/dev/serial/by-id/usb-é", "--start"}));
        // The same array with a count of 1: the count alone sets the end, so the three arguments
        // after the program's name are left out.
        QCOMPARE(argumentsOf(1, argv), QStringList());
    }
};

// Supplies a main() that creates no application object, so a parser that came to need one would
// show it here.
QTEST_APPLESS_MAIN(TestCommandLine)

#include "test_command_line.moc"
