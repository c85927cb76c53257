#include "net/socket/SharedSendBuffer.h"
#include "net/socket/SocketControl.h"
#include "support/Sockets.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

using Arrivals = SharedSendBuffer::Arrivals;
Q_DECLARE_METATYPE(Arrivals)

enum class Leaving { Destroyed, Released, WrittenEarly };
Q_DECLARE_METATYPE(Leaving)

// Holders of one buffer, each writing to the host's end of a loopback connection whose player
// gathers what arrives.
class TestSharedSendBuffer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void relayedTextIsKeptOnce();
    void eachHolderGetsItsOwnTextsInOrder();
    void holderLeavingMidPassLeavesTheOthersWhole_data();
    void holderLeavingMidPassLeavesTheOthersWhole();
    void sendGoesAtOnceOnlyWhenNothingCanJoinIt_data();
    void sendGoesAtOnceOnlyWhenNothingCanJoinIt();
    void writeCutShortGoesOnInOrder();

private:
    struct Peer
    {
        std::unique_ptr<QTcpSocket> hostEnd;
        std::unique_ptr<QTcpSocket> player;
        QByteArray received;
        std::unique_ptr<SharedSendBuffer::Holder> holder;
    };
    // A receive buffer of 0 leaves the system's.
    Peer &addPeer(int receiveBuffer = 0);
    [[nodiscard]] QByteArray heldBytes() const { return m_buffer->bytes().toByteArray(); }

    QTcpServer m_server;
    std::unique_ptr<SharedSendBuffer> m_buffer;
    std::vector<std::unique_ptr<Peer>> m_peers;
};

namespace {

QByteArray line(char name, qsizetype length)
{
    return QByteArray(1, name) + QByteArray(length - 2, char(name + 32)) + '~';
}

} // namespace

void TestSharedSendBuffer::initTestCase()
{
    QVERIFY(m_server.listen(QHostAddress::LocalHost, 0));
}

void TestSharedSendBuffer::init()
{
    m_buffer = std::make_unique<SharedSendBuffer>();
}

void TestSharedSendBuffer::cleanup()
{
    m_peers.clear();
    m_buffer.reset();
}

