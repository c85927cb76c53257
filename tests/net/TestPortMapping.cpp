#include "net/router/PortMapping.h"
#include "support/FakeMappingProtocol.h"

#include <QSignalSpy>
#include <QTest>

#include <memory>

using Outcome = MappingAnswer::Outcome;
using namespace std::chrono_literals;

Q_DECLARE_METATYPE(Outcome)
Q_DECLARE_METATYPE(PortMapping::State)

class TestPortMapping : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void nothingIsAskedBeforeOpen();
    void protocolsAreAskedInOrder_data();
    void protocolsAreAskedInOrder();
    void pinholeFollowsTheIPv4Attempt_data();
    void pinholeFollowsTheIPv4Attempt();
    void attemptThatHangsEndsAtTheDeadline();
    void leaseIsRenewedAtHalfUntilItLapses_data();
    void leaseIsRenewedAtHalfUntilItLapses();
    void closeRemovesEveryMapping_data();
    void closeRemovesEveryMapping();
    void closeWaitsForAGrantGivenUpOn_data();
    void closeWaitsForAGrantGivenUpOn();
    void aPermanentMappingLeftOpenIsSaidToStay();

private:
    void openAndSettle();

    std::unique_ptr<FakeRouter> m_router;
    std::unique_ptr<PortMapping> m_mapping;
};

namespace {

constexpr int Timeout = 5000;

// A row's answer in a word: "mapped", "mapped:1813" (another port), "mapped:100.64.0.1",
// "mapped:20s" (a lease of 20 s), "none" (no answer), "refused", "conflict" or "private".
MappingAnswer scripted(const QString &word)
{
    const QString kind = word.section(u':', 0, 0);
    const QString extra = word.section(u':', 1);
    if (kind == u"mapped" && extra.endsWith(u's')) {
        return fakeAnswer(Outcome::Mapped, QStringLiteral("11.22.33.1"), 1812,
                          extra.chopped(1).toUInt());
    }
    if (kind == u"mapped") {
        bool isPort = false;
        const quint16 port = extra.toUShort(&isPort);
        return fakeAnswer(Outcome::Mapped,
                          isPort || extra.isEmpty() ? QStringLiteral("11.22.33.1") : extra,
                          isPort ? port : 1812);
    }
    if (kind == u"refused")
        return fakeAnswer(Outcome::Refused);
    if (kind == u"conflict")
        return fakeAnswer(Outcome::Conflict);
    if (kind == u"private")
        return fakeAnswer(Outcome::NoPublicAddress, QStringLiteral("100.64.0.1"));
    return fakeAnswer(Outcome::NoAnswer);
}

} // namespace

void TestPortMapping::init()
{
    m_router = std::make_unique<FakeRouter>();
    m_mapping = std::make_unique<PortMapping>(1812, m_router->factory());
}

void TestPortMapping::openAndSettle()
{
    m_mapping->open();
    QTRY_VERIFY_WITH_TIMEOUT(m_mapping->state() != PortMapping::State::Opening, Timeout);
}

void TestPortMapping::nothingIsAskedBeforeOpen()
{
    QSignalSpy closed(m_mapping.get(), &PortMapping::closed);
    m_mapping->close();
    QCoreApplication::processEvents();
    QCOMPARE(closed.size(), 1);
    QCOMPARE(m_router->created, 0);
    QVERIFY(m_mapping->statusText().isEmpty());

    m_mapping->open();
    QCOMPARE(m_router->created, 1);
    // The slow look-ups start together with the first request, not before.
    QCOMPARE(m_router->log.mid(0, 4),
             QStringList({"PCP prepare", "NAT-PMP prepare", "UPnP prepare", "PCP map"}));
}

