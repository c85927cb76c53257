// A host table without a window, for load clients and tests to drive: it listens on the given
// port (0: any free one, printed), and with a web port serves browser players there too, relays
// like the program's host, counts what it would show, and ends after the given time or on
// SIGTERM or SIGINT, printing what it showed.
// Run: aleacast_host_bench [port [seconds [web-port]]]

#include "BenchSupport.h"
#include "CountingDisplay.h"
#include "app/AppState.h"
#include "app/HeapTrim.h"
#include "app/SignalHandling.h"
#include "dice/Pcg32Random.h"
#include "net/session/HostSession.h"
#include "net/socket/OpenFileLimit.h"
#include "net/socket/SocketContext.h"
#include "net/socket/SocketControl.h"
#include "net/web/WebTable.h"

#include <QCoreApplication>
#include <QTimer>

#include <csignal>
#include <cstdio>

int main(int argc, char *argv[])
{
    // Before anything starts a thread, so that every thread leaves these signals to it.
    SignalHandling endSignals({SIGTERM, SIGINT});
    raiseOpenFileLimit();
    keepFreedHeapForReuse();
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    const int port = args.size() > 1 ? args.at(1).toInt() : 18121;
    const int seconds = args.size() > 2 ? args.at(2).toInt() : 600;
    const int webPort = args.size() > 3 ? args.at(3).toInt() : -1;

    AppState state;
    CountingDisplay display;
    PrintedMessages messages;
    SocketContext socketContext;
    HostSession host(state, messages, display, socketContext);
    host.setListenPort(port);
    try {
        host.startListening();
    } catch (const SocketControlError &error) {
        std::fprintf(stderr, "host: cannot listen on %d: %s\n", port, error.what());
        return 1;
    }
    Pcg32Random random;
    WebTable web(host, random);
    if (webPort >= 0) {
        if (!web.start(QHostAddress::LocalHost, quint16(webPort))) {
            std::fprintf(stderr, "host: cannot serve browsers on %d: %s\n", webPort,
                         qPrintable(web.errorString()));
            return 1;
        }
        std::printf("host: serving browsers on %d\n", int(web.port()));
    }
    std::printf("host: listening on %d for %d s\n", int(host.socket(0).LocalPort()), seconds);
    std::fflush(stdout);
    QObject::connect(&endSignals, &SignalHandling::received, &app, &QCoreApplication::quit);
    endSignals.watch();
    QTimer::singleShot(seconds * 1000, &app, &QCoreApplication::quit);
    const int status = QCoreApplication::exec();
    std::printf("host: %lld lines shown, %d slots\n", static_cast<long long>(display.lines),
                int(state.SocketCount));
    return status;
}
