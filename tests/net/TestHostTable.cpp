#include "app/AppState.h"
#include "net/session/HostTable.h"
#include "net/socket/SocketContext.h"
#include "net/socket/SocketControl.h"
#include "support/Browser.h"
#include "support/FakeRollPanel.h"
#include "support/RecordingMessageBoxes.h"
#include "support/ScriptedRandom.h"
#include "support/Sockets.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <memory>

// The host's side of a copy without any window, as the end of the program finds it.
class TestHostTable : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void endClosesThePlayersOnlyWhenAsked_data();
    void endClosesThePlayersOnlyWhenAsked();
    void browsersAreServedOnlyWhileTheHostListens_data();
    void browsersAreServedOnlyWhileTheHostListens();
    void webPortTakenWithdrawsTheTick_data();
    void webPortTakenWithdrawsTheTick();
    void tickWhileTheBoxIsUpStands();

private:
    // A page joined at the web table, its slot taken; null when it never is.
    [[nodiscard]] std::unique_ptr<Browser> joinedBrowser();

    AppState m_state;
    RecordingMessageBoxes m_boxes;
    FakeRollPanel m_display;
    ScriptedRandom m_random{{0.5f}};
    std::unique_ptr<SocketContext> m_socketContext;
    std::unique_ptr<HostTable> m_table;
};

Q_DECLARE_METATYPE(HostTable::Connections)

namespace {

// The two orders of a tick and Server Mode.
void addTickOrders()
{
    QTest::addColumn<bool>("tickedFirst");
    QTest::newRow("ticked in Server Mode") << false;
    QTest::newRow("ticked before Server Mode") << true;
}

} // namespace

void TestHostTable::init()
{
    m_state = AppState();
    m_boxes = RecordingMessageBoxes();
    m_table.reset();
    m_socketContext = std::make_unique<SocketContext>();
    m_table = std::make_unique<HostTable>(m_state, m_boxes, m_display, *m_socketContext, m_random);
    // Free ports, never the program's own.
    m_table->session().setListenPort(0);
    m_table->setWebPort(0);
}

std::unique_ptr<Browser> TestHostTable::joinedBrowser()
{
    const qsizetype taken = m_table->session().entries().size();
    auto browser = std::make_unique<Browser>(m_table->webTable().port());
    if (!browser->waitOpen())
        return nullptr;
    browser->hello(0);
    if (!QTest::qWaitFor([&] { return m_table->session().entries().size() > taken; }, Timeout))
        return nullptr;
    return browser;
}

void TestHostTable::endClosesThePlayersOnlyWhenAsked_data()
{
    QTest::addColumn<HostTable::Connections>("connections");
    QTest::addColumn<qint16>("playerState");
    QTest::newRow("closing the window")
            << HostTable::Connections::Close << qint16(SocketControl::sckClosed);
    QTest::newRow("Exit") << HostTable::Connections::Leave << qint16(SocketControl::sckConnected);
}

// With no port open on the router the end is over at once; only closing the window takes the
// TCP players' connections down one by one, and the listener goes with the process either way.
// Browsers are told the host is going either way: the web table stops.
void TestHostTable::endClosesThePlayersOnlyWhenAsked()
{
    QFETCH(HostTable::Connections, connections);
    QFETCH(qint16, playerState);
    m_table->startListening();
    QTcpSocket player;
    player.connectToHost(QHostAddress::LocalHost, quint16(m_table->session().listenPort()));
    QVERIFY(player.waitForConnected(Timeout));
    QTRY_COMPARE_WITH_TIMEOUT(m_table->session().entries().size(), 1, Timeout);
    QVERIFY(m_table->setWebPlayers(true));
    auto browser = joinedBrowser();
    QVERIFY(browser);
    QSignalSpy browserClosed(&browser->socket(), &QWebSocket::disconnected);

    QSignalSpy ended(m_table.get(), &HostTable::ended);
    m_table->end(connections);
    QCOMPARE(ended.size(), 1);
    QVERIFY(!m_table->isEnding());
    QCOMPARE(m_table->session().socket(1).State(), playerState);
    QVERIFY(m_table->session().isListening());
    QVERIFY(!m_table->isServingBrowsers());
    QVERIFY(browserClosed.wait(Timeout));
    QCOMPARE(browser->socket().closeCode(), QWebSocketProtocol::CloseCodeGoingAway);
    QCOMPARE(m_table->session().entries().at(1), QStringLiteral("2: CLOSED"));
    if (connections == HostTable::Connections::Close)
        QTRY_COMPARE_WITH_TIMEOUT(player.state(), QAbstractSocket::UnconnectedState, Timeout);
    QVERIFY(m_boxes.boxes.isEmpty());
}

void TestHostTable::browsersAreServedOnlyWhileTheHostListens_data()
{
    addTickOrders();
}