void TestPortMapping::protocolsAreAskedInOrder_data()
{
    QTest::addColumn<QStringList>("answers");
    QTest::addColumn<QStringList>("requests");
    QTest::addColumn<PortMapping::State>("state");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("status");
    using S = PortMapping::State;
    QTest::newRow("the first maps") << QStringList{"mapped", "mapped", "mapped"}
                                    << QStringList{"PCP map"} << S::Open << "11.22.33.1"
                                    << "Port 1812 is open on the router";
    QTest::newRow("the last maps")
            << QStringList{"none", "refused", "mapped"}
            << QStringList{"PCP map", "NAT-PMP map", "UPnP map"} << S::Open << "11.22.33.1"
            << "Port 1812 is open on the router";
    QTest::newRow("port taken ends the search") << QStringList{"conflict", "mapped", "mapped"}
                                                << QStringList{"PCP map"} << S::Closed << ""
                                                << "already forwards port 1812 to another machine";
    QTest::newRow("another port is given back")
            << QStringList{"none", "mapped:1813", "mapped"}
            << QStringList{"PCP map", "NAT-PMP map", "NAT-PMP unmap"} << S::Closed << ""
            << "already forwards port 1812 to another machine";
    QTest::newRow("a shared address is given back")
            << QStringList{"mapped:100.64.0.1", "mapped", "mapped"}
            << QStringList{"PCP map", "PCP unmap"} << S::Closed << ""
            << "Players on the internet cannot reach this router";
    QTest::newRow("a lease too short to renew is given back")
            << QStringList{"mapped:20s", "mapped", "mapped"}
            << QStringList{"PCP map", "PCP unmap", "NAT-PMP map"} << S::Open << "11.22.33.1"
            << "Port 1812 is open on the router";
    QTest::newRow("only leases too short to renew")
            << QStringList{"mapped:20s", "mapped:29s", "mapped:1s"}
            << QStringList{"PCP map",       "PCP unmap", "NAT-PMP map",
                           "NAT-PMP unmap", "UPnP map",  "UPnP unmap"}
            << S::Closed << ""
            << "The router would not open port 1812";
    // What UPnP reports for a router that takes permanent leases only.
    QTest::newRow("a lease that never ends")
            << QStringList{"none", "none", "mapped:0s"}
            << QStringList{"PCP map", "NAT-PMP map", "UPnP map"} << S::Open << "11.22.33.1"
            << "Port 1812 is open on the router";
    QTest::newRow("a private router ends the search")
            << QStringList{"none", "private", "mapped"} << QStringList{"PCP map", "NAT-PMP map"}
            << S::Closed << ""
            << "Players on the internet cannot reach this router";
    QTest::newRow("a refusal outweighs silence")
            << QStringList{"refused", "none", "none"}
            << QStringList{"PCP map", "NAT-PMP map", "UPnP map"} << S::Closed << ""
            << "forward TCP port 1812 to this machine, 192.168.77.10, by hand";
    QTest::newRow("nobody answers")
            << QStringList{"none", "none", "none"}
            << QStringList{"PCP map", "NAT-PMP map", "UPnP map"} << S::Closed << ""
            << "No router answered. Forward TCP port 1812 on your router to this machine, "
               "192.168.77.10";
}

void TestPortMapping::protocolsAreAskedInOrder()
{
    QFETCH(QStringList, answers);
    QFETCH(QStringList, requests);
    QFETCH(PortMapping::State, state);
    QFETCH(QString, address);
    QFETCH(QString, status);
    const QStringList names{"PCP", "NAT-PMP", "UPnP"};
    for (qsizetype i = 0; i < names.size(); ++i)
        m_router->mapAnswers[names.at(i)] = {scripted(answers.at(i))};
    openAndSettle();
    // A mapping given back is given back at once, not later.
    QCoreApplication::processEvents();

    QCOMPARE(m_router->requests(), requests);
    QCOMPARE(m_mapping->state(), state);
    QCOMPARE(m_mapping->publicAddress(), address);
    QVERIFY2(m_mapping->statusText().contains(status), qPrintable(m_mapping->statusText()));
    QCOMPARE(m_router->pcp->lastRequest.port, quint16(1812));
    QCOMPARE(m_router->pcp->lastRequest.lifetime, PortMapping::LeaseSeconds);
}

