/*
 * Runs several copies of the program in one process and lets them play over loopback connections,
 * checking what each window shows as connections start, fail and end. Before each test one copy is
 * already hosting and a second, Ann, knows its port but is not connected. All copies share one
 * event loop, so waiting for one lets the others work too; what crosses a socket is therefore
 * waited for, while effects of a command are read directly after it. The menu items and the title
 * are compared together as one Items value.
 */
#include "app/AppState.h"
#include "messages/LineBuffer.h"
#include "net/TCPClientForm.h"
#include "net/TCPServForm.h"
#include "net/session/ClientSession.h"
#include "net/socket/SocketControl.h"
#include "support/ModeItems.h"
#include "support/RecordingMessageBoxes.h"
#include "support/Sockets.h"
#include "support/TableCopy.h"
#include "ui/AleacastMain.h"
#include "ui/core/ModeMenus.h"
#include "ui/frmConnecting.h"
#include "windowparts/Twips.h"

#include <QAbstractEventDispatcher>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTcpServer>
#include <QTest>
#include <QTimer>

#include <memory>

namespace {

// The access key is on the n here, while a connection that has ended leaves "&Connect!". Comparing
// with StartUp therefore also shows that no connection was ever made.
const Items StartUp{"Aleacast", true, false, false, "Co&nnect!", true};

// The host is the text typed into Settings, not a resolved address, so "localhost" stays
// "localhost" in the title.
Items connectedTo(const QString &host)
{
    return {QStringLiteral("Aleacast - Connected to ") + host,
            false,
            false,
            false,
            "&Disconnect!",
            true};
}

// Every timer running in the program's windows and what they own, by class and name; a focused
// text box's blinking cursor is Qt's own and left out.
QStringList activeTimers()
{
    QStringList timers;
    const auto *dispatcher = QAbstractEventDispatcher::instance();
    // Takes in the windows of all copies alive in the process, not just one copy's.
    for (QWidget *window : QApplication::topLevelWidgets()) {
        QObjectList objects = window->findChildren<QObject *>();
        // findChildren() returns descendants only, and a window can run timers of its own.
        objects.append(window);
        // Iterating over a const view keeps the loop from detaching the list.
        for (QObject *object : std::as_const(objects)) {
            // The class is internal to Qt and has no public header, so it is recognised by name.
            if (object->inherits("QWidgetLineControl"))
                continue;
            // Timers are registered under the object that receives them. A running QTimer turns up
            // as its own entry, with its class and object name.
            for (const auto &timer : dispatcher->registeredTimers(object))
                timers.append(QStringLiteral("%1 %2 every %3 ms")
                                      .arg(object->metaObject()->className(), object->objectName())
                                      .arg(timer.interval));
        }
    }
    return timers;
}

} // namespace

class TestClientMode : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void settingsKeepWhatWasTyped();
    void emptyUserNameIsRefused();
    void connectsByNameOrAddress_data();
    void connectsByNameOrAddress();
    void disconnectKeepsTheCaption();
    void hostEndingTheConnectionReturnsToStandalone();
    void attemptWhereNothingListens();
    void captionNamesTheHostTextAsItIsOnConnecting();
    void secondConnectWhileAttemptingIsRefused();
    void connectingDialogComesAndGoes();
    void errorOnALiveConnectionKeepsTheMode();
    void connectionCompletingOnTopOfHostMode();
    void shutDownClosesTheClientSocket_data();
    void shutDownClosesTheClientSocket();
    void threeCopiesPlayTogether();
    void longestRollReachesTheHostWhole_data();
    void longestRollReachesTheHostWhole();
    void idleCopiesRunNoTimer();

private:
    // Types host and name into the copy's Settings and connects it to the test's host; false
    // when it does not connect, for the test to QVERIFY.
    [[nodiscard]] bool connectCopy(TableCopy &copy, const QString &user,
                                   const QString &host = "127.0.0.1");
    // One text per player slot, numbered from 1. A slot whose player has left stays in the list
    // and reads "1: CLOSED".
    [[nodiscard]] QStringList hostEntries() const
    {
        return m_host->window->servForm().session().entries();
    }

    // The hosting copy, listening from the end of init() onwards.
    std::unique_ptr<TableCopy> m_host;
    // The client most tests use. It starts without a host or user name, which the test for the
    // empty name relies on.
    std::unique_ptr<TableCopy> m_ann;
    // The port the system gave the host. Further copies made inside a test need it too.
    qint32 m_port = 0;
};

