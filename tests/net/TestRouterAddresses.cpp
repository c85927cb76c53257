/*
 * Checks isPrivateOrShared at the edges of the address ranges for which it must answer true. The
 * data function gives each range as a row of two lists, one of addresses inside the range and one
 * of neighbours just outside it. Qt Test runs the test function once per row, and that function
 * walks both lists. The addresses are only parsed, so the test needs no network.
 */
#include "net/router/RouterAddresses.h"

#include <QTest>

class TestRouterAddresses : public QObject
{
    Q_OBJECT

private slots:
    void unreachableRangesAreKnown_data();
    void unreachableRangesAreKnown();
};

void TestRouterAddresses::unreachableRangesAreKnown_data()
{
    // A range's first and last address, and those just beyond it that players can reach.
    QTest::addColumn<QStringList>("inside");
    QTest::addColumn<QStringList>("outside");
    QTest::newRow("this network, 0/8")
            << QStringList{"0.0.0.0", "0.255.255.255"} << QStringList{"1.0.0.0"};
    QTest::newRow("private, 10/8") << QStringList{"10.0.0.0", "10.255.255.255"}
                                   << QStringList{"9.255.255.255", "11.0.0.0"};
    QTest::newRow("carrier-grade NAT, 100.64/10") << QStringList{"100.64.0.0", "100.127.255.255"}
                                                  << QStringList{"100.63.255.255", "100.128.0.0"};
    QTest::newRow("loopback, 127/8") << QStringList{"127.0.0.0", "127.255.255.255"}
                                     << QStringList{"126.255.255.255", "128.0.0.0"};
    QTest::newRow("link-local, 169.254/16") << QStringList{"169.254.0.0", "169.254.255.255"}
                                            << QStringList{"169.253.255.255", "169.255.0.0"};
    // Twelve bits fix the upper half of the second byte, so it runs from 16 to 31.
    QTest::newRow("private, 172.16/12") << QStringList{"172.16.0.0", "172.31.255.255"}
                                        << QStringList{"172.15.255.255", "172.32.0.0"};
    QTest::newRow("protocol assignments with DS-Lite, 192.0.0/24")
            << QStringList{"192.0.0.0", "192.0.0.2", "192.0.0.255"}
            << QStringList{"191.255.255.255", "192.0.1.0"};
    QTest::newRow("documentation, 192.0.2/24")
            << QStringList{"192.0.2.0", "192.0.2.255"} << QStringList{"192.0.1.255", "192.0.3.0"};
    QTest::newRow("private, 192.168/16") << QStringList{"192.168.0.0", "192.168.255.255"}
                                         << QStringList{"192.167.255.255", "192.169.0.0"};
    // Fifteen bits leave the last bit of the second byte free, so the range covers both 198.18 and
    // 198.19.
    QTest::newRow("benchmarking, 198.18/15") << QStringList{"198.18.0.0", "198.19.255.255"}
                                             << QStringList{"198.17.255.255", "198.20.0.0"};
    QTest::newRow("documentation, 198.51.100/24") << QStringList{"198.51.100.0", "198.51.100.255"}
                                                  << QStringList{"198.51.99.255", "198.51.101.0"};
    QTest::newRow("documentation, 203.0.113/24") << QStringList{"203.0.113.0", "203.0.113.255"}
                                                 << QStringList{"203.0.112.255", "203.0.114.0"};
    // 240/4 follows at once, so only the lower edge is outside.
    QTest::newRow("multicast, 224/4")
            << QStringList{"224.0.0.0", "239.255.255.255"} << QStringList{"223.255.255.255"};
    QTest::newRow("reserved and broadcast, 240/4")
            << QStringList{"240.0.0.0", "255.255.255.255"} << QStringList{};
    // As PCP carries an IPv4 address, mapped into IPv6.
    QTest::newRow("mapped into IPv6") << QStringList{"::ffff:100.64.0.1", "::ffff:192.0.0.2"}
                                      << QStringList{"::ffff:11.22.33.1"};
    QTest::newRow("no address at all") << QStringList{""} << QStringList{};
}

void TestRouterAddresses::unreachableRangesAreKnown()
{
    QFETCH(QStringList, inside);
    QFETCH(QStringList, outside);
    // QVERIFY2 leaves the function at the first failure, so later addresses of that row go
    // unchecked. The message names the address, as the row alone would not tell which one failed.
    for (const QString &address : inside)
        QVERIFY2(isPrivateOrShared(QHostAddress(address)), qPrintable(address));
    for (const QString &address : outside)
        QVERIFY2(!isPrivateOrShared(QHostAddress(address)), qPrintable(address));
}

QTEST_GUILESS_MAIN(TestRouterAddresses)
#include "TestRouterAddresses.moc"