void TestPortMapping::pinholeFollowsTheIPv4Attempt_data()
{
    QTest::addColumn<QString>("ipv6");
    QTest::addColumn<QString>("pcp");
    QTest::addColumn<QString>("pcp6");
    QTest::addColumn<QStringList>("requests");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("status");
    const QString v6 = QStringLiteral("2001:db8:77::10");
    QTest::newRow("both open") << v6 << "mapped"
                               << "mapped:2001:db8:77::10" << QStringList{"PCP map", "PCP6 map"}
                               << v6 << "Players with IPv6 can use the IPv6 address instead";
    QTest::newRow("IPv6 through UPnP") << v6 << "mapped"
                                       << "none" << QStringList{"PCP map", "PCP6 map", "UPnP6 map"}
                                       << v6 << "Port 1812 is open";
    // Behind a provider's NAT, IPv6 may be the only way in.
    QTest::newRow("IPv6 alone") << v6 << "private"
                                << "mapped:2001:db8:77::10" << QStringList{"PCP map", "PCP6 map"}
                                << v6
                                << "Players with IPv6 can still join at the IPv6 address below";
    QTest::newRow("no global IPv6 address") << ""
                                            << "mapped"
                                            << "mapped" << QStringList{"PCP map"} << ""
                                            << "Port 1812 is open";
}

void TestPortMapping::pinholeFollowsTheIPv4Attempt()
{
    QFETCH(QString, ipv6);
    QFETCH(QString, pcp);
    QFETCH(QString, pcp6);
    QFETCH(QStringList, requests);
    QFETCH(QString, address);
    QFETCH(QString, status);
    m_router->ipv6Address = ipv6;
    m_router->mapAnswers[QStringLiteral("PCP")] = {scripted(pcp)};
    m_router->mapAnswers[QStringLiteral("PCP6")] = {scripted(pcp6)};
    m_router->mapAnswers[QStringLiteral("UPnP6")] = {scripted("mapped:" + ipv6)};
    openAndSettle();
    QCoreApplication::processEvents();
    QCOMPARE(m_router->requests(), requests);
    QCOMPARE(m_mapping->state(), PortMapping::State::Open);
    QCOMPARE(m_mapping->publicIPv6Address(), address);
    QVERIFY2(m_mapping->statusText().contains(status), qPrintable(m_mapping->statusText()));
    if (!ipv6.isEmpty())
        QCOMPARE(m_router->pcp6->lastRequest.internalAddress, QHostAddress(ipv6));
    else
        QVERIFY(m_mapping->detailText().contains(QStringLiteral("no global IPv6 address")));
}

void TestPortMapping::attemptThatHangsEndsAtTheDeadline()
{
    m_mapping->open();
    auto *deadline = m_mapping->findChild<QTimer *>(QStringLiteral("attemptDeadline"));
    QVERIFY(deadline && deadline->isActive());
    QVERIFY(deadline->interval() <= 10000);
    QCoreApplication::processEvents();
    QCOMPARE(m_mapping->state(), PortMapping::State::Opening);

    m_mapping->onAttemptDeadline();
    QCOMPARE(m_router->requests(), QStringList({"PCP map", "PCP abandon"}));
    QCOMPARE(m_mapping->state(), PortMapping::State::Closed);
    QVERIFY(m_mapping->statusText().startsWith(QStringLiteral("No router answered.")));
    QVERIFY(m_mapping->detailText().contains(QStringLiteral("PCP: no answer within 10 s")));

    // An answer that comes after all changes nothing.
    emit m_router->pcp->answered(scripted("mapped"));
    QCOMPARE(m_mapping->state(), PortMapping::State::Closed);
    QVERIFY(m_mapping->publicAddress().isEmpty());
}

void TestPortMapping::leaseIsRenewedAtHalfUntilItLapses_data()
{
    QTest::addColumn<quint32>("granted");
    // What each renewal brings: a granted lifetime, or 0 for no answer.
    QTest::addColumn<QList<quint32>>("renewals");
    // The seconds to the next renewal after the first mapping and after each renewal; 0 once
    // the lease has lapsed.
    QTest::addColumn<QList<int>>("waits");
    QTest::newRow("renewed as granted")
            << 3600u << QList<quint32>{120, 600} << QList<int>{1800, 60, 300};
    QTest::newRow("a longer lease than asked") << 86400u << QList<quint32>{} << QList<int>{1800};
    QTest::newRow("renewed too short to renew again")
            << 3600u << QList<quint32>{20} << QList<int>{1800, 0};
    QTest::newRow("retried at half the time left")
            << 120u << QList<quint32>{0, 0, 120, 0, 0, 0} << QList<int>{60, 30, 15, 60, 30, 15, 0};
}

