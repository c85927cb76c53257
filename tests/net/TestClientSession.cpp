/*
 * Runs a real ClientSession over loopback TCP against a listening server in the same process, with
 * message boxes and the roll panel replaced by recorders. The session is new for each test, while
 * the server keeps listening on one port from the first test on. Tests connect through one helper,
 * act from the host's end or the session's, and then wait in the event loop for what the session
 * reports.
 */
#include "net/session/ClientSession.h"
#include "net/socket/SocketContext.h"
#include "support/FakeRollPanel.h"
#include "support/RecordingMessageBoxes.h"
#include "support/Sockets.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <memory>

class TestClientSession : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void unfinishedLineWaitsForItsTilde();
    void hostCloseIsToldBeforeTheModeHears();
    void failedAttemptIsToldThenClosed();
    void failedSendIsReportedOncePerLostConnection();

private:
    // Connects the session to the test's host and returns the host's end.
    QTcpSocket *connectSession();

    RecordingMessageBoxes m_boxes;
    FakeRollPanel m_display;
    std::unique_ptr<SocketContext> m_socketContext;
    // Declared after the boxes, the panel and the socket context it is built on, so it is
    // destroyed before them.
    std::unique_ptr<ClientSession> m_session;
    QTcpServer m_host;
};

void TestClientSession::init()
{
    // A fresh recorder also drops the last test's onShow, whose lambda holds references to that
    // test's dead locals.
    m_boxes = RecordingMessageBoxes();
    m_display = FakeRollPanel();
    m_socketContext = std::make_unique<SocketContext>();
    m_session = std::make_unique<ClientSession>(m_boxes, m_display, *m_socketContext);
    // Port 0 lets the system pick a free port. Later tests find the server listening already.
    if (!m_host.isListening())
        QVERIFY(m_host.listen(QHostAddress::LocalHost, 0));
    m_session->setRemotePort(m_host.serverPort());
}

void TestClientSession::cleanup()
{
    // Takes along the host's ends that connectSession() handed out, as they are the session's
    // children.
    m_session.reset();
    while (m_host.hasPendingConnections())
        delete m_host.nextPendingConnection();
}

QTcpSocket *TestClientSession::connectSession()
{
    QSignalSpy made(m_session.get(), &ClientSession::connectionMade);
    m_session->connectTo(QStringLiteral("127.0.0.1"));
    // QVERIFY returns without a value, which a function returning a pointer cannot do.
    if (!made.wait(Timeout))
        qFatal("the session did not connect");
    // The session can be connected before the server has accepted, so the host's end may still
    // have to be waited for.
    if (!m_host.hasPendingConnections() && !m_host.waitForNewConnection(Timeout))
        qFatal("the host saw no connection");
    QTcpSocket *hostEnd = m_host.nextPendingConnection();
    // Moves ownership from the server to the session: the pointer is good until cleanup(), even
    // after the session closes.
    hostEnd->setParent(m_session.get());
    return hostEnd;
}

void TestClientSession::unfinishedLineWaitsForItsTilde()
{
    QTcpSocket *hostEnd = connectSession();
    send(hostEnd, "Ann Rolled 2d6 for a 7~Bob Rol");
    QTRY_COMPARE_WITH_TIMEOUT(m_display.log.size(), 1, Timeout);
    QCOMPARE(m_display.lastRoll, QStringLiteral("Ann Rolled 2d6 for a 7"));
    // Completes the kept "Bob Rol" and leaves "Carl Rol" unfinished for the reconnect below.
    send(hostEnd, "led 1d6 for a 3~Carl Rol");
    QTRY_COMPARE_WITH_TIMEOUT(m_display.log.size(), 2, Timeout);
    QCOMPARE(m_display.log.last(), QStringLiteral("Bob Rolled 1d6 for a 3"));
    QCOMPARE(m_display.lastRoll, QStringLiteral("Bob Rolled 1d6 for a 3"));

    // A new connection does not inherit the old one's unfinished line.
    m_session->close();
    hostEnd = connectSession();
    send(hostEnd, "Dee Rolled 1d4 for a 2~");
    QTRY_COMPARE_WITH_TIMEOUT(m_display.log.size(), 3, Timeout);
    // A kept remainder would show here as "Carl RolDee Rolled 1d4 for a 2".
    QCOMPARE(m_display.log.last(), QStringLiteral("Dee Rolled 1d4 for a 2"));
}

