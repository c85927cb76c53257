// Resident memory of a host: the same copy standalone (the reference), then hosting 500
// players who each send a few lines that it shows and relays, then after 1,000 and after 40,000
// connect, send and close cycles (half of them ended by reset) beside those players.
// Run under a display (Xvfb is fine) or with QT_QPA_PLATFORM=offscreen:
//   bench/aleacast_memory_bench [players [cycles]]

#include "BenchSupport.h"
#include "ProcessProbe.h"
#include "app/AppState.h"
#include "app/HeapTrim.h"
#include "dice/Pcg32Random.h"
#include "net/TCPServForm.h"
#include "net/session/HostSession.h"
#include "net/socket/OpenFileLimit.h"
#include "net/socket/SocketContext.h"
#include "net/socket/SocketControl.h"
#include "ui/AleacastMain.h"
#include "ui/Fonts.h"
#include "ui/core/SystemServices.h"

#include <QAction>
#include <QApplication>
#include <QEventLoop>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace {

void runFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Resident memory once the host has taken what was sent: the reading is taken when a second
// passes with no new log entry.
double settledMiB(const RollLog &log, const HostSession &session)
{
    for (int last = -1;;) {
        runFor(1000);
        const int now = log.rowCount() + int(session.entries().size());
        if (now == last)
            break;
        last = now;
    }
    return double(residentKiBOf(::getpid())) / 1024;
}

} // namespace

int main(int argc, char *argv[])
{
    raiseOpenFileLimit();
    keepFreedHeapForReuse();
    PlayerSwarm swarm;
    QApplication app(argc, argv);
    installFontSubstitutions();
    const int players = argc > 1 ? std::atoi(argv[1]) : 500;
    const int cycles = argc > 2 ? std::atoi(argv[2]) : 40000;

    AppState state;
    Pcg32Random random;
    PrintedMessages messages;
    DesktopServices services;
    SocketContext socketContext;
    AleacastMain window(state, random, messages, services, socketContext);
    window.show();
    HostSession &session = window.servForm().session();
    const double standalone = settledMiB(window.log(), session);

    session.setListenPort(0);
    window.findChild<QAction *>(QStringLiteral("mnuServerMode"))->trigger();
    const auto port = quint16(session.socket(0).LocalPort());
    if (!swarm.connectPlayers(players, port) || !swarm.sendLines(4))
        return 1;
    const double hosting = settledMiB(window.log(), session);

    const int first = qMin(1000, cycles);
    if (!swarm.churn(first, port))
        return 1;
    const double afterFirst = settledMiB(window.log(), session);
    if (!swarm.churn(cycles - first, port))
        return 1;
    const double afterAll = settledMiB(window.log(), session);

    std::printf("standalone (reference):              %.1f MiB\n", standalone);
    std::printf("hosting %d players, 4 lines each:  %.1f MiB (+%.1f MiB)\n", players, hosting,
                hosting - standalone);
    std::printf("after %d connect/send/close cycles: %.1f MiB\n", first, afterFirst);
    std::printf("after %d cycles:                   %.1f MiB (+%.1f MiB since %d)\n", cycles,
                afterAll, afterAll - afterFirst, first);
    std::printf("slots %d, log rows %d, open descriptors %d\n", int(state.SocketCount),
                window.log().rowCount(), openDescriptorsOf(::getpid()));
    std::printf("RESULT standalone_mib=%.1f hosting_mib=%.1f churn_first_mib=%.1f "
                "churn_all_mib=%.1f\n",
                standalone, hosting, afterFirst, afterAll);
    return 0;
}
