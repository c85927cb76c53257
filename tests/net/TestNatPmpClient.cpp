#include "net/router/NatPmpClient.h"
#include "support/ScriptedRouter.h"

#include <QDir>
#include <QSignalSpy>
#include <QTest>
#include <QtEndian>

#include <optional>

using Outcome = MappingAnswer::Outcome;

Q_DECLARE_METATYPE(Outcome)
Q_DECLARE_METATYPE(MappingRemoval::Outcome)

class TestNatPmpClient : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void mappingAnswerIsReadOrIgnored_data();
    void mappingAnswerIsReadOrIgnored();
    void aDeleteIsConfirmedOnlyBySuccess_data();
    void aDeleteIsConfirmedOnlyBySuccess();
    void mappingGivenUpOnIsWithdrawnAndTheNextAnswered();
    void mappingGivenUpOnSettlesAtTheBound();
    void failedStartLeavesNoSocketOpen();

private:
    // Answers the public-address request with 11.22.33.1; the mapping request that follows.
    QNetworkDatagram mappingRequest();

    // Made anew for each test: each binds the same address.
    std::optional<ScriptedRouter> m_router;
    QList<MappingAnswer> m_answers;
};

namespace {

QByteArray hex(const QByteArray &text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

// The router's answers: a public address, and a mapping (opcode 0x82 for TCP).
QByteArray publicAddressAnswer()
{
    return hex("00 80 0000 0000002a 0b162101");
}

QByteArray mappingAnswer(quint16 privatePort, quint16 publicPort, quint32 lifetime,
                         const QByteArray &opcode = "82", const QByteArray &result = "0000")
{
    QByteArray answer = hex("00" + opcode + result + "0000002a");
    char fields[8];
    qToBigEndian(privatePort, fields);
    qToBigEndian(publicPort, fields + 2);
    qToBigEndian(lifetime, fields + 4);
    return answer + QByteArray(fields, sizeof fields);
}

bool asksPublicAddress(const QByteArray &request)
{
    return request == hex("0000");
}

// A TCP mapping request for port 1812 with this lifetime (0 deletes it).
ScriptedRouter::Wanted asksMapping(quint32 lifetime)
{
    return [lifetime](const QByteArray &request) {
        return request.size() == 12 && request.startsWith(hex("0002 0000 0714"))
                && qFromBigEndian<quint32>(request.constData() + 8) == lifetime;
    };
}

int openDescriptors()
{
    return int(QDir(QStringLiteral("/proc/self/fd"))
                       .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)
                       .size());
}

} // namespace

void TestNatPmpClient::init()
{
    m_answers.clear();
    m_router.emplace();
    QVERIFY(m_router->isListening());
}

QNetworkDatagram TestNatPmpClient::mappingRequest()
{
    const QNetworkDatagram asked = m_router->take(asksPublicAddress);
    if (!asked.isValid())
        return {};
    m_router->answer(asked, publicAddressAnswer());
    return m_router->take(asksMapping(3600));
}

void TestNatPmpClient::mappingAnswerIsReadOrIgnored_data()
{
    // What the router sends to the mapping request, in order, and the answer the client gives.
    QTest::addColumn<QList<QByteArray>>("replies");
    QTest::addColumn<Outcome>("outcome");
    QTest::addColumn<quint32>("lifetime");
    const QByteArray mapped = mappingAnswer(1812, 1812, 3600);
    QTest::newRow("the mapping") << QList<QByteArray>{mapped} << Outcome::Mapped << 3600u;
    // The library resent the first request, and the router answered both.
    QTest::newRow("the public address again first")
            << QList<QByteArray>{publicAddressAnswer(), mapped} << Outcome::Mapped << 3600u;
    QTest::newRow("a UDP mapping first")
            << QList<QByteArray>{mappingAnswer(1812, 1999, 60, "81"), mapped} << Outcome::Mapped
            << 3600u;
    QTest::newRow("another port's mapping first")
            << QList<QByteArray>{mappingAnswer(1813, 1813, 60), mapped} << Outcome::Mapped << 3600u;
    // A lifetime of 0 is how a router says the mapping is gone.
    QTest::newRow("granted for no time")
            << QList<QByteArray>{mappingAnswer(1812, 1812, 0)} << Outcome::Refused << 0u;
    QTest::newRow("not authorized")
            << QList<QByteArray>{mappingAnswer(1812, 0, 0, "82", "0002")} << Outcome::Refused << 0u;
    QTest::newRow("no public address yet")
            << QList<QByteArray>{mappingAnswer(1812, 0, 0, "82", "0003")}
            << Outcome::NoPublicAddress << 0u;
}

void TestNatPmpClient::mappingAnswerIsReadOrIgnored()
{
    QFETCH(QList<QByteArray>, replies);
    QFETCH(Outcome, outcome);
    QFETCH(quint32, lifetime);
    NatPmpClient client;
    m_router->serve(client, m_answers);
    client.map({1812, 3600, {}});
    const QNetworkDatagram request = mappingRequest();
    QVERIFY(request.isValid());
    for (const QByteArray &reply : replies)
        m_router->answer(request, reply);
    QTRY_COMPARE(m_answers.size(), 1);
    const MappingAnswer &answer = m_answers.first();
    QVERIFY2(answer.outcome == outcome, qPrintable(answer.detail));
    if (outcome == Outcome::Mapped) {
        QCOMPARE(answer.externalPort, quint16(1812));
        QCOMPARE(answer.externalAddress, QHostAddress(QStringLiteral("11.22.33.1")));
    }
    QCOMPARE(answer.lifetime, lifetime);
}