void TestClientSession::hostCloseIsToldBeforeTheModeHears()
{
    QTcpSocket *hostEnd = connectSession();
    QSignalSpy closedByHost(m_session.get(), &ClientSession::closedByHost);
    // Stays -1 if no box is shown; 0 means the box came before the signal, 1 after it.
    int heardBeforeTheBox = -1;
    m_boxes.onShow = [&](const RecordingMessageBoxes::Box &) {
        heardBeforeTheBox = int(closedByHost.size());
    };
    hostEnd->disconnectFromHost();
    QVERIFY(closedByHost.wait(Timeout));
    QCOMPARE(m_boxes.texts(), QStringList{QStringLiteral("Connection Closed!")});
    QCOMPARE(m_boxes.boxes.first().icon, MessageBoxes::Icon::None);
    QCOMPARE(m_boxes.boxes.first().title, QStringLiteral("Aleacast"));
    QCOMPARE(heardBeforeTheBox, 0);
    QCOMPARE(m_session->Winsock1().State(), qint16(SocketControl::sckClosed));
}

void TestClientSession::failedAttemptIsToldThenClosed()
{
    // Listening and closing again yields a port where nothing listens, so the attempt is refused.
    QTcpServer gone;
    QVERIFY(gone.listen(QHostAddress::LocalHost, 0));
    m_session->setRemotePort(gone.serverPort());
    gone.close();

    QSignalSpy failed(m_session.get(), &ClientSession::failed);
    int failedBeforeTheBox = -1;
    m_boxes.onShow = [&](const RecordingMessageBoxes::Box &) {
        failedBeforeTheBox = int(failed.size());
    };
    m_session->connectTo(QStringLiteral("127.0.0.1"));
    QVERIFY(failed.wait(Timeout));
    QCOMPARE(m_boxes.boxes.size(), 1);
    QVERIFY2(m_boxes.boxes.first().text.startsWith(QStringLiteral("Client Winsock Errored with: ")),
             qPrintable(m_boxes.boxes.first().text));
    // The prefix is 29 characters long, so some error text must follow it.
    QVERIFY(m_boxes.boxes.first().text.size() > 29);
    QCOMPARE(m_boxes.boxes.first().icon, MessageBoxes::Icon::None);
    QCOMPARE(failedBeforeTheBox, 0);
    QCOMPARE(m_session->Winsock1().State(), qint16(SocketControl::sckClosed));
}

void TestClientSession::failedSendIsReportedOncePerLostConnection()
{
    QTcpSocket *hostEnd = connectSession();
    // What a socket error leaves behind: the socket closed under a copy that still plays.
    m_session->close();
    // Two failed sends on one lost connection give a single box.
    m_session->send(QStringLiteral("Ann Rolled 2d6 for a 7~"));
    m_session->send(QStringLiteral("Ann Rolled 2d6 for a 8~"));
    QCOMPARE(m_boxes.boxes.size(), 1);
    QCOMPARE(m_boxes.boxes.first().icon, MessageBoxes::Icon::Exclamation);
    QVERIFY(m_boxes.boxes.first().text.startsWith(QStringLiteral("This roll was not sent")));

    hostEnd = connectSession();
    m_session->send(QStringLiteral("Ann Rolled 2d6 for a 9~"));
    QByteArray received;
    // The macro evaluates this repeatedly, so += gathers a roll that arrives in pieces. The exact
    // match also shows that the two unsent rolls are not delivered late.
    QTRY_COMPARE_WITH_TIMEOUT(received += hostEnd->readAll(), QByteArray("Ann Rolled 2d6 for a 9~"),
                              Timeout);
    QCOMPARE(m_boxes.boxes.size(), 1);
    m_session->close();
    m_session->send(QStringLiteral("Ann Rolled 2d6 for a 10~"));
    // The connection in between allowed a new report: one box per loss, two in all.
    QCOMPARE(m_boxes.boxes.size(), 2);
}

QTEST_GUILESS_MAIN(TestClientSession)
#include "TestClientSession.moc"