// The tick is a wish kept for the run; browsers are served while it stands and the host
// listens, and unticking ends every browser's connection.
void TestHostTable::browsersAreServedOnlyWhileTheHostListens()
{
    QFETCH(bool, tickedFirst);
    QSignalSpy changed(m_table.get(), &HostTable::webPlayersChanged);
    // A line carried while no page can come is kept for nobody.
    m_table->session().SendToAll(QStringLiteral("Host Rolled 1d6 for a 3~"));
    QCOMPARE(m_table->webTable().lines().latest(), 0);
    if (tickedFirst) {
        QVERIFY(m_table->setWebPlayers(true));
        QVERIFY(!m_table->isServingBrowsers());
        QVERIFY(!m_table->webTable().isListening());
    }
    m_table->startListening();
    if (!tickedFirst)
        QVERIFY(m_table->setWebPlayers(true));
    QVERIFY(m_table->webPlayers());
    QVERIFY(m_table->isServingBrowsers());
    // A tick that stands already changes nothing.
    QVERIFY(m_table->setWebPlayers(true));
    QCOMPARE(changed.size(), tickedFirst ? 2 : 1);
    m_table->session().SendToAll(QStringLiteral("Host Rolled 1d6 for a 4~"));
    QCOMPARE(m_table->webTable().lines().latest(), 1);
    // The router is asked for what is served: the web port beside the table's while browsers are.
    const auto tablePort = quint16(m_table->session().listenPort());
    QCOMPARE(m_table->portMapping().ports(),
             (QList<quint16>{tablePort, m_table->webTable().port()}));

    auto browser = joinedBrowser();
    QVERIFY(browser);
    QSignalSpy browserClosed(&browser->socket(), &QWebSocket::disconnected);
    QVERIFY(!m_table->setWebPlayers(false));
    QVERIFY(!m_table->webPlayers());
    QVERIFY(!m_table->isServingBrowsers());
    QVERIFY(browserClosed.wait(Timeout));
    QTRY_COMPARE(m_table->session().entries().at(0), QStringLiteral("1: CLOSED"));
    QCOMPARE(m_table->portMapping().ports(), QList<quint16>{tablePort});
    // The host goes on listening for its TCP players.
    QVERIFY(m_table->session().isListening());
    QVERIFY(m_boxes.boxes.isEmpty());
}

void TestHostTable::webPortTakenWithdrawsTheTick_data()
{
    addTickOrders();
}

// Another program on the web port: the user is told why in one box, the tick is withdrawn
// before the box shows, and Server Mode itself goes on.
void TestHostTable::webPortTakenWithdrawsTheTick()
{
    QFETCH(bool, tickedFirst);
    QTcpServer other;
    QVERIFY(other.listen(QHostAddress::Any, 0));
    m_table->setWebPort(other.serverPort());
    bool tickedWhileShown = true;
    m_boxes.onShow = [&](const RecordingMessageBoxes::Box &) {
        tickedWhileShown = m_table->webPlayers();
    };

    if (tickedFirst)
        QVERIFY(m_table->setWebPlayers(true));
    m_table->startListening();
    if (!tickedFirst)
        QVERIFY(!m_table->setWebPlayers(true));
    QVERIFY(!m_table->webPlayers());
    QVERIFY(!m_table->isServingBrowsers());
    QVERIFY(m_table->session().isListening());
    QCOMPARE(m_table->portMapping().ports(),
             QList<quint16>{quint16(m_table->session().listenPort())});
    QCOMPARE(m_boxes.boxes.size(), 1);
    QVERIFY(!tickedWhileShown);
    const QString text = m_boxes.boxes.first().text;
    QVERIFY2(text.contains(QString::number(other.serverPort())), qPrintable(text));
    QVERIFY2(text.contains(m_table->webTable().errorString()), qPrintable(text));

    // Once the port is free again, a new tick serves.
    other.close();
    QVERIFY(m_table->setWebPlayers(true));
    QVERIFY(m_table->isServingBrowsers());
    QCOMPARE(m_boxes.boxes.size(), 1);
}

// The box runs an event loop, where the user may tick again once the port is free: that tick
// stands when the first one's box is gone.
void TestHostTable::tickWhileTheBoxIsUpStands()
{
    auto other = std::make_unique<QTcpServer>();
    QVERIFY(other->listen(QHostAddress::Any, 0));
    m_table->setWebPort(other->serverPort());
    m_table->startListening();
    bool again = false;
    m_boxes.onShow = [&](const RecordingMessageBoxes::Box &) {
        if (!other)
            return;
        other.reset();
        again = m_table->setWebPlayers(true);
    };
    QVERIFY(m_table->setWebPlayers(true));
    QVERIFY(again);
    QVERIFY(m_table->webPlayers());
    QVERIFY(m_table->isServingBrowsers());
    QCOMPARE(m_boxes.boxes.size(), 1);
}

QTEST_GUILESS_MAIN(TestHostTable)
#include "TestHostTable.moc"