void TestClientMode::init()
{
    m_host = std::make_unique<TableCopy>();
    HostSession &session = m_host->window->servForm().session();
    // Has to come before Server Mode, which starts listening at once. With port 0 the system
    // chooses a free port, read back below.
    session.setListenPort(0);
    QVERIFY(m_host->trigger("mnuServerMode"));
    m_port = session.socket(0).LocalPort();
    // Still 0 would mean that nothing is listening, and the tests would then fail much later with
    // a less clear message.
    QVERIFY(m_port != 0);
    m_ann = std::make_unique<TableCopy>();
    m_ann->window->clientForm().session().setRemotePort(m_port);
}

void TestClientMode::cleanup()
{
    // The copies go in the reverse order of their making, the client before the table it may be
    // connected to.
    m_ann.reset();
    m_host.reset();
}

// Returns true once the client's own flag is set. The host may not have listed the player by then,
// so tests that need its entry wait for that separately. The copy must not be connected already,
// because the same command then disconnects it and the wait runs out.
bool TestClientMode::connectCopy(TableCopy &copy, const QString &user, const QString &host)
{
    // Set on each call, since a new copy does not know the port and a test may have pointed Ann
    // elsewhere.
    copy.window->clientForm().session().setRemotePort(m_port);
    copy.setSettings(host, user);
    return copy.trigger("mnuConnect")
            && QTest::qWaitFor([&copy] { return copy.state.ClientConnected; }, Timeout);
}

// Hides Settings in three ways, by mouse, by Return and by the close box, and reads the typed
// texts back only at the end, so they have to survive all three.
void TestClientMode::settingsKeepWhatWasTyped()
{
    QVERIFY(m_ann->trigger("mnuSettings"));
    TCPClientForm &settings = m_ann->window->clientForm();
    QVERIFY(settings.isVisible());
    QCOMPARE(settings.windowTitle(), QStringLiteral("Settings"));
    QCOMPARE(m_ann->setting<QLabel>("Label2")->text(), QStringLiteral("Host IP:"));
    QCOMPARE(m_ann->setting<QLabel>("Label1")->text(), QStringLiteral("UserName:"));
    const QPointF centre = centredTopLeft(outerRectInTwips(m_ann->window.get()),
                                          outerRectInTwips(&settings).size());
    QCOMPARE(settings.frameGeometry().topLeft(),
             QPoint(twipsToPixelsX(centre.x(), &settings), twipsToPixelsY(centre.y(), &settings)));

    QTest::keyClicks(m_ann->setting<QLineEdit>("Text2"), QStringLiteral("table.example"));
    QTest::keyClicks(m_ann->setting<QLineEdit>("txtUserName"), QStringLiteral("Ann"));
    QTest::mouseClick(m_ann->setting<QPushButton>("Command1"), Qt::LeftButton);
    QVERIFY(!settings.isVisible());
    QVERIFY(m_ann->trigger("mnuSettings"));
    QVERIFY(settings.isVisible());
    auto *ok = m_ann->setting<QPushButton>("Command1");
    // With the focus on the button, Return is tested on the button itself and not on a text box.
    ok->setFocus();
    QTest::keyClick(ok, Qt::Key_Return);
    QVERIFY(!settings.isVisible());
    QVERIFY(m_ann->trigger("mnuSettings"));
    // The close box hides it too; nothing typed is lost.
    QVERIFY(!settings.close());
    QVERIFY(!settings.isVisible());
    QVERIFY(m_ann->trigger("mnuSettings"));
    QCOMPARE(settings.hostText(), QStringLiteral("table.example"));
    QCOMPARE(settings.userName(), QStringLiteral("Ann"));
}

void TestClientMode::emptyUserNameIsRefused()
{
    QVERIFY(m_ann->trigger("mnuConnect"));
    QCOMPARE(m_ann->boxes.boxes.size(), 1);
    const RecordingMessageBoxes::Box &box = m_ann->boxes.boxes.first();
    QCOMPARE(box.text,
             QStringLiteral("You must set a UserName from File | Settings before connecting!"));
    QCOMPARE(box.icon, MessageBoxes::Icon::Exclamation);
    QCOMPARE(box.title, QStringLiteral("Aleacast"));
    QCOMPARE(m_ann->clientSocket().State(), qint16(SocketControl::sckClosed));
    // The refusal comes before the socket is touched: it has not even been given a host.
    QCOMPARE(m_ann->clientSocket().RemoteHost(), QString());
    QVERIFY(!m_ann->window->existingConnectingDialog());
    // The message names the menu path, but Settings is not opened on the player's behalf.
    QVERIFY(!m_ann->window->clientForm().isVisible());
    QCOMPARE(m_ann->shownModes(), StartUp);
}

void TestClientMode::connectsByNameOrAddress_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("user");
    QTest::newRow("dotted IPv4 address") << "127.0.0.1"
                                         << "Ann";
    QTest::newRow("host name") << "localhost"
                               << "Ann";
    QTest::newRow("IPv6 address") << "::1"
                                  << "Ann";
    // Only an empty name is refused. A blank one is neither trimmed nor rejected, and the host's
    // line then starts with two spaces, the name and the separator.
    QTest::newRow("a name of one space") << "127.0.0.1"
                                         << " ";
}

