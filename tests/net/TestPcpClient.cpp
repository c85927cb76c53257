#include "net/router/PcpClient.h"
#include "support/ScriptedRouter.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <QtEndian>

#include <optional>

using Outcome = MappingAnswer::Outcome;

Q_DECLARE_METATYPE(PcpMapReply::Status)
Q_DECLARE_METATYPE(Outcome)
Q_DECLARE_METATYPE(MappingRemoval::Outcome)

class TestPcpClient : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void requestIsLaidOutByteForByte_data();
    void requestIsLaidOutByteForByte();
    void replyIsReadOrIgnored_data();
    void replyIsReadOrIgnored();
    void answerSaysWhatTheRouterDid_data();
    void answerSaysWhatTheRouterDid();
    void onlyADeleteIsSentAgain_data();
    void onlyADeleteIsSentAgain();
    void aDeleteIsConfirmedOnlyBySuccess_data();
    void aDeleteIsConfirmedOnlyBySuccess();
    void requestGivenUpOnIsWithdrawnAndTheNextAnswered();
    void requestGivenUpOnSettlesAtTheBound();

private:
    // Made anew for each test: each binds the same address.
    std::optional<ScriptedRouter> m_router;
    QList<MappingAnswer> m_answers;
};

namespace {

const PcpNonce Nonce{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
const QByteArray NonceHex = "0102030405060708090a0b0c";
const QByteArray MappedZero = "00000000000000000000ffff00000000";

QByteArray hex(const QByteArray &text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

// A MAP answer: version, opcode, result, lifetime, epoch, then the MAP data with the given
// nonce, protocol, internal and external port and external address, all in hex.
QByteArray reply(const QByteArray &result, const QByteArray &lifetime = "00000e10",
                 const QByteArray &address = "00000000000000000000ffff0b162101",
                 const QByteArray &nonce = NonceHex, const QByteArray &protocol = "06",
                 const QByteArray &internalPort = "0714", const QByteArray &opcode = "81")
{
    return hex("02" + opcode + "00" + result + lifetime + "0000002a" + QByteArray(24, '0') + nonce
               + protocol + "000000" + internalPort + "0714" + address);
}

// The nonce and the requested lifetime of a MAP request.
QByteArray nonceOf(const QByteArray &request)
{
    return request.mid(24, 12);
}

quint32 lifetimeOf(const QByteArray &request)
{
    return request.size() >= 8 ? qFromBigEndian<quint32>(request.constData() + 4) : 0;
}

// The router's answer to a MAP request: its nonce, protocol and ports, with this result,
// lifetime and assigned external address.
QByteArray answerTo(const QByteArray &request, quint8 result, quint32 lifetime,
                    const QString &external)
{
    QByteArray answer = hex("0281 00" + QByteArray::number(result, 16).rightJustified(2, '0')
                            + QByteArray::number(lifetime, 16).rightJustified(8, '0') + "0000002a"
                            + QByteArray(24, '0'));
    answer += request.mid(24, 20);
    const Q_IPV6ADDR address = QHostAddress(QStringLiteral("::ffff:") + external).toIPv6Address();
    answer.append(reinterpret_cast<const char *>(address.c), 16);
    return answer;
}

} // namespace

void TestPcpClient::init()
{
    m_answers.clear();
    m_router.emplace();
    QVERIFY(m_router->isListening());
}

void TestPcpClient::requestIsLaidOutByteForByte_data()
{
    QTest::addColumn<QString>("client");
    QTest::addColumn<quint32>("lifetime");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("IPv4, one hour") << "192.168.77.10" << 3600u
                                    << hex("02 01 0000 00000e10 00000000000000000000ffffc0a84d0a"
                                           + NonceHex + "06 000000 0714 0714" + MappedZero);
    QTest::newRow("IPv6 delete") << "2001:db8:77::10" << 0u
                                 << hex("02 01 0000 00000000 20010db8007700000000000000000010"
                                        + NonceHex + "06 000000 0714 0714" + QByteArray(32, '0'));
}

void TestPcpClient::requestIsLaidOutByteForByte()
{
    QFETCH(QString, client);
    QFETCH(quint32, lifetime);
    QFETCH(QByteArray, expected);
    QCOMPARE(pcpMapRequest(Nonce, QHostAddress(client), 1812, 1812, lifetime).toHex(),
             expected.toHex());
}

void TestPcpClient::replyIsReadOrIgnored_data()
{
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<PcpMapReply::Status>("status");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("address");
    using S = PcpMapReply::Status;
    QTest::newRow("mapped on IPv4") << reply("00") << S::Valid << 0 << "11.22.33.1";
    QTest::newRow("pinhole on IPv6") << reply("00", "00000e10", "20010db8007700000000000000000010")
                                     << S::Valid << 0 << "2001:db8:77::10";
    QTest::newRow("behind a provider's NAT")
            << reply("08", "0000001e", "00000000000000000000ffff64400001") << S::Valid << 8
            << "100.64.0.1";
    QTest::newRow("port taken") << reply("0b") << S::Valid << 11 << "11.22.33.1";
    QTest::newRow("an option after the MAP data")
            << reply("00") + hex("0100000400000000") << S::Valid << 0 << "11.22.33.1";
    QTest::newRow("version refused in a bare header")
            << hex("02810001" + QByteArray(40, '0')) << S::Valid << 1 << "";
    QTest::newRow("a NAT-PMP router") << hex("0081000100000000") << S::NatPmpOnly << 0 << "";
    QTest::newRow("another nonce") << reply("00", "00000e10", "00000000000000000000ffff0b162101",
                                            "ff02030405060708090a0b0c")
                                   << S::NotOurs << 0 << "";
    QTest::newRow("another protocol")
            << reply("00", "00000e10", "00000000000000000000ffff0b162101", NonceHex, "11")
            << S::NotOurs << 0 << "";
    QTest::newRow("another internal port")
            << reply("00", "00000e10", "00000000000000000000ffff0b162101", NonceHex, "06", "0715")
            << S::NotOurs << 0 << "";
    QTest::newRow("our own request echoed") << reply(
            "00", "00000e10", "00000000000000000000ffff0b162101", NonceHex, "06", "0714", "01")
                                            << S::NotOurs << 0 << "";
    QTest::newRow("an announcement") << reply("00").replace(1, 1, "\x80") << S::NotOurs << 0 << "";
    QTest::newRow("version 1") << reply("00").replace(0, 1, "\x01") << S::NotOurs << 0 << "";
    QTest::newRow("cut short") << reply("00").left(59) << S::NotOurs << 0 << "";
    QTest::newRow("cut to a header") << reply("00").left(24) << S::NotOurs << 0 << "";
    QTest::newRow("not a multiple of four") << reply("00") + "xy" << S::NotOurs << 0 << "";
    QTest::newRow("longer than PCP allows")
            << reply("00") + QByteArray(1044, '\0') << S::NotOurs << 0 << "";
    QTest::newRow("empty") << QByteArray() << S::NotOurs << 0 << "";
}

// A router, or anyone on the LAN who can reach our port, may send anything: only an answer to
// our own request, whole and within PCP's size, is read.
void TestPcpClient::replyIsReadOrIgnored()
{
    QFETCH(QByteArray, datagram);
    QFETCH(PcpMapReply::Status, status);
    QFETCH(int, result);
    QFETCH(QString, address);
    const PcpMapReply parsed = parsePcpMapReply(datagram, Nonce, 1812);
    QCOMPARE(parsed.status, status);
    if (status != PcpMapReply::Status::Valid)
        return;
    QCOMPARE(int(parsed.resultCode), result);
    QCOMPARE(parsed.externalAddress, QHostAddress(address));
    if (datagram.size() >= 60) {
        QCOMPARE(parsed.externalPort, quint16(1812));
        QCOMPARE(parsed.epoch, 42u);
    }
    if (result == 0)
        QCOMPARE(parsed.lifetime, 3600u);
}

void TestPcpClient::answerSaysWhatTheRouterDid_data()
{
    QTest::addColumn<int>("result");
    QTest::addColumn<quint32>("lifetime");
    QTest::addColumn<QString>("external");
    QTest::addColumn<Outcome>("outcome");
    QTest::newRow("mapped") << 0 << 3600u << "11.22.33.1" << Outcome::Mapped;
    // A lifetime of 0 is how a router says the mapping is gone.
    QTest::newRow("granted for no time") << 0 << 0u << "11.22.33.1" << Outcome::Refused;
    QTest::newRow("behind a provider's NAT")
            << 8 << 30u << "100.64.0.1" << Outcome::NoPublicAddress;
    QTest::newRow("behind DS-Lite") << 8 << 30u << "192.0.0.2" << Outcome::NoPublicAddress;
    QTest::newRow("out of resources") << 8 << 30u << "11.22.33.1" << Outcome::Refused;
    QTest::newRow("port taken") << 11 << 30u << "11.22.33.1" << Outcome::Conflict;
    QTest::newRow("not authorized") << 2 << 30u << "0.0.0.0" << Outcome::Refused;
}

void TestPcpClient::answerSaysWhatTheRouterDid()
{
    QFETCH(int, result);
    QFETCH(quint32, lifetime);
    QFETCH(QString, external);
    QFETCH(Outcome, outcome);
    PcpClient client(QAbstractSocket::IPv4Protocol);
    m_router->serve(client, m_answers);
    client.map({1812, 3600, {}});
    const QNetworkDatagram request = m_router->take();
    QVERIFY(request.isValid());
    QCOMPARE(lifetimeOf(request.data()), 3600u);
    m_router->answer(request, answerTo(request.data(), quint8(result), lifetime, external));
    QTRY_COMPARE(m_answers.size(), 1);
    QVERIFY2(m_answers.first().outcome == outcome, qPrintable(m_answers.first().detail));
    if (outcome == Outcome::Mapped) {
        QCOMPARE(m_answers.first().externalAddress, QHostAddress(external));
        QCOMPARE(m_answers.first().lifetime, lifetime);
    }
}

void TestPcpClient::onlyADeleteIsSentAgain_data()
{
    QTest::addColumn<bool>("removing");
    QTest::newRow("a mapping") << false;
    QTest::newRow("a delete") << true;
}

// A router that has not answered yet may still be working on the request. A second MAP would
// be a refresh to it, and some routers forget the nonce of a pinhole they refresh, then refuse
// its delete: a MAP goes once for as long as the client waits. A delete is sent again.
void TestPcpClient::onlyADeleteIsSentAgain()
{
    QFETCH(bool, removing);
    PcpClient client(QAbstractSocket::IPv4Protocol);
    m_router->serve(client, m_answers);
    client.map({1812, 3600, {}});
    const QNetworkDatagram request = m_router->take();
    QVERIFY(request.isValid());
    if (removing) {
        m_router->answer(request, answerTo(request.data(), 0, 3600, QStringLiteral("11.22.33.1")));
        QTRY_COMPARE(m_answers.size(), 1);
        client.unmap();
        const auto deletes = [](const QByteArray &datagram) { return lifetimeOf(datagram) == 0; };
        QVERIFY(m_router->take(deletes).isValid());
        QVERIFY(m_router->take(deletes, PcpClient::GiveUpMs).isValid());
        return;
    }
    // The router stays silent until the client gives up.
    QTRY_COMPARE_WITH_TIMEOUT(m_answers.size(), 1, PcpClient::GiveUpMs + 1000);
    QCOMPARE(m_answers.first().outcome, Outcome::NoAnswer);
    QVERIFY(!m_router->take({}, 0).isValid());
}

void TestPcpClient::aDeleteIsConfirmedOnlyBySuccess_data()
{
    QTest::addColumn<int>("result");
    // The router answers only a delete sent after the client would give up on a MAP.
    QTest::addColumn<bool>("late");
    QTest::addColumn<MappingRemoval::Outcome>("outcome");
    using R = MappingRemoval::Outcome;
    QTest::newRow("removed") << 0 << false << R::Removed;
    // A router that no longer knows the nonce keeps the mapping and refuses its delete.
    QTest::newRow("not authorized") << 2 << false << R::Refused;
    QTest::newRow("nothing found to delete") << 8 << false << R::Refused;
    // A busy router: the port's close still waits for this answer.
    QTest::newRow("removed by a slow router") << 0 << true << R::Removed;
}

void TestPcpClient::aDeleteIsConfirmedOnlyBySuccess()
{
    QFETCH(int, result);
    QFETCH(bool, late);
    QFETCH(MappingRemoval::Outcome, outcome);
    PcpClient client(QAbstractSocket::IPv4Protocol);
    m_router->serve(client, m_answers);
    QList<MappingRemoval> removals;
    connect(&client, &MappingProtocol::unmapped, &client,
            [&removals](const MappingRemoval &removal) { removals.append(removal); });
    client.map({1812, 3600, {}});
    const QNetworkDatagram request = m_router->take();
    QVERIFY(request.isValid());
    m_router->answer(request, answerTo(request.data(), 0, 3600, QStringLiteral("11.22.33.1")));
    QTRY_COMPARE(m_answers.size(), 1);

    QElapsedTimer since;
    since.start();
    client.unmap();
    const auto deletes = [](const QByteArray &datagram) { return lifetimeOf(datagram) == 0; };
    QNetworkDatagram deletion = m_router->take(deletes);
    while (late && deletion.isValid() && since.elapsed() <= PcpClient::GiveUpMs)
        deletion = m_router->take(deletes, PcpClient::RemovalGiveUpMs);
    QVERIFY(deletion.isValid());
    QVERIFY(removals.isEmpty());
    m_router->answer(deletion,
                     answerTo(deletion.data(), quint8(result), 0, QStringLiteral("11.22.33.1")));
    QTRY_COMPARE(removals.size(), 1);
    QVERIFY2(removals.first().outcome == outcome, qPrintable(removals.first().detail));
    QCOMPARE(removals.first().detail,
             QStringLiteral("PCP at %1: removed, result %2")
                     .arg(m_router->address.toString(), pcpResultText(quint8(result))));
}

// Open, Close while the router is asked, Open again: the second request is answered, the
// router's late grant of the first is neither taken for it nor left in place, and the first
// exchange's socket goes once the router has confirmed the delete.
void TestPcpClient::requestGivenUpOnIsWithdrawnAndTheNextAnswered()
{
    PcpClient client(QAbstractSocket::IPv4Protocol);
    m_router->serve(client, m_answers);
    client.map({1812, 3600, {}});
    const QNetworkDatagram first = m_router->take();
    QVERIFY(first.isValid());
    const QByteArray firstNonce = nonceOf(first.data());
    const auto deletesFirst = [&](const QByteArray &request) {
        return nonceOf(request) == firstNonce && lifetimeOf(request) == 0;
    };

    QSignalSpy settled(&client, &MappingProtocol::settled);
    client.abandon();
    QVERIFY(client.isSettling());
    const QNetworkDatagram deletion = m_router->take(deletesFirst);
    QVERIFY(deletion.isValid());
    QCOMPARE(deletion.senderPort(), first.senderPort());

    client.map({1812, 3600, {}});
    const QNetworkDatagram second = m_router->take([&](const QByteArray &request) {
        return nonceOf(request) != firstNonce && lifetimeOf(request) == 3600;
    });
    QVERIFY(second.isValid());
    QVERIFY(second.senderPort() != first.senderPort());
    // The first grant comes last, with another address, as a slow router's would.
    m_router->answer(second, answerTo(second.data(), 0, 3600, QStringLiteral("11.22.33.1")));
    m_router->answer(first, answerTo(first.data(), 0, 3600, QStringLiteral("11.22.33.99")));
    QTRY_COMPARE(m_answers.size(), 1);
    QCOMPARE(m_answers.first().outcome, Outcome::Mapped);
    QCOMPARE(m_answers.first().externalAddress, QHostAddress(QStringLiteral("11.22.33.1")));
    QVERIFY(client.isSettling());

    const QNetworkDatagram again = m_router->take(deletesFirst);
    QVERIFY(again.isValid());
    m_router->answer(again, answerTo(again.data(), 0, 0, QStringLiteral("11.22.33.99")));
    // At the router's word, well before the bound that ends a withdrawal nobody confirms.
    QTRY_VERIFY_WITH_TIMEOUT(client.findChildren<QUdpSocket *>().isEmpty(),
                             PcpClient::GiveUpMs / 2);
    QCOMPARE(settled.size(), 1);
    QCOMPARE(settled.first().first().toString(),
             QStringLiteral("PCP at %1: given up on, then removed, result 0 (SUCCESS)")
                     .arg(m_router->address.toString()));
    QVERIFY(!client.isSettling());
    QCOMPARE(m_answers.size(), 1);
}

// A router that never answers for the request given up on: the client settles all the same,
// within the bound that the port's close waits for it.
void TestPcpClient::requestGivenUpOnSettlesAtTheBound()
{
    PcpClient client(QAbstractSocket::IPv4Protocol);
    m_router->serve(client, m_answers);
    QSignalSpy settled(&client, &MappingProtocol::settled);
    client.map({1812, 3600, {}});
    QVERIFY(m_router->take().isValid());
    client.abandon();
    QVERIFY(client.isSettling());
    QVERIFY(settled.wait(PcpClient::GiveUpMs + 1000));
    QVERIFY2(settled.first().first().toString().endsWith(QStringLiteral("no answer in 2 s")),
             qPrintable(settled.first().first().toString()));
    QVERIFY(!client.isSettling());
    QCOMPARE(settled.size(), 1);
    QVERIFY(m_answers.isEmpty());
}

QTEST_GUILESS_MAIN(TestPcpClient)
#include "TestPcpClient.moc"
