/*
 * Checks the links that webLinks() builds from a network address, a public address and a port. An
 * address that is missing or cannot be read gives an empty link, and forCode() picks the one link
 * to show as a code: the local one, or the internet one when there is no local link.
 */
#include "net/web/WebLinks.h"

#include <QTest>

// The links the connections window gives browser players.
class TestWebLinks : public QObject
{
    Q_OBJECT

private slots:
    void linksFromTheAddresses_data();
    void linksFromTheAddresses();
};

void TestWebLinks::linksFromTheAddresses_data()
{
    QTest::addColumn<QString>("lan");
    QTest::addColumn<QString>("publicAddress");
    QTest::addColumn<QString>("local");
    QTest::addColumn<QString>("internet");
    QTest::addColumn<QString>("forCode");
    const QString home = QStringLiteral("http://192.168.1.20:1813/");
    const QString outside = QStringLiteral("http://203.0.113.7:1813/");
    QTest::newRow("port closed on the router") << "192.168.1.20"
                                               << "" << home << "" << home;
    QTest::newRow("port open") << "192.168.1.20"
                               << "203.0.113.7" << home << outside << home;
    // Both addresses are the same, so a second link would only repeat the first; internet stays
    // empty.
    QTest::newRow("this machine is the public address")
            << "203.0.113.7"
            << "203.0.113.7" << outside << "" << outside;
    QTest::newRow("no address on a network") << ""
                                             << "203.0.113.7"
                                             << "" << outside << outside;
    QTest::newRow("nothing at all") << ""
                                    << ""
                                    << ""
                                    << ""
                                    << "";
    // The public address comes in as text, and text that is no address must not end up in a link.
    QTest::newRow("a public address that is none") << "192.168.1.20"
                                                   << "<a href=x>" << home << "" << home;
    // The brackets keep the address's own colons apart from the one before the port. The scope
    // "%eth0" names an interface of this machine and means nothing on another.
    QTest::newRow("IPv6 in brackets, without its scope") << "fe80::1%eth0"
                                                         << "2001:db8::7"
                                                         << "http://[fe80::1]:1813/"
                                                         << "http://[2001:db8::7]:1813/"
                                                         << "http://[fe80::1]:1813/";
}

void TestWebLinks::linksFromTheAddresses()
{
    QFETCH(QString, lan);
    QFETCH(QString, publicAddress);
    QFETCH(QString, local);
    QFETCH(QString, internet);
    QFETCH(QString, forCode);
    // An empty lan gives a null QHostAddress, which stands for having no network address.
    const WebLinks links = webLinks(QHostAddress(lan), publicAddress, 1813);
    QCOMPARE(links.local, local);
    QCOMPARE(links.internet, internet);
    QCOMPARE(links.forCode(), forCode);
}

QTEST_GUILESS_MAIN(TestWebLinks)
#include "TestWebLinks.moc"