void TestClientMode::connectsByNameOrAddress()
{
    QFETCH(QString, host);
    QFETCH(QString, user);
    // A throwaway server tries to listen on the IPv6 loopback address, which needs no peer. The
    // probe runs for the "::1" row alone, as the first condition stops it for the others.
    if (host == u"::1" && !QTcpServer().listen(QHostAddress::LocalHostIPv6, 0))
        QSKIP("this machine has no IPv6 loopback");
    m_ann->setSettings(host, user);
    QVERIFY(m_ann->trigger("mnuConnect"));

    // Until the socket reports, everything is as before, and the dialog counts down.
    frmConnecting *dialog = m_ann->window->existingConnectingDialog();
    QVERIFY(dialog && dialog->isVisible());
    QCOMPARE(m_ann->dialogControl<QLabel>("Label1")->text(), QStringLiteral("Connecting..."));
    const QPointF centre =
            centredTopLeft(outerRectInTwips(m_ann->window.get()), outerRectInTwips(dialog).size());
    QCOMPARE(dialog->frameGeometry().topLeft(),
             QPoint(twipsToPixelsX(centre.x(), dialog), twipsToPixelsY(centre.y(), dialog)));
    // Read without waiting first, so the connection cannot have been reported yet. Title, menu and
    // flag must change when the socket connects, not when the command is given.
    QCOMPARE(m_ann->shownModes(), StartUp);
    QVERIFY(!m_ann->state.ClientConnected);

    QTRY_VERIFY_WITH_TIMEOUT(m_ann->state.ClientConnected, Timeout);
    QCOMPARE(m_ann->shownModes(), connectedTo(host));
    QCOMPARE(m_ann->state.LinkMode, ModeClient);
    QCOMPARE(m_ann->dialogControl<QLabel>("Label1")->text(), QStringLiteral("Connected!"));
    // The dialog does not go away on success; it changes its text and offers a button to dismiss
    // it.
    QVERIFY(m_ann->dialogControl<QPushButton>("cmdDismiss")->isVisible());
    QCOMPARE(m_ann->boxes.boxes.size(), 0);

    m_ann->roll();
    QTRY_COMPARE_WITH_TIMEOUT(m_host->window->log().rowCount(), 1, Timeout);
    // The client put the name in front before sending, so the host logs the line as it came.
    QCOMPARE(m_host->window->log().entry(0), user + QStringLiteral(" Rolled 2d6 for a 8"));
}

// The connect command works as a switch. Used on a live connection it ends it without a message,
// clears the flag and changes the caption, while the title and the mode stay those of a client.
void TestClientMode::disconnectKeepsTheCaption()
{
    QVERIFY(connectCopy(*m_ann, QStringLiteral("Ann")));
    QVERIFY(m_ann->trigger("mnuConnect"));
    QCOMPARE(m_ann->boxes.boxes.size(), 0);
    QVERIFY(!m_ann->state.ClientConnected);
    QCOMPARE(m_ann->state.LinkMode, ModeClient);
    Items disconnected = connectedTo(QStringLiteral("127.0.0.1"));
    disconnected.connectCaption = QStringLiteral("&Connect!");
    QCOMPARE(m_ann->shownModes(), disconnected);
    // The host learns of it through the socket, so its list is waited for. The slot is kept and
    // marked, not removed.
    QTRY_COMPARE_WITH_TIMEOUT(hostEntries(), QStringList{QStringLiteral("1: CLOSED")}, Timeout);

    // Rolls stay here now.
    m_ann->roll();
    // No name in front: the prefix goes with the connected flag, not with the client mode, which
    // is still set.
    QCOMPARE(m_ann->window->log().entry(0), QStringLiteral("Rolled 2d6 for a 8"));

    // The dialog was left in its connected state and shows so during the next attempt.
    QVERIFY(m_ann->trigger("mnuConnect"));
    QVERIFY(m_ann->window->existingConnectingDialog()->isVisible());
    QCOMPARE(m_ann->dialogControl<QLabel>("Label1")->text(), QStringLiteral("Connected!"));
    QTRY_VERIFY_WITH_TIMEOUT(m_ann->state.ClientConnected, Timeout);
    QCOMPARE(m_ann->shownModes(), connectedTo(QStringLiteral("127.0.0.1")));
    QCOMPARE(m_ann->boxes.boxes.size(), 0);
}

