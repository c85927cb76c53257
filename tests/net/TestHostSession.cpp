#include "app/AppState.h"
#include "messages/Module1.h"
#include "net/session/HostSession.h"
#include "net/socket/OpenFileLimit.h"
#include "net/socket/SocketContext.h"
#include "net/socket/SocketControl.h"
#include "net/socket/WireText.h"
#include "support/FakeRollPanel.h"
#include "support/RecordingMessageBoxes.h"
#include "support/Sockets.h"

#include <QHash>
#include <QProcess>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

enum class Leaving { Reset, Close, HalfClose, Killed };
Q_DECLARE_METATYPE(Leaving)

class TestHostSession : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void firstPlayerIsListedAsIncoming();
    void firstLineNamesTheSlot_data();
    void firstLineNamesTheSlot();
    void playersOfOneNameKeepTheirOwnSlots();
    void lineLengthEdges_data();
    void lineLengthEdges();
    void everyByteIsRelayedAndShownAlike_data();
    void everyByteIsRelayedAndShownAlike();
    void firstClosedSlotIsReused();
    void lineGoesToEveryOtherConnectedPlayer();
    void unfinishedLineWaitsForItsTilde();
    void lineSentByteByByteArrivesOnce();
    void sendToAllPassesClosedSlotsSilently();
    void burstFromManyPlayersLosesNothing();
    void stalledPlayerIsDroppedAndNeverReused();
    void recipientLeavesMidRelay_data();
    void recipientLeavesMidRelay();
    void closingDeliversWhatWasSent();
    void requestBeyondLastSlotIsRefused();
    void tableAtTheSlotBoundRelays();
    void errorsShowOneBoxAtATime();
    void failedAcceptKeepsTheListInStep();
    void relayLeavesBeforeTheDisplayWork();
    void lineDuringANestedWaitIsRelayed();
    void lastLineBeforeLeavingComesBeforeTheClose();
    void slowReaderGetsEveryLineInOrder();
    void putOffArrivalsAreSentTogether();
    void playerNamedClosedKeepsItsSlot();

private:
    QTcpSocket *connectPlayer();
    // A player who reads through the system alone, so nothing of the event loop takes his
    // bytes; -1 when he could not connect. A receive buffer of 0 leaves the system's.
    [[nodiscard]] int connectRawPlayer(int receiveBuffer = 0) const;
    // A host of its own that shows on the given display, listening on m_port.
    [[nodiscard]] std::unique_ptr<HostSession> hostShowingOn(RollDisplay &display,
                                                             SocketContext &context);
    // Waits until the host lists that many slots; false, saying how many it lists, when it
    // never does, for the test to QVERIFY before it reads them.
    [[nodiscard]] bool waitForEntries(int count);
    [[nodiscard]] QByteArray &received(QTcpSocket *player) { return m_received[player]; }

    AppState m_state;
    RecordingMessageBoxes m_boxes;
    FakeRollPanel m_display;
    std::unique_ptr<SocketContext> m_socketContext;
    std::unique_ptr<HostSession> m_host;
    quint16 m_port = 0;
    QList<QTcpSocket *> m_players;
    QHash<QTcpSocket *, QByteArray> m_received;
};

namespace {

QString entryFor(int index, quint16 hostPort, QTcpSocket *player, const QString &tail)
{
    return QStringLiteral("%1: [%2,%3] %4")
            .arg(index)
            .arg(hostPort)
            .arg(player->localPort())
            .arg(tail);
}

// Bytes as written, NULs included.
template <qsizetype N>
QByteArray raw(const char (&text)[N])
{
    return QByteArray(text, N - 1);
}

} // namespace

void TestHostSession::initTestCase()
{
    // A thousand players and their host's ends of the connections.
    raiseOpenFileLimit();
}

void TestHostSession::init()
{
    m_state = AppState();
    m_boxes = RecordingMessageBoxes();
    m_display = FakeRollPanel();
    m_socketContext = std::make_unique<SocketContext>();
    m_host = std::make_unique<HostSession>(m_state, m_boxes, m_display, *m_socketContext);
    m_host->setListenPort(0);
    m_host->startListening();
    m_port = quint16(m_host->socket(0).LocalPort());
    QVERIFY(m_port != 0);
}

void TestHostSession::cleanup()
{
    qDeleteAll(m_players);
    m_players.clear();
    m_received.clear();
    m_host.reset();
}

QTcpSocket *TestHostSession::connectPlayer()
{
    auto *player = new QTcpSocket;
    m_players.append(player);
    connect(player, &QTcpSocket::readyRead, this,
            [this, player] { m_received[player] += player->readAll(); });
    player->connectToHost(QHostAddress::LocalHost, m_port);
    if (!player->waitForConnected(Timeout))
        qWarning("player could not connect");
    return player;
}

