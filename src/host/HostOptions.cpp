/*
 * Turns a command line into a HostCommandLine: either settings to serve with, a request for help
 * or version text, or a refusal carrying one error. The option table feeds both the parser and the
 * help text, so the two stay in step. Reading goes from syntax and repeats to help and version,
 * then to single values, and last to rules between options, which need the values already in
 * place. The first problem found ends the reading.
 */
#include "host/HostOptions.h"

#include "net/router/PortMapping.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QMap>

#include <optional>

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("HostOptions", text);
}

// One constant serves both the option's definition and its lookup, so the two spellings cannot
// drift apart. They are not passed through tr(), so the switches are the same in every language.
const QString Port = QStringLiteral("port");
const QString Web = QStringLiteral("web");
const QString WebPortOption = QStringLiteral("web-port");
const QString Listen = QStringLiteral("listen");
const QString OpenRouter = QStringLiteral("open-router");
const QString Help = QStringLiteral("help");
const QString Version = QStringLiteral("version");

// In the order the help lists them.
QList<QCommandLineOption> hostOptions()
{
    // An entry with a third string takes a value, and the string names that value in the help; an
    // entry without one is a plain switch.
    return {
            {Port,
             tr("The table's TCP port, where desktop players connect (default %1).").arg(DicePort),
             QStringLiteral("N")},
            {Web, tr("Let players join from a web browser too.")},
            {WebPortOption,
             tr("The port browser players open, with --web (default %1).").arg(WebPort),
             QStringLiteral("N")},
            {Listen, tr("Serve on this IP address alone (default: every address)."),
             QStringLiteral("ADDRESS")},
            {OpenRouter,
             tr("Open the ports on the home router while it runs; close them at the end.")},
            {Help, tr("Show this help and end.")},
            {Version, tr("Show the version and end.")},
    };
}

// Digits alone, 1 to 65535: a sign, a blank or a letter is a mistake, never a part of the port.
std::optional<quint16> portNumber(const QString &text)
{
    // The length check comes before the sum, so the largest value reached is 99999, which an int
    // holds without overflow. Leading zeros count as digits: "00080" gives 80, while "000080" is
    // refused.
    constexpr qsizetype MostDigits = 5;
    if (text.isEmpty() || text.size() > MostDigits)
        return std::nullopt;
    int value = 0;
    for (const QChar c : text) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + (c.unicode() - u'0');
    }
    if (value < 1 || value > 65535)
        return std::nullopt;
    return quint16(value);
}

std::optional<QHostAddress> ipAddress(const QString &text)
{
    QHostAddress address;
    if (!address.setAddress(text))
        return std::nullopt;
    // Qt also reads "127.1" and "2130706433" as IPv4 addresses; only the dotted four are meant.
    if (address.protocol() == QAbstractSocket::IPv4Protocol && address.toString() != text)
        return std::nullopt;
    return address;
}

HostCommandLine refused(const QString &error)
{
    // Starts from a fresh object, so a refusal carries default settings, never the half-read ones.
    HostCommandLine line;
    line.action = HostCommandLine::Action::Refuse;
    line.error = error;
    return line;
}

} // namespace