void TestNatPmpClient::aDeleteIsConfirmedOnlyBySuccess_data()
{
    QTest::addColumn<QByteArray>("result");
    QTest::addColumn<MappingRemoval::Outcome>("outcome");
    QTest::newRow("removed") << QByteArray("0000") << MappingRemoval::Outcome::Removed;
    QTest::newRow("not authorized") << QByteArray("0002") << MappingRemoval::Outcome::Refused;
}

void TestNatPmpClient::aDeleteIsConfirmedOnlyBySuccess()
{
    QFETCH(QByteArray, result);
    QFETCH(MappingRemoval::Outcome, outcome);
    NatPmpClient client;
    m_router->serve(client, m_answers);
    QList<MappingRemoval> removals;
    connect(&client, &MappingProtocol::unmapped, &client,
            [&removals](const MappingRemoval &removal) { removals.append(removal); });
    client.map({1812, 3600, {}});
    const QNetworkDatagram request = mappingRequest();
    QVERIFY(request.isValid());
    m_router->answer(request, mappingAnswer(1812, 1812, 3600));
    QTRY_COMPARE(m_answers.size(), 1);

    client.unmap();
    const QNetworkDatagram deletion = m_router->take(asksMapping(0));
    QVERIFY(deletion.isValid());
    m_router->answer(deletion, mappingAnswer(1812, 0, 0, "82", result));
    QTRY_COMPARE(removals.size(), 1);
    QVERIFY2(removals.first().outcome == outcome, qPrintable(removals.first().detail));
}

// Open, Close while the router is asked, Open again: NAT-PMP has no nonce, yet the router's
// late grant of the first request is neither taken for the second nor left in place, and the
// first exchange's socket closes once the router has confirmed the delete.
void TestNatPmpClient::mappingGivenUpOnIsWithdrawnAndTheNextAnswered()
{
    NatPmpClient client;
    m_router->serve(client, m_answers);
    const int descriptors = openDescriptors();
    client.map({1812, 3600, {}});
    const QNetworkDatagram first = mappingRequest();
    QVERIFY(first.isValid());

    QSignalSpy settled(&client, &MappingProtocol::settled);
    client.abandon();
    QVERIFY(client.isSettling());
    const auto fromFirst = [&](const QNetworkDatagram &request) {
        return request.isValid() && request.senderPort() == first.senderPort();
    };
    QVERIFY(fromFirst(m_router->take(asksMapping(0))));

    client.map({1812, 3600, {}});
    const QNetworkDatagram second = mappingRequest();
    QVERIFY(second.isValid() && !fromFirst(second));
    // The first grant comes last, with another lifetime, as a slow router's would.
    m_router->answer(second, mappingAnswer(1812, 1812, 3600));
    m_router->answer(first, mappingAnswer(1812, 1812, 7200));
    QTRY_COMPARE(m_answers.size(), 1);
    QCOMPARE(m_answers.first().outcome, Outcome::Mapped);
    QCOMPARE(m_answers.first().lifetime, 3600u);
    QVERIFY(client.isSettling());

    const QNetworkDatagram again = m_router->take(asksMapping(0));
    QVERIFY(fromFirst(again));
    m_router->answer(again, mappingAnswer(1812, 0, 0));
    // At the router's word, well before the bound that ends a withdrawal nobody confirms.
    QTRY_COMPARE_WITH_TIMEOUT(openDescriptors(), descriptors, NatPmpClient::GiveUpMs / 2);
    QCOMPARE(settled.size(), 1);
    QCOMPARE(settled.first().first().toString(),
             QStringLiteral("NAT-PMP at %1: given up on, then removed")
                     .arg(m_router->address.toString()));
    QVERIFY(!client.isSettling());
    QCOMPARE(m_answers.size(), 1);
}

// A router that never answers for the mapping given up on: the client settles all the same,
// within the bound that the port's close waits for it.
void TestNatPmpClient::mappingGivenUpOnSettlesAtTheBound()
{
    NatPmpClient client;
    m_router->serve(client, m_answers);
    QSignalSpy settled(&client, &MappingProtocol::settled);
    client.map({1812, 3600, {}});
    QVERIFY(mappingRequest().isValid());
    client.abandon();
    QVERIFY(client.isSettling());
    QVERIFY(settled.wait(NatPmpClient::GiveUpMs + 1000));
    QVERIFY2(settled.first().first().toString().endsWith(QStringLiteral("no answer in 2 s")),
             qPrintable(settled.first().first().toString()));
    QVERIFY(!client.isSettling());
    QCOMPARE(settled.size(), 1);
    QVERIFY(m_answers.isEmpty());
}

// Every press of the button on a machine whose router cannot be reached starts NAT-PMP anew;
// the socket of each failed start is closed again.
void TestNatPmpClient::failedStartLeavesNoSocketOpen()
{
    NatPmpClient client;
    m_router->serve(client, m_answers);
    // Connecting to the broadcast address is refused, as a machine without a route is.
    client.setGateway(QHostAddress(QHostAddress::Broadcast));
    const int descriptors = openDescriptors();
    for (int press = 0; press < 100; ++press)
        client.map({1812, 3600, {}});
    QCOMPARE(m_answers.size(), 100);
    QCOMPARE(m_answers.last().outcome, Outcome::NoAnswer);
    QCOMPARE(openDescriptors(), descriptors);
}

QTEST_GUILESS_MAIN(TestNatPmpClient)
#include "TestNatPmpClient.moc"
