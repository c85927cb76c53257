/*
 * Drives one main window through its own actions and controls, and reads back what it shows. The
 * constructor waits until the window is exposed, so later calls act on a visible one. Windows that
 * a menu command opens are reached through trigger(); the other methods look controls up by object
 * name at each call.
 */
#include "support/TableCopy.h"

#include "net/TCPClientForm.h"
#include "net/TCPServForm.h"
#include "net/session/ClientSession.h"
#include "net/socket/SocketControl.h"
#include "ui/frmAbout.h"
#include "ui/frmConnecting.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

// The members passed here are declared before window, so they are constructed first and destroyed
// after it.
TableCopy::TableCopy()
    : window(std::make_unique<AleacastMain>(state, random, boxes, services, socketContext))
{
    window->show();
    if (!QTest::qWaitForWindowExposed(window.get()))
        qFatal("the main window did not show");
}

bool TableCopy::trigger(const char *name) const
{
    auto *action = window->findChild<QAction *>(QLatin1String(name));
    // QAction::trigger() on a disabled action does nothing and reports nothing, so the state is
    // checked first and the failure returned.
    if (!action || !action->isEnabled()) {
        qWarning("%s is %s", name, action ? "disabled" : "not there");
        return false;
    }
    action->trigger();
    return true;
}

QWidget *TableCopy::open(const QString &name)
{
    if (name == u"AleacastMain")
        return window.get();
    if (name == u"frmAbout")
        return trigger("mnuAbout") ? window->findChild<frmAbout *>() : nullptr;
    if (name == u"TCPClientForm")
        return trigger("mnuSettings") ? &window->clientForm() : nullptr;
    if (name == u"TCPServForm") {
        window->showCentred(&window->servForm());
        return &window->servForm();
    }
    if (name == u"frmConnecting") {
        window->showCentred(&window->connectingDialog());
        return &window->connectingDialog();
    }
    // An unknown name ends the program, so a null result means only that a known window could not
    // be opened.
    qFatal("no window %s", qPrintable(name));
}

void TableCopy::setSettings(const QString &host, const QString &user) const
{
    setting<QLineEdit>("Text2")->setText(host);
    setting<QLineEdit>("txtUserName")->setText(user);
}

void TableCopy::roll() const
{
    QTest::mouseClick(control<QPushButton>("Command1"), Qt::LeftButton);
}

Items TableCopy::shownModes() const
{
    const auto *serverMode = control<QAction>("mnuServerMode");
    const auto *connect = control<QAction>("mnuConnect");
    return {window->windowTitle(),   serverMode->isEnabled(),
            serverMode->isChecked(), control<QAction>("mnuConnections")->isEnabled(),
            connect->text(),         connect->isEnabled()};
}

QStringList TableCopy::shownRoll() const
{
    const RollLog &log = window->log();
    // The newest entry is the last row; with an empty log the fifth string is null, which compares
    // equal to "".
    return {control<QLabel>("Label2")->text(), control<QLabel>("ResultLabel")->text(),
            control<QLineEdit>("txtLastComment")->text(), control<QLineEdit>("txtLastRoll")->text(),
            log.rowCount() > 0 ? log.entry(log.rowCount() - 1) : QString()};
}

SocketControl &TableCopy::clientSocket() const
{
    return window->clientForm().session().Winsock1();
}
