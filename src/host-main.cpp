#include "app/HeapTrim.h"
#include "app/SignalHandling.h"
#include "host/HeadlessHost.h"
#include "host/HostLog.h"
#include "host/HostOptions.h"
#include "host/LogStream.h"
#include "net/socket/OpenFileLimit.h"

#include <QCoreApplication>

#include <csignal>

int main(int argc, char *argv[])
{
    // Before anything starts a thread, since each thread takes its signal mask from the one
    // that starts it.
    SignalHandling endSignals({SIGTERM, SIGINT, SIGHUP});
    // A reader of the log that goes away costs its lines, not the table.
    std::signal(SIGPIPE, SIG_IGN);
    raiseOpenFileLimit();
    keepFreedHeapForReuse();
    // Qt's own dispatcher, not GLib's: GLib writes to its wake-up descriptor for every event
    // posted, and runs the arrivals a pass read only after polling every socket once more.
    qputenv("QT_NO_GLIB", "1");
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(HostProgramName);

    // Neither stream ever holds the table up for its reader; what waits is written when they
    // go, within a short bound, however the program ends.
    HostStreams streams;
    QIODevice &output = streams.output();
    QIODevice &errors = streams.errors();
    const auto fail = [&errors](const QString &error, int status) {
        errors.write(
                QStringLiteral("%1: %2\n").arg(HostProgramName, escapedForLog(error)).toUtf8());
        return status;
    };

    const HostCommandLine command = readHostCommandLine(QCoreApplication::arguments());
    switch (command.action) {
    case HostCommandLine::Action::ShowHelp:
        output.write(hostHelpText().toUtf8());
        return HostExit::Ended;
    case HostCommandLine::Action::ShowVersion:
        output.write(hostVersionText().toUtf8());
        return HostExit::Ended;
    case HostCommandLine::Action::Refuse:
        return fail(QStringLiteral("%1 Try '%2 --help'.").arg(command.error, HostProgramName),
                    HostExit::Usage);
    case HostCommandLine::Action::Serve:
        break;
    }

    HostLog log(output, errors);
    streams.setDroppedNotice(log.droppedNotice());
    HeadlessHost host(command.settings, log);
    if (!host.start())
        return fail(host.errorString(), HostExit::CannotServe);
    // kill(1), systemctl stop, Ctrl+C or a hang-up: each ends the table the one way.
    QObject::connect(&endSignals, &SignalHandling::received, &host, [&host] { host.end(); });
    QObject::connect(&host, &HeadlessHost::ended, &app,
                     [] { QCoreApplication::exit(HostExit::Ended); });
    endSignals.watch();
    return QCoreApplication::exec();
}
