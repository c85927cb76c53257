#include "app/AppInfo.h"
#include "app/AppState.h"
#include "app/HeapTrim.h"
#include "app/SignalHandling.h"
#include "dice/Pcg32Random.h"
#include "net/socket/OpenFileLimit.h"
#include "net/socket/SocketContext.h"
#include "ui/AleacastMain.h"
#include "ui/Fonts.h"
#include "ui/QtMessageBoxes.h"
#include "ui/core/SystemServices.h"

#include <QApplication>

#include <csignal>

int main(int argc, char *argv[])
{
    // Before anything starts a thread, since each thread takes its signal mask from the one
    // that starts it.
    SignalHandling endSignals({SIGTERM, SIGINT, SIGHUP});
    raiseOpenFileLimit();
    keepFreedHeapForReuse();
    QApplication app(argc, argv);
    QApplication::setApplicationName(AppTitle);
    QApplication::setDesktopFileName(AppDesktopId);
    QApplication::setApplicationVersion(
            QStringLiteral("%1.%2.%3").arg(VersionMajor).arg(VersionMinor).arg(VersionRevision));
    // The program ends only by Exit or by closing the main window, hidden windows or not.
    QApplication::setQuitOnLastWindowClosed(false);
    // The menu bar is part of the window's layout, so it stays in the window; asking the
    // desktop for a global menu bar would also cost a bus round trip at every start.
    QApplication::setAttribute(Qt::AA_DontUseNativeMenuBar);
    installFontSubstitutions();

    AppState state;
    Pcg32Random random;
    QtMessageBoxes messageBoxes;
    DesktopServices services;
    SocketContext socketContext;
    AleacastMain window(state, random, messageBoxes, services, socketContext);
    messageBoxes.setParent(&window);
    QObject::connect(&window, &AleacastMain::programEnded, &app, [] { QCoreApplication::exit(0); });
    // A session manager, kill(1), Ctrl+C or a hang-up ends the program the way closing its main
    // window does.
    QObject::connect(&endSignals, &SignalHandling::received, &window,
                     [&window] { window.close(); });
    endSignals.watch();
    window.show();
    return QApplication::exec();
}