// When the other side ends the connection, the player is told and the copy goes back to
// standalone, title included. That differs from disconnecting by command, which keeps the title.
void TestClientMode::hostEndingTheConnectionReturnsToStandalone()
{
    QVERIFY(connectCopy(*m_ann, QStringLiteral("Ann")));
    Items whileTheBoxIsUp;
    // Runs while the message is up and records what the window shows at that moment. The expected
    // value below is still the connected one, so the reset has to come after the box.
    m_ann->boxes.onShow = [&](const RecordingMessageBoxes::Box &) {
        whileTheBoxIsUp = m_ann->shownModes();
    };
    QVERIFY(m_host->window->close());
    QTRY_COMPARE_WITH_TIMEOUT(m_ann->boxes.texts(),
                              QStringList{QStringLiteral("Connection Closed!")}, Timeout);
    QCOMPARE(m_ann->boxes.boxes.first().icon, MessageBoxes::Icon::None);
    QCOMPARE(whileTheBoxIsUp, connectedTo(QStringLiteral("127.0.0.1")));
    // Standalone again, yet not equal to StartUp, because of the access key in the caption.
    QCOMPARE(m_ann->shownModes(), (Items{"Aleacast", true, false, false, "&Connect!", true}));
    QCOMPARE(m_ann->state.LinkMode, ModeStandalone);
    QVERIFY(!m_ann->state.ClientConnected);
    QCOMPARE(m_ann->clientSocket().State(), qint16(SocketControl::sckClosed));
    // The dialog that still says "Connected!" stays.
    QVERIFY(m_ann->window->existingConnectingDialog()->isVisible());
    QCOMPARE(m_ann->dialogControl<QLabel>("Label1")->text(), QStringLiteral("Connected!"));
}

void TestClientMode::attemptWhereNothingListens()
{
    QTcpServer gone;
    // Listening for a moment gets a port that was free, and closing the server leaves nobody
    // behind it.
    QVERIFY(gone.listen(QHostAddress::Any, 0));
    m_ann->window->clientForm().session().setRemotePort(gone.serverPort());
    gone.close();
    m_ann->setSettings(QStringLiteral("127.0.0.1"), QStringLiteral("Ann"));
    QVERIFY(m_ann->trigger("mnuConnect"));
    // The refusal arrives through the event loop, so the dialog is still there directly after the
    // command.
    QVERIFY(m_ann->window->existingConnectingDialog());

    QTRY_COMPARE_WITH_TIMEOUT(m_ann->boxes.boxes.size(), 1, Timeout);
    QVERIFY2(m_ann->boxes.boxes.first().text.startsWith(
                     QStringLiteral("Client Winsock Errored with: ")),
             qPrintable(m_ann->boxes.boxes.first().text));
    // A failed attempt takes the dialog away, unlike a connection that the host ends later.
    QVERIFY(!m_ann->window->existingConnectingDialog());
    QCOMPARE(m_ann->shownModes(), StartUp);
    QCOMPARE(m_ann->state.LinkMode, ModeStandalone);
    QCOMPARE(m_ann->clientSocket().State(), qint16(SocketControl::sckClosed));

    // The socket is ready for the next attempt.
    QVERIFY(connectCopy(*m_ann, QStringLiteral("Ann")));
}

// Changes the host text between the command and the connection. The title shows the new text, so
// it is read when the socket connects, while the attempt itself goes on to the address it was
// started with.
void TestClientMode::captionNamesTheHostTextAsItIsOnConnecting()
{
    m_ann->setSettings(QStringLiteral("127.0.0.1"), QStringLiteral("Ann"));
    QVERIFY(m_ann->trigger("mnuConnect"));
    m_ann->setting<QLineEdit>("Text2")->setText(QStringLiteral("the big table"));
    QTRY_VERIFY_WITH_TIMEOUT(m_ann->state.ClientConnected, Timeout);
    QCOMPARE(m_ann->window->windowTitle(), QStringLiteral("Aleacast - Connected to the big table"));
}

void TestClientMode::secondConnectWhileAttemptingIsRefused()
{
    m_ann->setSettings(QStringLiteral("127.0.0.1"), QStringLiteral("Ann"));
    QVERIFY(m_ann->trigger("mnuConnect"));
    // Calling the timer's handler directly moves the countdown five steps without five waits.
    for (int i = 0; i < 5; ++i)
        m_ann->window->existingConnectingDialog()->Timer1_Timer();
    // The attempt is still pending and the connected flag not set, so the command tries to connect
    // again rather than disconnect. The socket's refusal must end in a message and leave the
    // attempt alone.
    QVERIFY(m_ann->trigger("mnuConnect"));
    QCOMPARE(m_ann->boxes.boxes.size(), 1);
    const RecordingMessageBoxes::Box &box = m_ann->boxes.boxes.first();
    QCOMPARE(box.text,
             QStringLiteral("Error Connecting to Remote Host! Wrong protocol or connection state "
                            "for the requested transaction or request"));
    QCOMPARE(box.icon, MessageBoxes::Icon::Critical);
    QCOMPARE(box.title, QStringLiteral("TCP Client"));
    // The first attempt goes on, and so does its countdown.
    QCOMPARE(m_ann->dialogControl<QProgressBar>("ProgressBar1")->value(), 55);
    QTRY_VERIFY_WITH_TIMEOUT(m_ann->state.ClientConnected, Timeout);
    // One entry at the host means that only the first attempt became a connection.
    QCOMPARE(hostEntries().size(), 1);
}

