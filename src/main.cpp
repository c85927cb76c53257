#include "app/AppInfo.h"
#include "app/AppState.h"
#include "dice/Pcg32Random.h"
#include "net/OpenFileLimit.h"
#include "ui/AleacastMain.h"
#include "ui/Fonts.h"
#include "ui/QtMessageBoxes.h"
#include "ui/SystemServices.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    raiseOpenFileLimit();
    QApplication app(argc, argv);
    QApplication::setApplicationName(AppTitle);
    QApplication::setApplicationVersion(
            QStringLiteral("%1.%2.%3").arg(VersionMajor).arg(VersionMinor).arg(VersionRevision));
    // The program ends only by Exit or by closing the main window, hidden windows or not.
    QApplication::setQuitOnLastWindowClosed(false);
    installFontSubstitutions();

    AppState state;
    Pcg32Random random;
    QtMessageBoxes messageBoxes;
    DesktopServices services;
    AleacastMain window(state, random, messageBoxes, services);
    messageBoxes.setParent(&window);
    QObject::connect(&window, &AleacastMain::programEnded, &app, [] { QCoreApplication::exit(0); });
    window.show();
    return QApplication::exec();
}