TestSharedSendBuffer::Peer &TestSharedSendBuffer::addPeer(int receiveBuffer)
{
    auto peer = std::make_unique<Peer>();
    // The player's side is made by hand, so its receive buffer is set before it connects.
    const int descriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (receiveBuffer > 0)
        ::setsockopt(descriptor, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(m_server.serverPort());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(descriptor, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
        qFatal("the player could not connect");
    peer->player = std::make_unique<QTcpSocket>();
    peer->player->setSocketDescriptor(descriptor);
    Peer *added = peer.get();
    connect(peer->player.get(), &QTcpSocket::readyRead, this,
            [added] { added->received += added->player->readAll(); });
    if (!m_server.waitForNewConnection(Timeout))
        qFatal("the host saw no connection");
    peer->hostEnd.reset(m_server.nextPendingConnection());
    peer->hostEnd->setParent(nullptr);
    peer->holder = std::make_unique<SharedSendBuffer::Holder>(*m_buffer);
    peer->holder->setSocket(peer->hostEnd.get());
    m_peers.push_back(std::move(peer));
    return *m_peers.back();
}

void TestSharedSendBuffer::relayedTextIsKeptOnce()
{
    const QByteArray text = "Ann Rolled 2d6 for a 7~";
    for (int n = 0; n < 3; ++n)
        addPeer().holder->send(text, Arrivals::MoreToCome);
    QCOMPARE(heldBytes(), text);
    QCOMPARE(m_buffer->holderCount(), 3);
    for (const auto &peer : m_peers) {
        QCOMPARE(peer->holder->spans().size(), size_t(1));
        QCOMPARE(peer->holder->size(), text.size());
    }

    m_buffer->flush();
    QCOMPARE(m_buffer->holderCount(), 0);
    QCOMPARE(heldBytes(), QByteArray());
    for (const auto &peer : m_peers)
        QTRY_COMPARE_WITH_TIMEOUT(peer->received, text, Timeout);
}

// Three players each relay a line to the other two in one pass: every line is kept once, and
// each holder points at the two that are not its own, as one piece where they lie side by side.
void TestSharedSendBuffer::eachHolderGetsItsOwnTextsInOrder()
{
    const QByteArray ann = line('A', 30);
    const QByteArray bob = line('B', 40);
    const QByteArray cat = line('C', 50);
    Peer &toAnn = addPeer();
    Peer &toBob = addPeer();
    Peer &toCat = addPeer();
    toBob.holder->send(ann, Arrivals::MoreToCome);
    toCat.holder->send(ann, Arrivals::MoreToCome);
    toAnn.holder->send(bob, Arrivals::MoreToCome);
    toCat.holder->send(bob, Arrivals::MoreToCome);
    toAnn.holder->send(cat, Arrivals::MoreToCome);
    toBob.holder->send(cat, Arrivals::MoreToCome);

    QCOMPARE(heldBytes(), ann + bob + cat);
    QCOMPARE(toAnn.holder->spans().size(), size_t(1));
    QCOMPARE(toBob.holder->spans().size(), size_t(2));
    QCOMPARE(toCat.holder->spans().size(), size_t(1));
    m_buffer->flush();
    QTRY_COMPARE_WITH_TIMEOUT(toAnn.received, bob + cat, Timeout);
    QTRY_COMPARE_WITH_TIMEOUT(toBob.received, ann + cat, Timeout);
    QTRY_COMPARE_WITH_TIMEOUT(toCat.received, ann + bob, Timeout);
}

void TestSharedSendBuffer::holderLeavingMidPassLeavesTheOthersWhole_data()
{
    QTest::addColumn<Leaving>("how");
    QTest::addColumn<QByteArray>("itsPlayerGets");
    QTest::newRow("connection gone") << Leaving::Destroyed << QByteArray();
    QTest::newRow("socket released") << Leaving::Released << QByteArray();
    QTest::newRow("written before the pass ends") << Leaving::WrittenEarly << line('A', 30);
}

// One holder is done with the buffer before the pass ends, as when its player leaves or its
// text grows past the threshold; the others' bytes stay where they are, and the pass's own
// flush, posted when the first text was held, sends them and empties the buffer.
void TestSharedSendBuffer::holderLeavingMidPassLeavesTheOthersWhole()
{
    QFETCH(Leaving, how);
    QFETCH(QByteArray, itsPlayerGets);
    const QByteArray ann = line('A', 30);
    const QByteArray bob = line('B', 40);
    for (int n = 0; n < 3; ++n)
        addPeer().holder->send(ann, Arrivals::MoreToCome);
    Peer &leaving = *m_peers.at(1);
    switch (how) {
    case Leaving::Destroyed:
        leaving.holder.reset();
        break;
    case Leaving::Released:
        leaving.holder->setSocket(nullptr);
        break;
    case Leaving::WrittenEarly:
        leaving.holder->write();
        break;
    }
    QCOMPARE(m_buffer->holderCount(), 2);
    m_peers.at(0)->holder->send(bob, Arrivals::MoreToCome);
    m_peers.at(2)->holder->send(bob, Arrivals::MoreToCome);
    QCOMPARE(heldBytes(), ann + bob);

    QTRY_COMPARE_WITH_TIMEOUT(m_peers.at(0)->received, ann + bob, Timeout);
    QTRY_COMPARE_WITH_TIMEOUT(m_peers.at(2)->received, ann + bob, Timeout);
    QCOMPARE(m_buffer->holderCount(), 0);
    QCOMPARE(heldBytes(), QByteArray());
    QTRY_COMPARE_WITH_TIMEOUT(leaving.received, itsPlayerGets, Timeout);
}

void TestSharedSendBuffer::sendGoesAtOnceOnlyWhenNothingCanJoinIt_data()
{
    QTest::addColumn<QList<qsizetype>>("sizes");
    QTest::addColumn<QList<Arrivals>>("arrivals");
    QTest::addColumn<qsizetype>("held");

    constexpr qsizetype Threshold = SharedSendBuffer::FlushThreshold;
    const Arrivals more = Arrivals::MoreToCome;
    const Arrivals none = Arrivals::NoneToCome;
    QTest::newRow("alone in its pass") << QList<qsizetype>{100} << QList{none} << qsizetype(0);
    QTest::newRow("big enough to go alone")
            << QList<qsizetype>{Threshold} << QList{more} << qsizetype(0);
    QTest::newRow("others may join it") << QList<qsizetype>{100} << QList{more} << qsizetype(100);
    QTest::newRow("alone, behind bytes held")
            << QList<qsizetype>{100, 200} << QList{more, none} << qsizetype(300);
    QTest::newRow("held bytes reach the threshold")
            << QList<qsizetype>{10000, Threshold - 10000} << QList{more, more} << qsizetype(0);
    QTest::newRow("held bytes just below it")
            << QList<qsizetype>{10000, Threshold - 10001} << QList{more, more} << Threshold - 1;
    // Its socket held back for a while, a player's next arrival brings a whole read of lines.
    constexpr qsizetype WholeRead = SocketControl::MaxReadChunk;
    QTest::newRow("a whole read, others may join it")
            << QList<qsizetype>{WholeRead} << QList{more} << WholeRead;
    QTest::newRow("a whole read behind held bytes")
            << QList<qsizetype>{10000, WholeRead} << QList{more, more} << 10000 + WholeRead;
}

// What is not sent at once goes out with the pass's flush, in order behind what did.
void TestSharedSendBuffer::sendGoesAtOnceOnlyWhenNothingCanJoinIt()
{
    QFETCH(QList<qsizetype>, sizes);
    QFETCH(QList<Arrivals>, arrivals);
    QFETCH(qsizetype, held);
    Peer &peer = addPeer();
    QByteArray sent;
    for (qsizetype k = 0; k < sizes.size(); ++k) {
        const QByteArray text = line(char('A' + k), sizes.at(k));
        peer.holder->send(text, arrivals.at(k));
        sent += text;
    }
    QCOMPARE(peer.holder->size(), held);
    QCOMPARE(m_buffer->holderCount(), held > 0 ? 1 : 0);
    QTRY_COMPARE_WITH_TIMEOUT(peer.received.size(), sent.size(), Timeout);
    QCOMPARE(peer.received, sent);
}

// The system takes only part of a holder's two pieces; the rest, cut inside a piece, goes
// through Qt in order, and the holder counts it as waiting.
void TestSharedSendBuffer::writeCutShortGoesOnInOrder()
{
    constexpr int Small = 4096;
    const QByteArray ann = line('A', 10000);
    const QByteArray bob = line('B', 1000);
    const QByteArray cat = line('C', SharedSendBuffer::FlushThreshold);
    Peer &wide = addPeer();
    Peer &narrow = addPeer(Small);
    QCOMPARE(::setsockopt(int(narrow.hostEnd->socketDescriptor()), SOL_SOCKET, SO_SNDBUF, &Small,
                          sizeof Small),
             0);
    wide.holder->send(ann, Arrivals::MoreToCome);
    narrow.holder->send(ann, Arrivals::MoreToCome);
    wide.holder->send(bob, Arrivals::MoreToCome);
    // Past the threshold: the narrow one's ann and cat are written now, around bob.
    narrow.holder->send(cat, Arrivals::MoreToCome);
    QCOMPARE(narrow.holder->size(), 0);
    QVERIFY(narrow.hostEnd->bytesToWrite() > 0);
    QCOMPARE(narrow.holder->backlog(), narrow.hostEnd->bytesToWrite());

    QTRY_COMPARE_WITH_TIMEOUT(narrow.received.size(), ann.size() + cat.size(), Timeout);
    QCOMPARE(narrow.received, ann + cat);
    QTRY_COMPARE_WITH_TIMEOUT(wide.received, ann + bob, Timeout);
}

QTEST_GUILESS_MAIN(TestSharedSendBuffer)
#include "TestSharedSendBuffer.moc"
