#include "net/PcpClient.h"

#include <QTest>

Q_DECLARE_METATYPE(PcpMapReply::Status)

class TestPcpClient : public QObject
{
    Q_OBJECT

private slots:
    void requestIsLaidOutByteForByte_data();
    void requestIsLaidOutByteForByte();
    void replyIsReadOrIgnored_data();
    void replyIsReadOrIgnored();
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

} // namespace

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

QTEST_GUILESS_MAIN(TestPcpClient)
#include "TestPcpClient.moc"
