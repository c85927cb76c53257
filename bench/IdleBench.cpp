// How often an idle copy wakes: a standalone copy, a host with 100 silent players and a client
// connected to a silent host, each with its window in the background and the focus on another
// window, counted as context switches of all the process's threads over a quiet spell. The
// reference beside them is a bare Qt Widgets window, measured the same way in the same run.
// Run under a display (Xvfb is fine); the client needs port 1812 free:
//   bench/aleacast_idle_bench [seconds]

#include "BenchSupport.h"
#include "app/AppInfo.h"
#include "app/AppState.h"
#include "dice/Pcg32Random.h"
#include "net/TCPClientForm.h"
#include "net/TCPServForm.h"
#include "net/session/HostSession.h"
#include "net/socket/SocketContext.h"
#include "net/socket/SocketControl.h"
#include "ui/AleacastMain.h"
#include "ui/Fonts.h"
#include "ui/core/SystemServices.h"

#include <QAction>
#include <QApplication>
#include <QEventLoop>
#include <QLineEdit>
#include <QTimer>

#include <cstdio>
#include <memory>
#include <unistd.h>

namespace {

void runFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Wake-ups per second of this process while its event loop sits idle; the one timer that ends
// the spell is taken off.
double wakeupsPerSecond(double seconds)
{
    // Let what the last step started settle first.
    runFor(1000);
    const long long before = contextSwitches();
    runFor(int(seconds * 1000));
    const long long after = contextSwitches();
    // The single-shot that ends the spell costs one wake-up of its own.
    return double(after - before - 1) / seconds;
}

// The window the focus goes to, so that the copy under measure is in the background.
void focusElsewhere(QWidget &other)
{
    other.show();
    other.raise();
    other.activateWindow();
    runFor(200);
}

} // namespace

int main(int argc, char *argv[])
{
    PlayerSwarm players;
    PlayerSwarm silentHost;
    QApplication app(argc, argv);
    installFontSubstitutions();
    const double seconds = argc > 1 ? std::atof(argv[1]) : 10;
    QWidget elsewhere;
    elsewhere.setWindowTitle(QStringLiteral("Elsewhere"));
    elsewhere.resize(300, 200);
    elsewhere.move(700, 500);

    AppState state;
    Pcg32Random random;
    PrintedMessages messages;
    DesktopServices services;
    SocketContext socketContext;

    {
        QWidget bare;
        bare.resize(400, 300);
        bare.show();
        focusElsewhere(elsewhere);
        std::printf("reference, bare Qt window:   %.2f wake-ups/s\n", wakeupsPerSecond(seconds));
    }

    auto window = std::make_unique<AleacastMain>(state, random, messages, services, socketContext);
    window->show();
    focusElsewhere(elsewhere);
    std::printf("standalone:                  %.2f wake-ups/s\n", wakeupsPerSecond(seconds));

    AppState clientState;
    SocketContext clientSocketContext;
    AleacastMain client(clientState, random, messages, services, clientSocketContext);
    client.show();
    if (!silentHost.listen(DicePort)) {
        std::fprintf(stderr, "port %d is taken: the client needs it for its host\n", DicePort);
        return 1;
    }
    client.clientForm().findChild<QLineEdit *>(QStringLiteral("Text2"))->setText("127.0.0.1");
    client.clientForm().findChild<QLineEdit *>(QStringLiteral("txtUserName"))->setText("Idle");
    client.findChild<QAction *>(QStringLiteral("mnuConnect"))->trigger();
    while (!clientState.ClientConnected)
        runFor(50);
    focusElsewhere(elsewhere);
    std::printf("client, connected and quiet: %.2f wake-ups/s\n", wakeupsPerSecond(seconds));
    window->servForm().session().setListenPort(0);
    window->findChild<QAction *>(QStringLiteral("mnuServerMode"))->trigger();
    const auto port = quint16(window->servForm().session().socket(0).LocalPort());
    if (!players.connectPlayers(100, port))
        return 1;
    while (state.SocketCount < 100)
        runFor(50);
    focusElsewhere(elsewhere);
    std::printf("host, 100 silent players:    %.2f wake-ups/s\n", wakeupsPerSecond(seconds));
    return 0;
}