int TestHostSession::connectRawPlayer(int receiveBuffer) const
{
    const int player = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (receiveBuffer > 0)
        ::setsockopt(player, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(m_port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(player, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0)
        return player;
    ::close(player);
    return -1;
}

std::unique_ptr<HostSession> TestHostSession::hostShowingOn(RollDisplay &display,
                                                            SocketContext &context)
{
    auto host = std::make_unique<HostSession>(m_state, m_boxes, display, context);
    host->setListenPort(0);
    host->startListening();
    m_port = quint16(host->listenPort());
    return host;
}

bool TestHostSession::waitForEntries(int count)
{
    if (QTest::qWaitFor([&] { return m_host->entries().size() == count; }, Timeout))
        return true;
    qWarning("the host lists %lld slots, not %d", qlonglong(m_host->entries().size()), count);
    return false;
}

void TestHostSession::firstPlayerIsListedAsIncoming()
{
    QCOMPARE(m_host->connectionCountText(), QStringLiteral("Connections:"));
    QTcpSocket *player = connectPlayer();
    QVERIFY(waitForEntries(1));
    QCOMPARE(m_host->entries().first(), entryFor(1, m_port, player, "INCOMING!..."));
    QCOMPARE(m_state.SocketCount, qint16(1));
    QCOMPARE(m_host->connectionCountText(), QStringLiteral("Connections:  1"));
}

void TestHostSession::firstLineNamesTheSlot_data()
{
    QTest::addColumn<QByteArrayList>("pieces");
    QTest::addColumn<QByteArray>("relayed");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("nameAfterNextLine");

    const auto row = [&](const char *what, const QByteArrayList &pieces, const QString &name) {
        QTest::newRow(what) << pieces << pieces.join() << name << name;
    };
    row("roll line", {"Ann Rolled 2d6 for a 7~"}, "Ann");
    row("name split over two arrivals", {"An", "n Rolled 1d6 for a 3~"}, "Ann");
    row("no blank", {"Solo~"}, "Solo");
    row("tilde alone", {"~"}, "");
    row("leading blank", {" Rolled 1d6 for a 2~"}, "");
    row("only blanks", {"   ~"}, "");
    row("control bytes", {raw("A\x01\x1b[31m\tB\r\n\0C Rolled 1d4 for a 1~")},
        QString::fromLatin1(raw("A\x01\x1b[31m\tB\r\n\0C")));
    row("two lines in one arrival", {"Ann Rolled 2d6 for a 7~Bob Rolled 1d6 for a 1~"}, "Ann");
    // Too long to be a line: dropped whole, so the slot waits for a line that names it.
    QTest::newRow("40,000-character name")
            << QByteArrayList{QByteArray(40000, 'n') + " Rolled 1d6 for a 2~"} << QByteArray()
            << QStringLiteral("INCOMING!...") << QStringLiteral("Zed");
    QTest::newRow("unfinished first text")
            << QByteArrayList{"Ann Rolled 1d6"} << QByteArray() << QStringLiteral("INCOMING!...")
            << QStringLiteral("Ann");
}

void TestHostSession::firstLineNamesTheSlot()
{
    QFETCH(QByteArrayList, pieces);
    QFETCH(QByteArray, relayed);
    QFETCH(QString, name);
    QFETCH(QString, nameAfterNextLine);
    QTcpSocket *player = connectPlayer();
    QTcpSocket *other = connectPlayer();
    QVERIFY(waitForEntries(2));
    for (const QByteArray &piece : pieces) {
        send(player, piece);
        QCoreApplication::processEvents();
    }
    QTRY_COMPARE_WITH_TIMEOUT(received(other), relayed, Timeout);
    QCOMPARE(m_host->entries().first(), entryFor(1, m_port, player, name));

    // Later lines keep flowing, and only a slot still waiting for its name takes one. They
    // come after the first text on the same stream, so the host has read that text by then.
    send(player, "Zed Rolled 1d4 for a 1~");
    const QByteArray whole = pieces.join();
    const QByteArray rest = relayed.isEmpty() && !whole.endsWith('~') ? whole : QByteArray();
    QTRY_COMPARE_WITH_TIMEOUT(received(other), relayed + rest + "Zed Rolled 1d4 for a 1~", Timeout);
    QCOMPARE(m_host->entries().first(), entryFor(1, m_port, player, nameAfterNextLine));
    QVERIFY(m_boxes.boxes.isEmpty());
}

void TestHostSession::playersOfOneNameKeepTheirOwnSlots()
{
    QTcpSocket *first = connectPlayer();
    QTcpSocket *second = connectPlayer();
    QTcpSocket *viewer = connectPlayer();
    QVERIFY(waitForEntries(3));
    send(first, "Ann Rolled 1d6 for a 1~");
    QTRY_COMPARE_WITH_TIMEOUT(received(viewer), QByteArray("Ann Rolled 1d6 for a 1~"), Timeout);
    send(second, "Ann Rolled 1d6 for a 2~");
    QTRY_COMPARE_WITH_TIMEOUT(received(viewer),
                              QByteArray("Ann Rolled 1d6 for a 1~Ann Rolled 1d6 for a 2~"),
                              Timeout);
    QCOMPARE(m_host->entries().at(0), entryFor(1, m_port, first, "Ann"));
    QCOMPARE(m_host->entries().at(1), entryFor(2, m_port, second, "Ann"));
    QCOMPARE(received(first), QByteArray("Ann Rolled 1d6 for a 2~"));
    QCOMPARE(received(second), QByteArray("Ann Rolled 1d6 for a 1~"));

    // One of them leaving closes only its own slot.
    first->disconnectFromHost();
    QTRY_COMPARE_WITH_TIMEOUT(m_host->entries().at(0), QStringLiteral("1: CLOSED"), Timeout);
    send(second, "Ann Rolled 1d6 for a 3~");
    QTRY_VERIFY_WITH_TIMEOUT(received(viewer).endsWith("Ann Rolled 1d6 for a 3~"), Timeout);
    QCOMPARE(m_host->entries().at(1), entryFor(2, m_port, second, "Ann"));
}

void TestHostSession::lineLengthEdges_data()
{
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<bool>("isShown");

    const auto line = [](qsizetype length) { return QByteArray(length, 'x') + '~'; };
    QTest::newRow("0 characters") << line(0) << true;
    QTest::newRow("1 character") << line(1) << true;
    QTest::newRow("32,767 characters") << line(32767) << true;
    QTest::newRow("32,768 characters") << line(32768) << false;
    QTest::newRow("65,536 characters") << line(65536) << false;
    QTest::newRow("1,000,000 characters") << line(1'000'000) << false;
    QTest::newRow("70,000 bytes, then the tilde alone") << QByteArray(70000, 'x') << false;
}

// Lines up to the limit are shown and relayed whole; longer ones are dropped whole, however
// the network splits them; either way the next line comes through intact.
void TestHostSession::lineLengthEdges()
{
    QFETCH(QByteArray, sent);
    QFETCH(bool, isShown);
    QTcpSocket *sender = connectPlayer();
    QTcpSocket *viewer = connectPlayer();
    QVERIFY(waitForEntries(2));
    send(sender, sent);
    if (!sent.endsWith('~')) {
        // Let the host take in what has come, with no end in sight, before the end comes.
        QTRY_COMPARE_WITH_TIMEOUT(sender->bytesToWrite(), qint64(0), Timeout);
        QCoreApplication::processEvents();
        send(sender, "~");
    }
    const QByteArray next = "Ned Rolled 1d6 for a 4~";
    send(sender, next);
    const QByteArray relayed = isShown ? sent + next : next;
    QTRY_COMPARE_WITH_TIMEOUT(received(viewer).size(), relayed.size(), Timeout);
    QCOMPARE(received(viewer), relayed);
    const QStringList shown = isShown
            ? QStringList{QString::fromLatin1(sent.chopped(1)), "Ned Rolled 1d6 for a 4"}
            : QStringList{"Ned Rolled 1d6 for a 4"};
    QCOMPARE(m_display.log, shown);
    QCOMPARE(m_display.result, QStringLiteral("4"));
    QVERIFY(m_boxes.boxes.isEmpty());
}

void TestHostSession::everyByteIsRelayedAndShownAlike_data()
{
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<qsizetype>("pieceSize"); // 0: in one write

    QByteArray everyByte = "Ann Rolled 1d6 for a 3 : ";
    for (int byte = 0; byte < 256; ++byte) {
        if (byte != '~')
            everyByte += char(byte);
    }
    everyByte += '~';
    QByteArray loneHighBytes;
    for (int byte = 0x80; byte <= 0xFF; ++byte)
        loneHighBytes += QByteArray(1, char(byte)) + '~';
    const QByteArray nul = raw("N\0ll Rolled 1d6 for a 5 : before\0after~");
    const QByteArray crlf = "Cy Rolled 2d6 for a 8 : one\r\ntwo\rthree\nfour~";

    for (qsizetype pieceSize : {0, 1, 7}) {
        const QByteArray split =
                pieceSize == 0 ? "one write" : QByteArray::number(pieceSize) + "-byte writes";
        QTest::addRow("every byte but the tilde, %s", split.constData()) << everyByte << pieceSize;
        QTest::addRow("NUL in the name and comment, %s", split.constData()) << nul << pieceSize;
        QTest::addRow("CR and LF, %s", split.constData()) << crlf << pieceSize;
        QTest::addRow("lone bytes 0x80 to 0xFF, %s", split.constData())
                << loneHighBytes << pieceSize;
    }
}

// Whatever the bytes and however they are split, the viewer gets them unchanged and the host
// shows what reading the whole text at once shows, NUL and all.
void TestHostSession::everyByteIsRelayedAndShownAlike()
{
    QFETCH(QByteArray, sent);
    QFETCH(qsizetype, pieceSize);
    QTcpSocket *sender = connectPlayer();
    QTcpSocket *viewer = connectPlayer();
    QVERIFY(waitForEntries(2));
    const qsizetype step = pieceSize > 0 ? pieceSize : sent.size();
    for (qsizetype pos = 0; pos < sent.size(); pos += step) {
        send(sender, sent.mid(pos, step));
        QCoreApplication::processEvents();
    }
    QTRY_COMPARE_WITH_TIMEOUT(received(viewer).size(), sent.size(), Timeout);
    QCOMPARE(received(viewer), sent);

    FakeRollPanel wholeText;
    ShowReceivedText(decodeWireText(sent), wholeText);
    QCOMPARE(m_display.log, wholeText.log);
    QCOMPARE(m_display.dieTypeCaption, wholeText.dieTypeCaption);
    QCOMPARE(m_display.result, wholeText.result);
    QCOMPARE(m_display.lastComment, wholeText.lastComment);
    QCOMPARE(m_display.lastRoll, wholeText.lastRoll);
    // Nothing shown is cut at a NUL, and every byte comes back from what is shown.
    QByteArray shown;
    for (const QString &entry : std::as_const(m_display.log))
        shown += encodeWireText(entry) + '~';
    QCOMPARE(shown, sent);
    QVERIFY(m_boxes.boxes.isEmpty());
}

void TestHostSession::firstClosedSlotIsReused()
{
    QList<QTcpSocket *> players;
    for (int i = 0; i < 4; ++i)
        players.append(connectPlayer());
    QVERIFY(waitForEntries(4));
    players[3]->disconnectFromHost();
    players[1]->disconnectFromHost();
    QTRY_COMPARE_WITH_TIMEOUT(m_host->entries().at(1), QStringLiteral("2: CLOSED"), Timeout);
    QTRY_COMPARE_WITH_TIMEOUT(m_host->entries().at(3), QStringLiteral("4: CLOSED"), Timeout);

    QTcpSocket *next = connectPlayer();
    QTRY_COMPARE_WITH_TIMEOUT(m_host->entries().at(1), entryFor(2, m_port, next, "INCOMING!..."),
                              Timeout);
    QCOMPARE(m_host->entries().at(3), QStringLiteral("4: CLOSED"));
    QCOMPARE(m_state.SocketCount, qint16(4));
    QCOMPARE(m_host->connectionCountText(), QStringLiteral("Connections:  4"));

    // The reused slot is a working connection.
    send(next, "New Rolled 1d6 for a 6~");
    QTRY_COMPARE_WITH_TIMEOUT(received(players[0]), QByteArray("New Rolled 1d6 for a 6~"), Timeout);
}

void TestHostSession::lineGoesToEveryOtherConnectedPlayer()
{
    QList<QTcpSocket *> players;
    for (int i = 0; i < 5; ++i)
        players.append(connectPlayer());
    QVERIFY(waitForEntries(5));
    players[4]->disconnectFromHost();
    QTRY_COMPARE_WITH_TIMEOUT(m_host->entries().at(4), QStringLiteral("5: CLOSED"), Timeout);

    const QByteArray line = "Cy Rolled 1d20 for a 13 : for the door~";
    send(players[2], line);
    for (int i : {0, 1, 3})
        QTRY_COMPARE_WITH_TIMEOUT(received(players[i]), line, Timeout);
    QCOMPARE(received(players[2]), QByteArray());
    QCOMPARE(m_display.log, QStringList{"Cy Rolled 1d20 for a 13 : for the door"});
    QCOMPARE(m_display.result, QStringLiteral(" 13 "));
    QCOMPARE(m_display.lastComment, QStringLiteral("for the door"));
    QVERIFY(m_boxes.boxes.isEmpty());
}

void TestHostSession::unfinishedLineWaitsForItsTilde()
{
    QTcpSocket *ann = connectPlayer();
    QTcpSocket *viewer = connectPlayer();
    QTcpSocket *bob = connectPlayer();
    QVERIFY(waitForEntries(3));

    // One write, so the host reads the whole line and the unfinished one together.
    send(ann, "Ann Rolled 1d6 for a 1~Ann Rolled 2d6");
    QTRY_COMPARE_WITH_TIMEOUT(received(viewer), QByteArray("Ann Rolled 1d6 for a 1~"), Timeout);
    send(bob, "Bob Rolled 1d4 for a 2~");
    QTRY_COMPARE_WITH_TIMEOUT(received(viewer),
                              QByteArray("Ann Rolled 1d6 for a 1~Bob Rolled 1d4 for a 2~"),
                              Timeout);
    QCOMPARE(m_display.log.size(), 2);

    send(ann, " for a 7~");
    QTRY_COMPARE_WITH_TIMEOUT(
            received(viewer),
            QByteArray("Ann Rolled 1d6 for a 1~Bob Rolled 1d4 for a 2~Ann Rolled 2d6 for a 7~"),
            Timeout);
    QCOMPARE(received(bob), QByteArray("Ann Rolled 1d6 for a 1~Ann Rolled 2d6 for a 7~"));
    QCOMPARE(m_display.log.last(), QStringLiteral("Ann Rolled 2d6 for a 7"));
    QCOMPARE(m_display.log.size(), 3);
}

void TestHostSession::lineSentByteByByteArrivesOnce()
{
    QTcpSocket *sender = connectPlayer();
    QTcpSocket *viewer = connectPlayer();
    QVERIFY(waitForEntries(2));
    const QByteArray line = "Dee Rolled HitLoc. Ctr for a 7 : <Center Torso> ~";
    for (char byte : line) {
        send(sender, QByteArray(1, byte));
        QCoreApplication::processEvents();
    }
    QTRY_COMPARE_WITH_TIMEOUT(received(viewer), line, Timeout);
    QCOMPARE(m_display.log, QStringList{QString::fromLatin1(line.chopped(1))});
    QCOMPARE(m_display.lastComment, QStringLiteral("<Center Torso> "));
}

void TestHostSession::sendToAllPassesClosedSlotsSilently()
{
    m_host->SendToAll(QStringLiteral("Server Rolled 1d6 for a 1~"));
    QVERIFY(m_boxes.boxes.isEmpty());

    QTcpSocket *stays = connectPlayer();
    QTcpSocket *leaves = connectPlayer();
    QVERIFY(waitForEntries(2));
    leaves->disconnectFromHost();
    QTRY_COMPARE_WITH_TIMEOUT(m_host->entries().at(1), QStringLiteral("2: CLOSED"), Timeout);
    m_host->SendToAll(QStringLiteral("Server Rolled 1d6 for a 2~"));
    QTRY_COMPARE_WITH_TIMEOUT(received(stays), QByteArray("Server Rolled 1d6 for a 2~"), Timeout);
    QCOMPARE(received(leaves), QByteArray());
    QVERIFY(m_boxes.boxes.isEmpty());
}

// Every player sends lines of random sizes in random pieces at once. Each receiver must get
// every other player's lines whole, once, each sender's in order, and all receivers the same
// order.
void TestHostSession::burstFromManyPlayersLosesNothing()
{
    constexpr int Players = 8;
    constexpr int Lines = 500;
    QRandomGenerator random(1812);
    QList<QTcpSocket *> players;
    for (int i = 0; i < Players; ++i)
        players.append(connectPlayer());
    QVERIFY(waitForEntries(Players));

    QList<QByteArray> streams(Players);
    for (int p = 0; p < Players; ++p) {
        for (int n = 0; n < Lines; ++n) {
            const QByteArray filler(random.bounded(1, 300), 'a' + char(p));
            streams[p] += "P" + QByteArray::number(p) + " Rolled 1d6 for a " + QByteArray::number(n)
                    + " : " + filler + "~";
        }
    }
    QList<qsizetype> sent(Players, 0);
    bool pending = true;
    while (pending) {
        pending = false;
        for (int p = 0; p < Players; ++p) {
            const qsizetype piece =
                    qMin<qsizetype>(random.bounded(1, 4000), streams[p].size() - sent[p]);
            if (piece > 0) {
                send(players[p], streams[p].mid(sent[p], piece));
                sent[p] += piece;
                pending = true;
            }
        }
        QCoreApplication::processEvents();
    }

    for (int p = 0; p < Players; ++p) {
        qsizetype expected = 0;
        for (int q = 0; q < Players; ++q)
            expected += q == p ? 0 : streams[q].size();
        QTRY_COMPARE_WITH_TIMEOUT(received(players[p]).size(), expected, Timeout);
    }
    QCOMPARE(m_display.log.size(), Players * Lines);

    QList<QByteArrayList> orders(Players);
    for (int p = 0; p < Players; ++p) {
        QByteArrayList lines = received(players[p]).split('~');
        QCOMPARE(lines.takeLast(), QByteArray());
        QList<int> next(Players, 0);
        for (const QByteArray &line : lines) {
            const int from = line.at(1) - '0';
            QVERIFY2(from != p, "a player got its own line back");
            QVERIFY2(line.startsWith("P" + QByteArray::number(from) + " Rolled 1d6 for a "
                                     + QByteArray::number(next[from]) + " : "),
                     line.left(60).constData());
            ++next[from];
        }
        orders[p] = lines;
    }
    // Lines from players other than 0 and 1 reach both in the same order.
    const auto others = [](QByteArrayList lines) {
        lines.removeIf(
                [](const QByteArray &line) { return line.at(1) == '0' || line.at(1) == '1'; });
        return lines;
    };
    QCOMPARE(others(orders[0]), others(orders[1]));
    QVERIFY(m_boxes.boxes.isEmpty());
}

void TestHostSession::stalledPlayerIsDroppedAndNeverReused()
{
    QTcpSocket *stalled = connectPlayer();
    // Holds back what the system delivers, so the host's queue for it grows.
    stalled->setReadBufferSize(1);
    QList<QTcpSocket *> readers{connectPlayer(), connectPlayer(), connectPlayer()};
    QVERIFY(waitForEntries(4));

    const QString line =
            QStringLiteral("Server Rolled 1d6 for a 4 : ") + QString(1000, u'x') + u'~';
    qsizetype total = 0;
    for (int n = 0; n < 3000 * 3 && m_boxes.boxes.isEmpty(); ++n) {
        m_host->SendToAll(line);
        total += line.size();
        QCoreApplication::processEvents();
    }
    QTRY_COMPARE_WITH_TIMEOUT(m_boxes.boxes.size(), 1, Timeout);
    QVERIFY(m_boxes.boxes.first().text.startsWith(QStringLiteral("Socket 1 Errored with: ")));
    QCOMPARE(m_host->socket(1).State(), qint16(SocketControl::sckClosed));
    // Reset, not closed: a close would wait in the system behind the megabytes the player never
    // read, for as long as the player acknowledges.
    QTRY_VERIFY_WITH_TIMEOUT(
            [fd = int(stalled->socketDescriptor())] {
                tcp_info info{};
                socklen_t size = sizeof info;
                return ::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) == 0
                        && info.tcpi_state == TCP_CLOSE;
            }(),
            Timeout);
    for (int n = 0; n < 100; ++n) {
        m_host->SendToAll(line);
        total += line.size();
    }
    for (QTcpSocket *reader : readers)
        QTRY_COMPARE_WITH_TIMEOUT(received(reader).size(), total, Timeout);

    // The failed slot keeps its entry and is never handed out again.
    QVERIFY(m_host->entries().first().contains(QStringLiteral("INCOMING")));
    connectPlayer();
    QVERIFY(waitForEntries(5));
    QCOMPARE(m_boxes.boxes.size(), 1);
}

void TestHostSession::recipientLeavesMidRelay_data()
{
    QTest::addColumn<Leaving>("how");
    QTest::newRow("reset") << Leaving::Reset;
    QTest::newRow("normal close") << Leaving::Close;
    QTest::newRow("half-close") << Leaving::HalfClose;
    QTest::newRow("killed") << Leaving::Killed;
}

// A recipient goes in the middle of a 2 MiB relay: the host lives on, the others get every
// byte, and the next player is served.
void TestHostSession::recipientLeavesMidRelay()
{
    QFETCH(Leaving, how);
    QTcpSocket *sender = connectPlayer();
    QTcpSocket *quitter = nullptr;
    QProcess killed;
    if (how == Leaving::Killed) {
        // A player in a process of its own, which reads a little, then stops until killed.
        killed.start(QStringLiteral("bash"),
                     {QStringLiteral("-c"),
                      QStringLiteral("exec 3<>/dev/tcp/127.0.0.1/%1 && head -c 100000 <&3 "
                                     ">/dev/null && echo read && exec sleep 600")
                              .arg(m_port)});
    } else {
        quitter = connectPlayer();
    }
    QVERIFY(waitForEntries(2));
    QTcpSocket *viewer = connectPlayer();
    QVERIFY(waitForEntries(3));

    QByteArray payload;
    for (int n = 0; payload.size() < 2 * 1024 * 1024; ++n)
        payload += "Sam Rolled 1d6 for a " + QByteArray::number(n) + " : " + QByteArray(30000, 'z')
                + "~";
    send(sender, payload);
    switch (how) {
    case Leaving::Killed: {
        // QTRY evaluates its condition once more at the end, so the output is gathered here.
        QByteArray output;
        QTRY_VERIFY_WITH_TIMEOUT((output += killed.readAllStandardOutput()).contains("read"),
                                 Timeout);
        killed.kill();
        QVERIFY(killed.waitForFinished(Timeout));
        break;
    }
    case Leaving::Reset:
    case Leaving::Close:
    case Leaving::HalfClose:
        QTRY_VERIFY_WITH_TIMEOUT(received(quitter).size() > 100000, Timeout);
        if (how == Leaving::Reset)
            quitter->abort();
        else if (how == Leaving::Close)
            quitter->disconnectFromHost();
        else
            ::shutdown(int(quitter->socketDescriptor()), SHUT_WR);
        break;
    }
    QTRY_COMPARE_WITH_TIMEOUT(received(viewer).size(), payload.size(), Timeout);
    QCOMPARE(received(viewer), payload);
    QTRY_COMPARE_WITH_TIMEOUT(m_host->socket(2).State(), qint16(SocketControl::sckClosed), Timeout);
    QTRY_COMPARE_WITH_TIMEOUT(m_host->entries().at(1), QStringLiteral("2: CLOSED"), Timeout);

    QTcpSocket *next = connectPlayer();
    QTRY_COMPARE_WITH_TIMEOUT(m_host->entries().at(1), entryFor(2, m_port, next, "INCOMING!..."),
                              Timeout);
    send(next, "Nia Rolled 1d8 for a 8~");
    QTRY_VERIFY_WITH_TIMEOUT(received(viewer).endsWith("Nia Rolled 1d8 for a 8~"), Timeout);
    QVERIFY(m_boxes.boxes.isEmpty());
}

void TestHostSession::closingDeliversWhatWasSent()
{
    QTcpSocket *player = connectPlayer();
    QVERIFY(waitForEntries(1));
    QSignalSpy closed(player, &QTcpSocket::disconnected);
    m_host->SendToAll(QStringLiteral("Server Rolled 1d6 for a 5~"));
    m_host->closeConnections();
    QVERIFY(closed.wait(Timeout));
    QCOMPARE(received(player), QByteArray("Server Rolled 1d6 for a 5~"));
}

void TestHostSession::requestBeyondLastSlotIsRefused()
{
    m_host->setSlotLimit(2);
    QTcpSocket *first = connectPlayer();
    QTcpSocket *second = connectPlayer();
    QVERIFY(waitForEntries(2));

    QTcpSocket *refused = connectPlayer();
    QSignalSpy ended(refused, &QTcpSocket::disconnected);
    QVERIFY(ended.wait(Timeout));
    QCOMPARE(m_host->entries().size(), 2);
    QCOMPARE(m_state.SocketCount, qint16(2));
    QVERIFY(m_boxes.boxes.isEmpty());

    // A slot that frees up serves the next player, and the table goes on.
    first->disconnectFromHost();
    QTRY_COMPARE_WITH_TIMEOUT(m_host->entries().first(), QStringLiteral("1: CLOSED"), Timeout);
    QTcpSocket *next = connectPlayer();
    QTRY_COMPARE_WITH_TIMEOUT(m_host->entries().first(), entryFor(1, m_port, next, "INCOMING!..."),
                              Timeout);
    send(next, "Nia Rolled 1d8 for a 8~");
    QTRY_COMPARE_WITH_TIMEOUT(received(second), QByteArray("Nia Rolled 1d8 for a 8~"), Timeout);
}

void TestHostSession::tableAtTheSlotBoundRelays()
{
    // Every element but the last two is taken by a player who failed, so it is never reused.
    constexpr int Bound = HostSession::MaxSocketCount;
    m_host->appendFailedSlots(qint16(Bound - 2));
    QTcpSocket *ann = connectPlayer();
    QTcpSocket *bob = connectPlayer();
    QVERIFY(waitForEntries(Bound));
    QCOMPARE(m_state.SocketCount, qint16(Bound));
    QCOMPARE(m_host->connectionCountText(), QStringLiteral("Connections:  32767"));
    QCOMPARE(m_host->entries().last(), entryFor(Bound, m_port, bob, "INCOMING!..."));

    // The relay and SendToAll walk every element up to the last one and end there.
    send(ann, "Ann Rolled 2d6 for a 7~");
    QTRY_COMPARE_WITH_TIMEOUT(received(bob), QByteArray("Ann Rolled 2d6 for a 7~"), Timeout);
    m_host->SendToAll(QStringLiteral("Server Rolled 1d4 for a 2~"));
    QTRY_COMPARE_WITH_TIMEOUT(received(ann), QByteArray("Server Rolled 1d4 for a 2~"), Timeout);
    QTRY_COMPARE_WITH_TIMEOUT(received(bob),
                              QByteArray("Ann Rolled 2d6 for a 7~Server Rolled 1d4 for a 2~"),
                              Timeout);
    QCOMPARE(m_host->entries().at(Bound - 2), entryFor(Bound - 1, m_port, ann, "Ann"));
    QVERIFY(m_boxes.boxes.isEmpty());

    // No index is left for a third player.
    QTcpSocket *refused = connectPlayer();
    QSignalSpy ended(refused, &QTcpSocket::disconnected);
    QVERIFY(ended.wait(Timeout));
    QCOMPARE(m_state.SocketCount, qint16(Bound));
}

void TestHostSession::errorsShowOneBoxAtATime()
{
    constexpr int Players = 1000;
    for (int n = 0; n < Players; ++n)
        connectPlayer();
    QVERIFY(waitForEntries(Players));

    // Every player's socket fails in the same pass, as when a crowd stops reading at once.
    int raised = 0;
    for (int k = 1; k <= Players; ++k) {
        SocketControl *element = &m_host->socket(k);
        QMetaObject::invokeMethod(
                element,
                [element, k, &raised] {
                    ++raised;
                    emit element->Error(QStringLiteral("failure %1").arg(k));
                },
                Qt::QueuedConnection);
    }
    QStringList closedBeforeShown;
    m_boxes.onShow = [&](const RecordingMessageBoxes::Box &box) {
        for (const QString &line : box.text.split(u'\n')) {
            const int k = line.section(u' ', 1, 1).toInt();
            if (k > 0 && m_host->socket(k).State() == SocketControl::sckClosed)
                closedBeforeShown.append(line);
        }
    };
    m_boxes.closeWhen = [&] { return raised == Players; };
    QTRY_COMPARE_WITH_TIMEOUT(raised, Players, Timeout);
    QTRY_COMPARE_WITH_TIMEOUT(m_boxes.open, 0, Timeout);

    QCOMPARE(m_boxes.mostOpen, 1);
    QVERIFY(m_boxes.boxes.size() <= 2);
    QStringList expected;
    for (int k = 1; k <= Players; ++k)
        expected.append(QStringLiteral("Socket %1 Errored with: failure %1").arg(k));
    QStringList shown = m_boxes.texts().join(u'\n').split(u'\n');
    QCOMPARE(shown, expected);
    QCOMPARE(closedBeforeShown, expected);
    for (QTcpSocket *player : std::as_const(m_players))
        QTRY_COMPARE_WITH_TIMEOUT(player->state(), QAbstractSocket::UnconnectedState, Timeout);
}

void TestHostSession::failedAcceptKeepsTheListInStep()
{
    QTcpSocket *ann = nullptr;
    QTcpSocket *bob = connectPlayer();
    QVERIFY(waitForEntries(1));
    // While the failure's box is up, Ann joins and rolls.
    m_boxes.onShow = [&](const RecordingMessageBoxes::Box &) {
        ann = connectPlayer();
        send(ann, "Ann Rolled 2d6 for a 7~");
    };
    m_boxes.closeWhen = [&] { return received(bob) == "Ann Rolled 2d6 for a 7~"; };
    // A request whose connection cannot be taken over.
    emit m_host->socket(0).ConnectionRequest(-1);

    QCOMPARE(m_boxes.boxes.size(), 1);
    QVERIFY(m_boxes.boxes.first().text.startsWith(QStringLiteral("Socket 2 Errored with: ")));
    QCOMPARE(received(bob), QByteArray("Ann Rolled 2d6 for a 7~"));
    QCOMPARE(m_display.log, QStringList{"Ann Rolled 2d6 for a 7"});
    const QStringList &entries = m_host->entries();
    QCOMPARE(entries.size(), m_state.SocketCount);
    for (int e = 1; e <= entries.size(); ++e)
        QVERIFY2(entries.at(e - 1).startsWith(QStringLiteral("%1:").arg(e)),
                 qPrintable(entries.at(e - 1)));
    // The failed slot is closed, so Ann took it over.
    QCOMPARE(entries.last(), entryFor(2, m_port, ann, "Ann"));
}

// A window lays its list out again on a zero timer after rows come in, and paints after that.
class DisplayWorkProbe : public FakeRollPanel
{
public:
    void appendLogEntries(const QStringList &entries, LogSelection selection) override
    {
        FakeRollPanel::appendLogEntries(entries, selection);
        QTimer::singleShot(0, [this] { displayWork(); });
    }

    std::function<void()> displayWork;
};

void TestHostSession::relayLeavesBeforeTheDisplayWork()
{
    DisplayWorkProbe display;
    const std::unique_ptr<HostSession> host = hostShowingOn(display, *m_socketContext);
    QTcpSocket *ann = connectPlayer();
    const int bob = connectRawPlayer();
    QVERIFY(bob >= 0);
    QTRY_COMPARE_WITH_TIMEOUT(host->entries().size(), 2, Timeout);

    // What Bob's system holds for him when the host's display work runs.
    QList<qsizetype> waitingForBob;
    display.displayWork = [&] {
        char byte;
        waitingForBob.append(::recv(bob, &byte, 1, MSG_PEEK | MSG_DONTWAIT));
    };
    send(ann, "Ann Rolled 2d6 for a 7~");
    QTRY_COMPARE_WITH_TIMEOUT(waitingForBob.size(), 1, Timeout);
    QCOMPARE(waitingForBob.first(), 1);
    QByteArray line(64, '\0');
    line.truncate(::recv(bob, line.data(), line.size(), MSG_DONTWAIT));
    QCOMPARE(line, QByteArray("Ann Rolled 2d6 for a 7~"));
    QCOMPARE(display.log, QStringList{"Ann Rolled 2d6 for a 7"});
    ::close(bob);
}

// Waits in a nested event loop inside the first display of received text, as a window does
// while a box is up, until released.
class NestedWaitDisplay : public FakeRollPanel
{
public:
    void appendLogEntries(const QStringList &entries, LogSelection selection) override
    {
        FakeRollPanel::appendLogEntries(entries, selection);
        if (std::exchange(waited, true))
            return;
        QEventLoop nested;
        release = [&nested] { nested.quit(); };
        insideWait();
        nested.exec();
        release = nullptr;
    }

    bool waited = false;
    std::function<void()> insideWait;
    std::function<void()> release;
};

void TestHostSession::lineDuringANestedWaitIsRelayed()
{
    NestedWaitDisplay display;
    const std::unique_ptr<HostSession> host = hostShowingOn(display, *m_socketContext);
    QTcpSocket *ann = connectPlayer();
    QTcpSocket *bob = connectPlayer();
    QTcpSocket *cat = connectPlayer();
    QTRY_COMPARE_WITH_TIMEOUT(host->entries().size(), 3, Timeout);

    // While Ann's first line is being shown, her second comes, then Cat's; once Bob has Cat's,
    // the host has seen Ann's socket readable again.
    display.insideWait = [&] {
        send(ann, "Ann Rolled 1d6 for a 2~");
        send(cat, "Cat Rolled 1d6 for a 3~");
        QTimer::singleShot(0, [&] {
            if (!QTest::qWaitFor([&] { return received(bob).contains("Cat"); }, Timeout))
                qWarning("Cat's line never reached Bob");
            display.release();
        });
    };
    send(ann, "Ann Rolled 1d6 for a 1~");
    QTRY_COMPARE_WITH_TIMEOUT(received(bob).count('~'), 3, Timeout);
    QVERIFY(received(bob).contains("Ann Rolled 1d6 for a 1~"));
    QVERIFY(received(bob).contains("Ann Rolled 1d6 for a 2~"));
    QVERIFY(received(bob).indexOf("for a 1~") < received(bob).indexOf("for a 2~"));
    QTRY_COMPARE_WITH_TIMEOUT(display.log.size(), 3, Timeout);
}

// Takes longer to show a text than a pass of the event loop may spend on arrivals, as a window
// does on a busy table, so whatever else arrived in that pass is put off to the next. The time
// it takes is on the host's arrival clock, which nothing else moves.
class SlowDisplay : public FakeRollPanel
{
public:
    explicit SlowDisplay(ArrivalBudget &budget)
    {
        budget.setClock([this] { return m_now; });
    }

    void appendLogEntries(const QStringList &entries, LogSelection selection) override
    {
        FakeRollPanel::appendLogEntries(entries, selection);
        m_now += ArrivalBudget::BudgetNs + 1;
        if (const std::function<void()> once = std::exchange(onNextShown, nullptr))
            once();
    }

    std::function<void()> onNextShown;

private:
    qint64 m_now = 0;
};

// A player leaves right after a line that the busy host put off: the line is shown and relayed
// before the host takes her slot for closed, and the next player to get the slot does not cost
// her the line.
void TestHostSession::lastLineBeforeLeavingComesBeforeTheClose()
{
    // A context of its own, so its clock goes with it.
    SocketContext context;
    SlowDisplay display(context.arrivals);
    const std::unique_ptr<HostSession> host = hostShowingOn(display, context);
    QList<int> raw;
    const auto closeRaw = qScopeGuard([&raw] {
        for (int player : std::as_const(raw)) {
            if (player >= 0)
                ::close(player);
        }
    });
    // The viewer, five busy players, then the one who leaves: element 7.
    for (int n = 0; n < 7; ++n) {
        raw.append(connectRawPlayer());
        QVERIFY(raw.last() >= 0);
        QTRY_COMPARE_WITH_TIMEOUT(host->entries().size(), n + 1, Timeout);
    }
    const int viewer = raw.first();
    const int leaver = raw.last();
    QByteArray atViewer;
    const auto viewerReads = [&] {
        char piece[4096];
        for (ssize_t got; (got = ::recv(viewer, piece, sizeof piece, MSG_DONTWAIT)) > 0;)
            atViewer.append(piece, got);
    };
    const QByteArray last = "Lea Rolled 1d20 for a 20 : my last~";
    const QByteArray next = "Nia Rolled 1d8 for a 8~";

    // While the first busy line is shown, the leaver sends her last line and goes.
    display.onNextShown = [&] {
        QCOMPARE(::send(leaver, last.constData(), size_t(last.size()), 0), last.size());
        ::close(std::exchange(raw.last(), -1));
    };
    // Once her slot is closed, the next player takes it at once and rolls.
    QStringList shownAtClose;
    QByteArray relayedAtClose;
    connect(host.get(), &HostSession::entryChanged, this, [&](int row, const QString &entry) {
        if (row != 6 || entry != QStringLiteral("7: CLOSED") || raw.size() > 7)
            return;
        shownAtClose = display.log;
        viewerReads();
        relayedAtClose = atViewer;
        raw.append(connectRawPlayer());
        if (raw.last() >= 0)
            ::send(raw.last(), next.constData(), size_t(next.size()), 0);
    });
    for (int p = 1; p <= 5; ++p) {
        const QByteArray line = "P" + QByteArray::number(p) + " Rolled 2d6 for a 7~";
        QCOMPARE(::send(raw.at(p), line.constData(), size_t(line.size()), 0), line.size());
    }

    QVERIFY(QTest::qWaitFor(
            [&] {
                viewerReads();
                return atViewer.contains(next);
            },
            Timeout));
    QVERIFY(raw.size() == 8 && raw.last() >= 0);
    const QString lastShown = QString::fromLatin1(last.chopped(1));
    QVERIFY2(shownAtClose.contains(lastShown), qPrintable(shownAtClose.join(u'|')));
    QVERIFY2(relayedAtClose.contains(last), relayedAtClose.constData());
    QCOMPARE(display.log.count(lastShown), 1);
    QCOMPARE(atViewer.count(last), 1);
    QCOMPARE(display.log.size(), 7);
    QCOMPARE(display.log.last(), QString::fromLatin1(next.chopped(1)));
    QVERIFY(host->entries().at(6).endsWith(QStringLiteral("] Nia")));
    QVERIFY(m_boxes.boxes.isEmpty());
}

void TestHostSession::slowReaderGetsEveryLineInOrder()
{
    constexpr int Lines = 400;
    QTcpSocket *ann = connectPlayer();
    // Cat's system takes little at a time, and so does the host's end toward him, so the
    // host's sends to him are cut short and the rest waits in the host, part of it behind
    // lines of his own that he does not get back.
    const int small = 4096;
    const int cat = connectRawPlayer(small);
    QVERIFY(cat >= 0);
    const auto closeCat = qScopeGuard([cat] { ::close(cat); });
    // Between Ann and Bob, so his own lines lie between theirs in each pass.
    QVERIFY(waitForEntries(2));
    QTcpSocket *bob = connectPlayer();
    QVERIFY(waitForEntries(3));
    sockaddr_in address{};
    socklen_t size = sizeof address;
    QCOMPARE(::getsockname(cat, reinterpret_cast<sockaddr *>(&address), &size), 0);
    const int toCat = hostEndOf(m_port, ntohs(address.sin_port));
    QVERIFY(toCat >= 0);
    QCOMPARE(::setsockopt(toCat, SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);

    QByteArray atCat;
    const auto catReads = [&](qsizetype most) {
        QByteArray piece(most, '\0');
        const ssize_t got = ::recv(cat, piece.data(), size_t(most), MSG_DONTWAIT);
        atCat += piece.left(qMax<ssize_t>(got, 0));
    };
    QByteArrayList streams(3);
    for (int n = 0; n < Lines; ++n) {
        for (int p = 0; p < 3; ++p) {
            const QByteArray line = "P" + QByteArray::number(p) + " Rolled 1d6 for a "
                    + QByteArray::number(n) + " : " + QByteArray(n % 97, char('a' + p)) + "~";
            streams[p] += line;
            if (p == 2)
                QCOMPARE(::send(cat, line.constData(), size_t(line.size()), 0), line.size());
            else
                send(p == 0 ? ann : bob, line);
        }
        if (n % 40 == 39) {
            QCoreApplication::processEvents();
            catReads(64 * 1024);
        }
    }
    const qsizetype expected = streams[0].size() + streams[1].size();
    QVERIFY(QTest::qWaitFor(
            [&] {
                catReads(64 * 1024);
                return atCat.size() >= expected;
            },
            Timeout));
    QCOMPARE(atCat.size(), expected);
    // Each sender's lines whole and in order.
    QByteArray fromAnn;
    QByteArray fromBob;
    for (const QByteArray &line : atCat.split('~')) {
        if (line.startsWith("P0"))
            fromAnn += line + '~';
        else if (line.startsWith("P1"))
            fromBob += line + '~';
        else
            QVERIFY2(line.isEmpty(), line.left(60).constData());
    }
    QCOMPARE(fromAnn, streams[0]);
    QCOMPARE(fromBob, streams[1]);
    QTRY_COMPARE_WITH_TIMEOUT(received(ann).size(), streams[1].size() + streams[2].size(), Timeout);
    QCOMPARE(m_boxes.texts(), QStringList());
}

// Four players send at once, each many lines, as players kept waiting by a busy host do. The
// second arrival spends the pass's budget, so the last two are put off to the next pass, where
// they make one batch: when the last is carried, the one before it still waits, held once in
// the copy's buffer for every other player, and both go out when the last has run.
void TestHostSession::putOffArrivalsAreSentTogether()
{
    SocketContext context;
    qint64 now = 0;
    context.arrivals.setClock([&now] { return now; });
    const std::unique_ptr<HostSession> host = hostShowingOn(m_display, context);
    QList<QTcpSocket *> players;
    for (int n = 0; n < 5; ++n) {
        players.append(connectPlayer());
        QTRY_COMPARE_WITH_TIMEOUT(host->entries().size(), n + 1, Timeout);
    }
    QByteArrayList texts;
    for (int p = 1; p <= 4; ++p) {
        QByteArray text;
        for (int n = 0; n < 40; ++n)
            text += "P" + QByteArray::number(p) + " Rolled 1d6 for a " + QByteArray::number(n)
                    + " : " + QByteArray(1000, char('a' + p)) + "~";
        texts.append(text);
    }

    struct Carried
    {
        QByteArray text;
        QByteArray held;
        int holders;
        int queued;
    };
    QList<Carried> carried;
    connect(host.get(), &HostSession::textCarried, this, [&](const QString &text) {
        carried.append({encodeWireText(text), context.sends.bytes().toByteArray(),
                        context.sends.holderCount(), context.arrivals.queued()});
        if (carried.size() == 2)
            now += ArrivalBudget::BudgetNs + 1;
    });
    for (int p = 1; p <= 4; ++p)
        send(players.at(p), texts.at(p - 1));

    QTRY_COMPARE_WITH_TIMEOUT(received(players.first()).size(), 4 * texts.first().size(), Timeout);
    for (const QByteArray &text : std::as_const(texts))
        QVERIFY(received(players.first()).contains(text));
    QCOMPARE(carried.size(), 4);
    const Carried &third = carried.at(2);
    const Carried &last = carried.at(3);
    QCOMPARE(third.queued, 2);
    QCOMPARE(last.held, third.text);
    QCOMPARE(last.holders, 4);
    QCOMPARE(m_boxes.boxes.size(), 0);
}

// A slot is free because its player left, not because its entry holds the word.
void TestHostSession::playerNamedClosedKeepsItsSlot()
{
    QTcpSocket *first = connectPlayer();
    QTcpSocket *other = connectPlayer();
    QVERIFY(waitForEntries(2));
    const QByteArray line = "xCLOSEDx Rolled 1d6 for a 6~";
    send(first, line);
    QTRY_COMPARE_WITH_TIMEOUT(received(other), line, Timeout);
    QTcpSocket *next = connectPlayer();
    QVERIFY(waitForEntries(3));
    QCOMPARE(first->state(), QAbstractSocket::ConnectedState);
    const QByteArray later = "Zed Rolled 1d4 for a 1~";
    send(other, later);
    QTRY_COMPARE_WITH_TIMEOUT(received(first), later, Timeout);
    QTRY_COMPARE_WITH_TIMEOUT(received(next), later, Timeout);
}

QTEST_GUILESS_MAIN(TestHostSession)
#include "TestHostSession.moc"