// Follows the dialog through three lives: closed during the countdown, made again on connecting,
// and dismissed. In between, a second attempt reuses the dialog that is still there instead of
// making another.
void TestClientMode::connectingDialogComesAndGoes()
{
    m_ann->setSettings(QStringLiteral("127.0.0.1"), QStringLiteral("Ann"));
    QVERIFY(m_ann->trigger("mnuConnect"));
    // Closed during the countdown: gone at once, and made anew, hidden, once connected.
    QVERIFY(m_ann->window->existingConnectingDialog()->close());
    QVERIFY(!m_ann->window->existingConnectingDialog());
    QTRY_VERIFY_WITH_TIMEOUT(m_ann->state.ClientConnected, Timeout);
    frmConnecting *dialog = m_ann->window->existingConnectingDialog();
    // It exists so that it can hold the connected state, but it must not pop up again after the
    // player has closed it.
    QVERIFY(dialog && !dialog->isVisible());
    QCOMPARE(m_ann->dialogControl<QLabel>("Label1")->text(), QStringLiteral("Connected!"));
    // The new dialog goes straight to its connected state, so its countdown must not be running
    // and the bar stays at the full 60.
    QVERIFY(!m_ann->dialogControl<QTimer>("Timer1")->isActive());
    QCOMPARE(m_ann->dialogControl<QProgressBar>("ProgressBar1")->value(), 60);

    // The next attempt shows it as it is: connected, with Dismiss.
    QVERIFY(m_ann->trigger("mnuConnect"));
    // The command above ended the connection, and this one starts the next attempt.
    QVERIFY(m_ann->trigger("mnuConnect"));
    QVERIFY(dialog->isVisible());
    QVERIFY(m_ann->dialogControl<QPushButton>("cmdDismiss")->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(m_ann->state.ClientConnected, Timeout);

    // Two things are checked after the click: the window forgets the dialog at once, and the
    // object itself is destroyed, possibly a little later.
    QPointer<frmConnecting> dismissed = dialog;
    QTest::mouseClick(m_ann->dialogControl<QPushButton>("cmdDismiss"), Qt::LeftButton);
    QVERIFY(!m_ann->window->existingConnectingDialog());
    QTRY_VERIFY(!dismissed);
    QVERIFY(m_ann->trigger("mnuConnect"));
    QVERIFY(m_ann->trigger("mnuConnect"));
    // After a dismissal the next attempt gets a fresh dialog, with the waiting text, a full bar
    // and no button, unlike the reused one above.
    QCOMPARE(m_ann->dialogControl<QLabel>("Label1")->text(), QStringLiteral("Connecting..."));
    QCOMPARE(m_ann->dialogControl<QProgressBar>("ProgressBar1")->value(), 60);
    QVERIFY(!m_ann->dialogControl<QPushButton>("cmdDismiss")->isVisible());
    QCOMPARE(m_ann->boxes.boxes.size(), 0);
}

void TestClientMode::errorOnALiveConnectionKeepsTheMode()
{
    QVERIFY(connectCopy(*m_ann, QStringLiteral("Ann")));
    // Stands in for a socket failure on a live connection, which loopback cannot make on demand.
    emit m_ann->clientSocket().Error(QStringLiteral("Connection reset by peer"));
    QCOMPARE(m_ann->boxes.texts(),
             QStringList{QStringLiteral("Client Winsock Errored with: Connection reset by peer")});
    // The dialog had been showing "Connected!" and goes with the error, just as after a failed
    // attempt.
    QVERIFY(!m_ann->window->existingConnectingDialog());
    // The flag now says more than the socket can deliver: the host already sees the slot closed.
    // What follows depends on this difference.
    QVERIFY(m_ann->state.ClientConnected);
    QCOMPARE(m_ann->shownModes(), connectedTo(QStringLiteral("127.0.0.1")));
    QTRY_COMPARE_WITH_TIMEOUT(hostEntries(), QStringList{QStringLiteral("1: CLOSED")}, Timeout);

    // Rolls go on here, and the lost connection is told once, not at every roll.
    m_ann->control<QSlider>("Slider1")->setValue(3);
    m_ann->roll();
    m_ann->roll();
    // The error and a single notice, although four rolls could not be sent.
    QCOMPARE(m_ann->boxes.boxes.size(), 2);
    QCOMPARE(m_ann->boxes.boxes.last().icon, MessageBoxes::Icon::Exclamation);
    QVERIFY(m_ann->boxes.boxes.last().text.startsWith(QStringLiteral("This roll was not sent")));
    QCOMPARE(m_ann->window->log().rowCount(), 5);
    // The name stays in front of the rolls because the connected flag is still set.
    QCOMPARE(m_ann->shownRoll(),
             (QStringList{"2d6", "8", "", "Ann Rolled 2d6 for a 8", "Ann Rolled 2d6 for a 8"}));

    // Only the Connect command, disconnecting, clears the flag.
    QVERIFY(m_ann->trigger("mnuConnect"));
    QVERIFY(!m_ann->state.ClientConnected);
    QCOMPARE(m_ann->control<QAction>("mnuConnect")->text(), QStringLiteral("&Connect!"));
}

// Starts hosting while an attempt to connect is pending. Each mode overwrites LinkMode as it takes
// effect, so the connection, which completes last, ends up as the mode.
void TestClientMode::connectionCompletingOnTopOfHostMode()
{
    m_ann->setSettings(QStringLiteral("127.0.0.1"), QStringLiteral("Ann"));
    QVERIFY(m_ann->trigger("mnuConnect"));
    HostSession &ownTable = m_ann->window->servForm().session();
    // A port of its own, as the other copy occupies the one in m_port on the same machine.
    ownTable.setListenPort(0);
    QVERIFY(m_ann->trigger("mnuServerMode"));
    QCOMPARE(m_ann->state.LinkMode, ModeHost);
    QTRY_VERIFY_WITH_TIMEOUT(m_ann->state.ClientConnected, Timeout);
    QCOMPARE(m_ann->state.LinkMode, ModeClient);
    // Two flags differ from a plain connection, the second and the last. They are as host mode
    // left them, because connecting does not reset them.
    QCOMPARE(m_ann->shownModes(),
             (Items{"Aleacast - Connected to 127.0.0.1", false, true, false, "&Disconnect!",
                    false}));
    // Becoming a client does not close the table: the listening socket stays open beneath the new
    // mode.
    QCOMPARE(ownTable.socket(0).State(), qint16(SocketControl::sckListening));
}

void TestClientMode::shutDownClosesTheClientSocket_data()
{
    QTest::addColumn<bool>("byExit");
    QTest::newRow("Exit") << true;
    QTest::newRow("main window closed") << false;
}

void TestClientMode::shutDownClosesTheClientSocket()
{
    QFETCH(bool, byExit);
    QVERIFY(connectCopy(*m_ann, QStringLiteral("Ann")));
    // Settings is left open, since its close box merely hides it and it must not hold up the end
    // of the program.
    QVERIFY(m_ann->trigger("mnuSettings"));
    QSignalSpy ended(m_ann->window.get(), &AleacastMain::programEnded);
    if (byExit)
        QVERIFY(m_ann->trigger("mnuExit"));
    else
        QVERIFY(m_ann->window->close());
    // Both ways must report the end exactly once.
    QCOMPARE(ended.size(), 1);
    QCOMPARE(m_ann->clientSocket().State(), qint16(SocketControl::sckClosed));
    QTRY_COMPARE_WITH_TIMEOUT(hostEntries(), QStringList{QStringLiteral("1: CLOSED")}, Timeout);
}

// Follows rolls between a host and two players, then replaces one player. The row numbers waited
// for count up through the whole test, so a step added in the middle shifts the later ones.
void TestClientMode::threeCopiesPlayTogether()
{
    TableCopy &ann = *m_ann;
    TableCopy bob;
    QVERIFY(connectCopy(ann, QStringLiteral("Ann")));
    QVERIFY(connectCopy(bob, QStringLiteral("Bob")));
    // Both players must be in the host's list before the first roll, or Ann's line could pass
    // through before Bob is there to get it.
    QTRY_COMPARE_WITH_TIMEOUT(hostEntries().size(), 2, Timeout);

    // Ann's location roll with a comment reaches the host and Bob, read field by field.
    QVERIFY(ann.trigger("mnuBTechConfig"));
    auto *dieCombo = ann.control<QComboBox>("DieCombo");
    dieCombo->setCurrentIndex(dieCombo->findText(QStringLiteral("Punch Lt")));
    // The colon inside the comment is deliberate. The line has a colon before the comment as well,
    // and a receiver may split only at the first one.
    ann.control<QLineEdit>("txtComment")->setText(QStringLiteral("for the door: now"));
    ann.roll();
    const QString annLine =
            QStringLiteral("Ann Rolled Punch Lt for a 4 : <Left Arm> for the door: now");
    // A receiver cuts the fields out of the line and keeps the blanks around them, so " 4 " stands
    // here where Ann's own window shows "4".
    const QStringList received{" Punch Lt ", " 4 ", "<Left Arm> for the door: now",
                               "Ann Rolled Punch Lt for a 4 ", annLine};
    QCOMPARE(ann.shownRoll(),
             (QStringList{"Punch Lt", "4", "<Left Arm> for the door: now",
                          "Ann Rolled Punch Lt for a 4 ", annLine}));
    QTRY_COMPARE_WITH_TIMEOUT(bob.window->log().rowCount(), 1, Timeout);
    QCOMPARE(bob.shownRoll(), received);
    // Bob's line can only have come by way of the host, which has therefore read it already.
    QCOMPARE(m_host->shownRoll(), received);
    // The host learns a player's name from the first roll received. Until then the entry ends in
    // "INCOMING!...", as Carl's does further down.
    QVERIFY(hostEntries().at(0).endsWith(QStringLiteral("] Ann")));

    // The host's own roll reaches both players.
    m_host->roll();
    // Without a comment the result is the end of the line, so it has no blank after it and is
    // shown bare, while the die type keeps both of its blanks.
    const QStringList fromHost{" 2d6 ", "8", "", "Server Rolled 2d6 for a 8",
                               "Server Rolled 2d6 for a 8"};
    QTRY_COMPARE_WITH_TIMEOUT(ann.window->log().rowCount(), 2, Timeout);
    QTRY_COMPARE_WITH_TIMEOUT(bob.window->log().rowCount(), 2, Timeout);
    QCOMPARE(ann.shownRoll(), fromHost);
    QCOMPARE(bob.shownRoll(), fromHost);

    // A "Local Only" roll reaches nobody: the next roll is the next thing the others see.
    bob.control<QCheckBox>("chkLocalOnly")->setChecked(true);
    bob.roll();
    // Logged without a name even though Bob is connected, because the line is not meant for the
    // table.
    QCOMPARE(bob.window->log().entry(2), QStringLiteral("Rolled 2d6 for a 8"));
    bob.control<QCheckBox>("chkLocalOnly")->setChecked(false);
    bob.roll();
    // Three lines are Ann's, the host's and Bob's shared one. A leaked local roll would have come
    // first and stood at entry 2 instead.
    QTRY_COMPARE_WITH_TIMEOUT(ann.window->log().rowCount(), 3, Timeout);
    QTRY_COMPARE_WITH_TIMEOUT(m_host->window->log().rowCount(), 3, Timeout);
    QCOMPARE(ann.window->log().entry(2), QStringLiteral("Bob Rolled 2d6 for a 8"));
    QCOMPARE(m_host->window->log().entry(2), QStringLiteral("Bob Rolled 2d6 for a 8"));

    // Bob leaves; his slot says so and serves the next player.
    QVERIFY(bob.trigger("mnuConnect"));
    QTRY_COMPARE_WITH_TIMEOUT(hostEntries().at(1), QStringLiteral("2: CLOSED"), Timeout);
    TableCopy carl;
    QVERIFY(connectCopy(carl, QStringLiteral("Carl")));
    // Carl is given the second slot again, so the list does not grow with each player who comes
    // and goes.
    QTRY_VERIFY_WITH_TIMEOUT(hostEntries().at(1).endsWith(QStringLiteral("INCOMING!...")), Timeout);
    QCOMPARE(hostEntries().size(), 2);
    carl.roll();
    QTRY_COMPARE_WITH_TIMEOUT(ann.window->log().rowCount(), 4, Timeout);
    QCOMPARE(ann.window->log().entry(3), QStringLiteral("Carl Rolled 2d6 for a 8"));
    QVERIFY(hostEntries().at(1).startsWith(QStringLiteral("2: [")));
    QVERIFY(hostEntries().at(1).endsWith(QStringLiteral("] Carl")));
    // Ann's, the host's and Bob's own two. Carl's roll must not reach a player who has left.
    QCOMPARE(bob.window->log().rowCount(), 4);

    // None of the joining, leaving and rolling may put up a message in any of the four copies.
    for (const TableCopy *copy : {m_host.get(), &ann, &bob, &carl})
        QCOMPARE(copy->boxes.boxes.size(), 0);
}

// Nothing runs while nothing is pending: a standalone copy, a host with a player and a
// connected client, once what each last did has settled, have no timer between them.
void TestClientMode::longestRollReachesTheHostWhole_data()
{
    QTest::addColumn<QString>("dieSet");
    QTest::addColumn<QString>("dieType");
    // Draws that give the die type's longest result, or its longest location.
    QTest::addColumn<QList<float>>("draws");
    // The die set is a column of its own, because each die type can be selected only after the
    // command that loads its set.
    const QString general = QStringLiteral("mnuGeneralConfig");
    const QString btech = QStringLiteral("mnuBTechConfig");
    const QList<float> top{0.999f};
    const QList<float> bottom{0.0f};
    // The row is named after the die type, so a failure shows at once which die made the line too
    // long.
    for (const char *dieType : {"1d20", "1d12", "1d10", "2d10", "1d8", "1d6", "2d6", "3d6", "1d4"})
        QTest::newRow(dieType) << general << dieType << top;
    QTest::newRow("HitLoc. Ctr") << btech << "HitLoc. Ctr" << bottom;
    QTest::newRow("HitLoc. Lt") << btech << "HitLoc. Lt" << bottom;
    QTest::newRow("HitLoc. Rt") << btech << "HitLoc. Rt" << bottom;
    QTest::newRow("Punch Ctr.") << btech << "Punch Ctr." << QList<float>{0.5f};
    QTest::newRow("Punch Lt") << btech << "Punch Lt" << bottom;
    QTest::newRow("Punch Rt") << btech << "Punch Rt" << bottom;
    QTest::newRow("Kick Ctr.") << btech << "Kick Ctr." << bottom;
    QTest::newRow("Critical") << btech << "Critical" << top;
}

// Fills name and comment to their limits and rolls the longest result, to show that the longest
// line a player can produce still passes through the line buffer uncut.
void TestClientMode::longestRollReachesTheHostWhole()
{
    QFETCH(QString, dieSet);
    QFETCH(QString, dieType);
    QFETCH(QList<float>, draws);
    TableCopy &ann = *m_ann;
    // More than either box takes: each keeps only what fits in a line.
    QVERIFY(connectCopy(ann, QString(40000, u'n')));
    const QString comment = QString(40000, u'c');
    ann.control<QLineEdit>("txtComment")->setText(comment);
    QVERIFY(ann.trigger(dieSet.toLatin1().constData()));
    auto *dieCombo = ann.control<QComboBox>("DieCombo");
    dieCombo->setCurrentIndex(dieCombo->findText(dieType));
    QCOMPARE(dieCombo->currentText(), dieType);
    // Replaces the copy's usual draws just before the roll, after everything else has been set up.
    ann.random.setValues(draws);
    ann.roll();

    const QString sent = ann.window->log().entry(0);
    // Read back from Settings, as the box has shortened the 40000 characters and the line carries
    // the shortened name.
    const QString name = ann.window->clientForm().userName();
    QVERIFY(name.size() >= 64);
    QVERIFY(sent.startsWith(name + QStringLiteral(" Rolled ") + dieType
                            + QStringLiteral(" for a ")));
    const QString typed = ann.control<QLineEdit>("txtComment")->text();
    // A lower bound, like the 64 for the name: the line must not be made to fit by cutting the
    // player's text down to very little.
    QVERIFY(typed.size() >= 16384);
    // The whole comment has to be at the end of the line, so shortening happens while typing and
    // not on sending.
    QVERIFY(sent.endsWith(u' ' + typed));
    // The extra 1 is for the tilde that ends the line on the wire and is not part of the log
    // entry.
    QVERIFY2(sent.size() + 1 <= LineBuffer::MaxLineLength,
             qPrintable(QString::number(sent.size())));
    QTRY_COMPARE_WITH_TIMEOUT(m_host->window->log().rowCount(), 1, Timeout);
    // Comparing the complete text also catches a line that was split or lost characters on the
    // way.
    QCOMPARE(m_host->window->log().entry(0), sent);
}

// Brings three copies to rest in different states, standalone, hosting and connected, and then
// expects no timer in any of their windows. A timer left running would keep waking the program for
// nothing.
void TestClientMode::idleCopiesRunNoTimer()
{
    TableCopy standalone;
    standalone.roll();
    QVERIFY(connectCopy(*m_ann, QStringLiteral("Ann")));
    QTRY_COMPARE_WITH_TIMEOUT(m_host->window->servForm().session().entries().size(), 1, Timeout);
    m_ann->roll();
    QTRY_COMPARE_WITH_TIMEOUT(m_host->window->log().rowCount(), 1, Timeout);
    // Makes sure that the dialog with the countdown is among the objects examined, since it is the
    // likeliest one to leave a timer behind.
    QVERIFY(m_ann->window->existingConnectingDialog());
    // Short timers may still be finishing after the last roll, so the list gets time to become
    // empty. Comparing lists rather than counts makes a failure name the timer.
    QTRY_COMPARE_WITH_TIMEOUT(activeTimers(), QStringList(), Timeout);
}

QTEST_MAIN(TestClientMode)
#include "TestClientMode.moc"