HostCommandLine readHostCommandLine(const QStringList &arguments)
{
    QCommandLineParser parser;
    // "-port" is taken as "--port": read as four one-letter options it would only confuse.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.addOptions(hostOptions());
    // parse() only reports errors, where process() would print them and exit; the caller decides
    // what to show.
    if (!parser.parse(arguments))
        return refused(parser.errorText());

    QMap<QString, int> given;
    for (const QString &name : parser.optionNames()) {
        // optionNames() repeats a name for each time it was given, and a new map entry starts at
        // 0, so the second occurrence reaches 2. Without this check value() would quietly use the
        // last one.
        if (++given[name] == 2)
            return refused(tr("--%1 is given more than once.").arg(name));
    }
    HostCommandLine line;
    // Help wins over version, and both win over bad values: "--help --port x" shows the help. An
    // unknown or repeated option has been refused before this point.
    if (parser.isSet(Help)) {
        line.action = HostCommandLine::Action::ShowHelp;
        return line;
    }
    if (parser.isSet(Version)) {
        line.action = HostCommandLine::Action::ShowVersion;
        return line;
    }
    if (!parser.positionalArguments().isEmpty())
        return refused(tr("Unexpected argument '%1'.").arg(parser.positionalArguments().first()));

    HostSettings &settings = line.settings;
    // Pointers let one loop fill both fields; an option that is not given leaves its field at the
    // default.
    for (const auto &[name, port] :
         {std::pair{Port, &settings.port}, std::pair{WebPortOption, &settings.webPort}}) {
        if (!parser.isSet(name))
            continue;
        const std::optional<quint16> number = portNumber(parser.value(name));
        if (!number)
            return refused(tr("--%1 takes a port number from 1 to 65535, not '%2'.")
                                   .arg(name, parser.value(name)));
        *port = *number;
    }
    settings.web = parser.isSet(Web);
    if (parser.isSet(WebPortOption) && !settings.web)
        return refused(tr("--web-port serves browser players, so it needs --web."));
    // Compares the final values, defaults included, so --port set to the default web port clashes
    // even when --web-port is not given. Without --web the web port is not used and may be equal.
    if (settings.web && settings.webPort == settings.port)
        return refused(tr("--web-port and --port are both %1; the two need ports of their own.")
                               .arg(settings.port));
    if (parser.isSet(Listen)) {
        const std::optional<QHostAddress> address = ipAddress(parser.value(Listen));
        if (!address)
            return refused(tr("--listen takes an IP address of this machine, not '%1'.")
                                   .arg(parser.value(Listen)));
        settings.listen = *address;
    }
    settings.openRouter = parser.isSet(OpenRouter);
    // Must follow the reading of --listen; the default address, Any, is not loopback and passes.
    if (settings.openRouter && settings.listen.isLoopback())
        return refused(tr("--open-router cannot reach a table on the loopback address %1.")
                               .arg(settings.listen.toString()));
    return line;
}

QString hostHelpText()
{
    QString text = tr("Usage: %1 [options]\n"
                      "Hosts an Aleacast table without a window: desktop players connect to this\n"
                      "machine's address with Settings; with --web, browser players open\n"
                      "http://ADDRESS:%2/.\n\n"
                      "Options:\n")
                           .arg(HostProgramName)
                           .arg(WebPort);
    constexpr int NameWidth = 18;
    for (const QCommandLineOption &option : hostOptions()) {
        // An empty list adds nothing to the join, so a switch gets no trailing blank: "--web", but
        // "--port N".
        const QStringList values =
                option.valueName().isEmpty() ? QStringList() : QStringList{option.valueName()};
        const QString names =
                (QStringList{QStringLiteral("--") + option.names().first()} + values).join(u' ');
        // A negative width pads on the right: "--listen ADDRESS" has 16 characters and gets two
        // blanks. A longer name would not be cut but would push its description out of the column.
        text += QStringLiteral("  %1 %2\n").arg(names, -NameWidth).arg(option.description());
    }
    text += tr("\nOutput: one line for each roll relayed, each change of the connections list\n"
               "(a player joining, named by the first roll, leaving) and each router event,\n"
               "each with the local time, on standard output; errors on standard error.\n"
               "Control characters in a player's text are shown escaped (\\x1b), and a\n"
               "backslash doubled.\n\n"
               "SIGTERM, SIGINT and SIGHUP end it: every player's connection is closed and the\n"
               "router's port within %1 s. A signal ignored at the start (nohup) stays ignored.\n\n"
               "Exit status: %2 when ended by a signal, %3 when a port cannot be served, %4 for\n"
               "a wrong option or value.\n")
                    .arg(PortMapping::CloseMs / 1000)
                    .arg(HostExit::Ended)
                    .arg(HostExit::CannotServe)
                    .arg(HostExit::Usage);
    return text;
}

QString hostVersionText()
{
    return QStringLiteral("%1 %2.%3.%4\n")
            .arg(HostProgramName)
            .arg(VersionMajor)
            .arg(VersionMinor)
            .arg(VersionRevision);
}
