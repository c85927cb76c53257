#include "app/AppState.h"
#include "net/session/HostTable.h"
#include "net/socket/SocketContext.h"
#include "net/socket/SocketControl.h"
#include "support/FakeRollPanel.h"
#include "support/RecordingMessageBoxes.h"
#include "support/Sockets.h"

#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>

// The host's side of a copy without any window, as the end of the program finds it.
class TestHostTable : public QObject
{
    Q_OBJECT

private slots:
    void endClosesThePlayersOnlyWhenAsked_data();
    void endClosesThePlayersOnlyWhenAsked();
};

Q_DECLARE_METATYPE(HostTable::Connections)

void TestHostTable::endClosesThePlayersOnlyWhenAsked_data()
{
    QTest::addColumn<HostTable::Connections>("connections");
    QTest::addColumn<qint16>("playerState");
    QTest::newRow("closing the window")
            << HostTable::Connections::Close << qint16(SocketControl::sckClosed);
    QTest::newRow("Exit") << HostTable::Connections::Leave << qint16(SocketControl::sckConnected);
}

// With no port open on the router the end is over at once; only closing the window takes the
// players' connections down one by one, and the listener goes with the process either way.
void TestHostTable::endClosesThePlayersOnlyWhenAsked()
{
    QFETCH(HostTable::Connections, connections);
    QFETCH(qint16, playerState);
    AppState state;
    RecordingMessageBoxes boxes;
    FakeRollPanel display;
    SocketContext socketContext;
    HostTable table(state, boxes, display, socketContext);
    table.session().setListenPort(0);
    table.session().startListening();
    QTcpSocket player;
    player.connectToHost(QHostAddress::LocalHost, quint16(table.session().listenPort()));
    QVERIFY(player.waitForConnected(Timeout));
    QTRY_COMPARE_WITH_TIMEOUT(table.session().entries().size(), 1, Timeout);

    QSignalSpy ended(&table, &HostTable::ended);
    table.end(connections);
    QCOMPARE(ended.size(), 1);
    QVERIFY(!table.isEnding());
    QCOMPARE(table.session().socket(1).State(), playerState);
    QVERIFY(table.session().isListening());
    if (connections == HostTable::Connections::Close)
        QTRY_COMPARE_WITH_TIMEOUT(player.state(), QAbstractSocket::UnconnectedState, Timeout);
    QVERIFY(boxes.boxes.isEmpty());
}

QTEST_GUILESS_MAIN(TestHostTable)
#include "TestHostTable.moc"