void TestPortMapping::leaseIsRenewedAtHalfUntilItLapses()
{
    QFETCH(quint32, granted);
    QFETCH(QList<quint32>, renewals);
    QFETCH(QList<int>, waits);
    m_router->mapAnswers[QStringLiteral("PCP")] = {
            fakeAnswer(Outcome::Mapped, QStringLiteral("11.22.33.1"), 1812, granted)};
    openAndSettle();
    QCOMPARE(m_mapping->nextRenewal(), std::chrono::seconds(waits.first()));
    for (qsizetype i = 0; i < renewals.size(); ++i) {
        m_router->pcp->renewAnswers.append(renewals.at(i) ? fakeAnswer(Outcome::Mapped,
                                                                       QStringLiteral("11.22.33.1"),
                                                                       1812, renewals.at(i))
                                                          : fakeAnswer(Outcome::NoAnswer));
        const qsizetype asked = m_router->log.count(QStringLiteral("PCP renew"));
        m_mapping->onRenewalDue();
        QCOMPARE(m_router->log.count(QStringLiteral("PCP renew")), asked + 1);
        QTRY_VERIFY_WITH_TIMEOUT(m_router->pcp->renewAnswers.isEmpty(), Timeout);
        QCoreApplication::processEvents();
        const int wait = waits.at(i + 1);
        if (wait == 0) {
            QCOMPARE(m_mapping->state(), PortMapping::State::Closed);
            QVERIFY(!m_mapping->nextRenewal());
            QVERIFY(m_mapping->statusText().contains(QStringLiteral("no longer renews")));
            QVERIFY(m_mapping->publicAddress().isEmpty());
            // What the router may still hold of it goes too.
            QCOMPARE(m_router->requests().last(), QStringLiteral("PCP unmap"));
        } else {
            QCOMPARE(m_mapping->state(), PortMapping::State::Open);
            QCOMPARE(m_mapping->nextRenewal(), std::chrono::seconds(wait));
        }
    }
}

void TestPortMapping::closeRemovesEveryMapping_data()
{
    QTest::addColumn<bool>("routerAnswers");
    QTest::addColumn<bool>("whileOpening");
    QTest::newRow("the router answers") << true << false;
    QTest::newRow("the router is silent") << false << false;
    QTest::newRow("while the pinhole is asked for") << true << true;
}

void TestPortMapping::closeRemovesEveryMapping()
{
    QFETCH(bool, routerAnswers);
    QFETCH(bool, whileOpening);
    m_router->ipv6Address = QStringLiteral("2001:db8:77::10");
    m_router->mapAnswers[QStringLiteral("PCP")] = {scripted("mapped")};
    if (!whileOpening)
        m_router->mapAnswers[QStringLiteral("PCP6")] = {scripted("mapped:2001:db8:77::10")};
    m_mapping->open();
    m_router->pcp->answersUnmap = routerAnswers;
    m_router->pcp6->answersUnmap = routerAnswers;
    QTRY_VERIFY_WITH_TIMEOUT(m_router->log.contains(QStringLiteral("PCP6 map")), Timeout);
    QCoreApplication::processEvents();
    QCOMPARE(m_mapping->state(),
             whileOpening ? PortMapping::State::Opening : PortMapping::State::Open);

    QSignalSpy closed(m_mapping.get(), &PortMapping::closed);
    m_mapping->close();
    QStringList expected{"PCP map", "PCP6 map"};
    if (whileOpening)
        expected << "PCP6 abandon"
                 << "PCP unmap";
    else
        expected << "PCP unmap"
                 << "PCP6 unmap";
    QCOMPARE(m_router->requests(), expected);
    QVERIFY(!m_mapping->nextRenewal());
    if (routerAnswers) {
        QVERIFY(closed.wait(Timeout));
        QVERIFY(m_mapping->statusText().contains(QStringLiteral("is closed on the router")));
    } else {
        QCoreApplication::processEvents();
        QCOMPARE(closed.size(), 0);
        auto *deadline = m_mapping->findChild<QTimer *>(QStringLiteral("closeDeadline"));
        QVERIFY(deadline && deadline->isActive() && deadline->interval() <= 3000);
        m_mapping->onCloseDeadline();
        QVERIFY(m_mapping->statusText().contains(QStringLiteral("closes by itself")));
        QVERIFY(m_router->log.contains(QStringLiteral("PCP abandon")));
    }
    QCOMPARE(closed.size(), 1);
    QCOMPARE(m_mapping->state(), PortMapping::State::Closed);
    QVERIFY(m_mapping->publicAddress().isEmpty());
    QVERIFY(m_mapping->publicIPv6Address().isEmpty());
}

void TestPortMapping::closeWaitsForAGrantGivenUpOn_data()
{
    QTest::addColumn<bool>("attemptGaveUp");
    QTest::addColumn<bool>("routerAnswers");
    QTest::newRow("closed while the router is asked") << false << true;
    QTest::newRow("closed after the attempt gave up") << true << true;
    QTest::newRow("the router never answers for it") << false << false;
}

// A protocol given up on while the router was granting may still get its grant: the port is
// said to be closed only once the router has answered for it, and at the bound, plainly not.
void TestPortMapping::closeWaitsForAGrantGivenUpOn()
{
    QFETCH(bool, attemptGaveUp);
    QFETCH(bool, routerAnswers);
    m_router->mapAnswers[QStringLiteral("PCP")] = {scripted("none")};
    m_router->mapAnswers[QStringLiteral("NAT-PMP")] = {scripted("none")};
    m_mapping->open();
    m_router->upnp->settlesAfterAbandon = true;
    QTRY_VERIFY_WITH_TIMEOUT(m_router->log.contains(QStringLiteral("UPnP map")), Timeout);
    if (attemptGaveUp) {
        m_mapping->onAttemptDeadline();
        QCOMPARE(m_mapping->state(), PortMapping::State::Closed);
    }

    QSignalSpy closed(m_mapping.get(), &PortMapping::closed);
    m_mapping->close();
    QCOMPARE(m_router->log.count(QStringLiteral("UPnP abandon")), 1);
    QCoreApplication::processEvents();
    QCOMPARE(closed.size(), 0);
    QCOMPARE(m_mapping->state(), PortMapping::State::Closing);
    if (routerAnswers) {
        m_router->upnp->settle();
        QVERIFY(m_mapping->statusText().contains(QStringLiteral("is closed on the router")));
        QVERIFY(m_mapping->detailText().contains(QStringLiteral("UPnP taken back")));
    } else {
        m_mapping->onCloseDeadline();
        QVERIFY(m_mapping->statusText().startsWith(
                QStringLiteral("The router did not answer in time.")));
        QVERIFY(m_mapping->detailText().contains(QStringLiteral("UPnP: no answer within 3 s")));
    }
    QCOMPARE(closed.size(), 1);
    QCOMPARE(m_mapping->state(), PortMapping::State::Closed);
}

// A router that takes only permanent leases keeps a mapping it was not told in time to remove:
// the window says so, rather than promise that it lapses.
void TestPortMapping::aPermanentMappingLeftOpenIsSaidToStay()
{
    m_router->mapAnswers[QStringLiteral("PCP")] = {scripted("none")};
    m_router->mapAnswers[QStringLiteral("NAT-PMP")] = {scripted("none")};
    m_router->mapAnswers[QStringLiteral("UPnP")] = {
            fakeAnswer(Outcome::Mapped, QStringLiteral("11.22.33.1"), 1812, 0)};
    openAndSettle();
    QCOMPARE(m_mapping->state(), PortMapping::State::Open);
    m_router->upnp->answersUnmap = false;
    m_mapping->close();
    m_mapping->onCloseDeadline();
    QVERIFY2(m_mapping->statusText().contains(
                     QStringLiteral("Port 1812 stays open on it until you remove it")),
             qPrintable(m_mapping->statusText()));
}

QTEST_GUILESS_MAIN(TestPortMapping)
#include "TestPortMapping.moc"
