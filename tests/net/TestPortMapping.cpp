/*
 * Runs PortMapping, which opens, renews and removes port forwards, against fake protocols that
 * answer from a script and log what they are asked. The usual path is to fill m_router's answers,
 * call open(), let the event loop run until the state leaves Opening, and compare the log, state
 * and texts with a table row. The fakes come into being at open() or later, so answers kept by
 * label are set before it and switches on a single fake after it. Deadlines and renewals are not
 * waited for: the tests call onAttemptDeadline(), onRenewalDue() and onCloseDeadline() themselves.
 */
#include "net/router/PortMapping.h"
#include "support/FakeMappingProtocol.h"

#include <QSignalSpy>
#include <QTest>

#include <memory>

using Outcome = MappingAnswer::Outcome;
using namespace std::chrono_literals;

// QTest keeps the cells of a data table by meta type, so a type used in addColumn() and QFETCH has
// to be declared to it. PortMapping::State is such a column in protocolsAreAskedInOrder_data() and
// portsBesideFollowTheTablesProtocol_data().
Q_DECLARE_METATYPE(Outcome)
Q_DECLARE_METATYPE(PortMapping::State)

class TestPortMapping : public QObject
{
    Q_OBJECT

private slots:
    // QTest runs this before each test function and again before each row of a data table, so no
    // row sees the log, the leases or the pending removals of the one before it.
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
    void setPortsRefusesABadSet_data();
    void setPortsRefusesABadSet();
    void portsBesideFollowTheTablesProtocol_data();
    void portsBesideFollowTheTablesProtocol();
    void anAnswerCountsOnlyForItsOwnPort();
    void changingTheSetWhileOpening_data();
    void changingTheSetWhileOpening();
    void changingTheSetWhileOpen_data();
    void changingTheSetWhileOpen();
    void aPortPutBackWaitsForItsRemoval();
    void everyLeaseIsRenewedInTime();
    void closeRemovesBothPortsWithinTheBound_data();
    void closeRemovesBothPortsWithinTheBound();
    void aLateGrantForThePortBesideIsWaitedFor();
    void closeWaitsForTheRemovalOfAGrantOfNoUse_data();
    void closeWaitsForTheRemovalOfAGrantOfNoUse();
    void aProtocolIsAskedAgainOnceItsRemovalIsAnswered_data();
    void aProtocolIsAskedAgainOnceItsRemovalIsAnswered();
    void aRouterThatGrantsNothingOfUseIsAskedNoMore();
    void closeNamesAPortTheRouterMayStillForward_data();
    void closeNamesAPortTheRouterMayStillForward();
    void aLapsedLeaseIsRemovedBeforeAnythingElse_data();
    void aLapsedLeaseIsRemovedBeforeAnythingElse();
    void closeWaitsForRemovalsAnsweredAtOnce_data();
    void closeWaitsForRemovalsAnsweredAtOnce();

private:
    // Opens the mapping and runs the event loop until the attempt is over, whether that ends in
    // Open or Closed; the caller checks which. A failure in here returns from this helper alone,
    // so the caller still goes on to its own checks.
    void openAndSettle();
    // Scripts the fakes from "label=word" pairs: "PCP:1813=refused".
    void script(const QStringList &answers);

    // Holds the scripted answers, the log and pointers to the fakes. PortMapping is built with
    // this object's factory, so init() has to make the router first.
    std::unique_ptr<FakeRouter> m_router;
    std::unique_ptr<PortMapping> m_mapping;
};

namespace {

// Milliseconds, as an upper limit for the QTRY macros and QSignalSpy::wait(). Both return as soon
// as their condition holds, so a passing run does not take this long.
constexpr int Timeout = 5000;

// A row's answer in a word: "mapped", "mapped:1813" (another port), "mapped:100.64.0.1",
// "mapped:20s" (a lease of 20 s), "none" (no answer), "refused", "conflict" or "private". A
// mapping is on the port asked for, 1812 unless told.
MappingAnswer scripted(const QString &word, quint16 asked = 1812)
{
    // Only the first colon divides the word, so an IPv6 address keeps its own:
    // "mapped:2001:db8:77::10" gives the kind "mapped" and the extra "2001:db8:77::10".
    const QString kind = word.section(u':', 0, 0);
    const QString extra = word.section(u':', 1);
    // The lease form has to be tried before the port and address forms below: "20s" is not a
    // number to toUShort() and would end up as an external address. Here "mapped:20s" loses its
    // last letter and becomes a lifetime of 20, and "mapped:0s" a lifetime of 0, which stands for
    // a lease without end.
    if (kind == u"mapped" && extra.endsWith(u's')) {
        return fakeAnswer(Outcome::Mapped, QStringLiteral("11.22.33.1"), asked,
                          extra.chopped(1).toUInt());
    }
    if (kind == u"mapped") {
        bool isPort = false;
        const quint16 port = extra.toUShort(&isPort);
        return fakeAnswer(Outcome::Mapped,
                          isPort || extra.isEmpty() ? QStringLiteral("11.22.33.1") : extra,
                          isPort ? port : asked);
    }
    if (kind == u"refused")
        return fakeAnswer(Outcome::Refused);
    if (kind == u"conflict")
        return fakeAnswer(Outcome::Conflict);
    if (kind == u"private")
        return fakeAnswer(Outcome::NoPublicAddress, QStringLiteral("100.64.0.1"));
    // Reached by "none" and by every word not known above, so a misspelt word in a row acts as a
    // silent router instead of failing the test.
    return fakeAnswer(Outcome::NoAnswer);
}

} // namespace

// Leaves a mapping for port 1812 alone that has not been opened. Tests that need the web port,
// 1813, add it with setPorts().
void TestPortMapping::init()
{
    m_router = std::make_unique<FakeRouter>();
    m_mapping = std::make_unique<PortMapping>(1812, m_router->factory());
}

// Answers are appended, not replaced, so a label given twice holds one answer for each of two
// requests. aPortPutBackWaitsForItsRemoval() relies on that for the second request to PCP:1813.
void TestPortMapping::script(const QStringList &answers)
{
    for (const QString &pair : answers) {
        // The pair is cut at the equals sign before the label is cut at its colon, since the
        // answer may contain colons as well. "PCP:1813=mapped" gives the label "PCP:1813" and an
        // answer for port 1813; "PCP6=mapped:2001:db8:77::10" has no port in its label, so its
        // answer is for 1812.
        const QString label = pair.section(u'=', 0, 0);
        const QString port = label.section(u':', 1);
        m_router->mapAnswers[label].append(
                scripted(pair.section(u'=', 1), port.isEmpty() ? 1812 : port.toUShort()));
    }
}

// A protocol that is asked but has no scripted answer stays silent and keeps the state at Opening,
// so this would fail at the timeout. Tests that want a request to hang call open() directly
// instead.
void TestPortMapping::openAndSettle()
{
    m_mapping->open();
    QTRY_VERIFY_WITH_TIMEOUT(m_mapping->state() != PortMapping::State::Opening, Timeout);
}

// Closing a mapping that was never opened must still report closed(), or a caller that waits for
// the signal would wait for ever. It must do so without making a protocol or leaving a status text
// behind.
void TestPortMapping::nothingIsAskedBeforeOpen()
{
    QSignalSpy closed(m_mapping.get(), &PortMapping::closed);
    m_mapping->close();
    QCoreApplication::processEvents();
    QCOMPARE(closed.size(), 1);
    QCOMPARE(m_router->created, 0);
    QVERIFY(m_mapping->statusText().isEmpty());

    m_mapping->open();
    // The count goes up once for the port's whole set, not once for each protocol: it is 1
    // although three protocols are prepared right after.
    QCOMPARE(m_router->created, 1);
    // The slow look-ups start together with the first request, not before.
    QCOMPARE(m_router->log.mid(0, 4),
             QStringList({"PCP prepare", "NAT-PMP prepare", "UPnP prepare", "PCP map"}));
}

// The answers stand in the order PCP, NAT-PMP, UPnP, and a row may script protocols that should
// not be reached, so that asking them would show in the requests. Silence, a refusal and too short
// a lease pass the search on to the next protocol; a conflict, another port than asked or an
// address that is not public ends it. The status column holds a part of the text, not all of it.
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
    // NAT-PMP grants 1813 although 1812 was asked for. Players would be told the wrong port, so
    // the grant is removed and counts as a conflict: UPnP is not asked, although it would have
    // mapped.
    QTest::newRow("another port is given back")
            << QStringList{"none", "mapped:1813", "mapped"}
            << QStringList{"PCP map", "NAT-PMP map", "NAT-PMP unmap"} << S::Closed << ""
            << "already forwards port 1812 to another machine";
    QTest::newRow("a shared address is given back")
            << QStringList{"mapped:100.64.0.1", "mapped", "mapped"}
            << QStringList{"PCP map", "PCP unmap"} << S::Closed << ""
            << "Players on the internet cannot reach this router";
    // Too short a lease is this protocol's failing and not the router's last word, so the grant is
    // removed and the search goes on. Here 20 s from PCP is given back and NAT-PMP then opens the
    // port.
    QTest::newRow("a lease too short to renew is given back")
            << QStringList{"mapped:20s", "mapped", "mapped"}
            << QStringList{"PCP map", "PCP unmap", "NAT-PMP map"} << S::Open << "11.22.33.1"
            << "Port 1812 is open on the router";
    // The 29 s row sits just under the limit: half of it is 14.5 s, less than the 15 s that is the
    // shortest wait in leaseIsRenewedAtHalfUntilItLapses_data(). With all three given back, the
    // text is that of a refusal, since the router did answer.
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
    // The refusal comes first and two silent protocols follow, so the final text must not simply
    // reflect the last answer. A router that refused is there, and "No router answered" would
    // mislead the user.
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

// Takes a row through one whole attempt. The order of names must match the order of the answers
// column, because the two are paired by index.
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

    // Compares the complete list in order, so a protocol asked too often, too early or after the
    // search should have ended fails the row as much as a missing request does.
    QCOMPARE(m_router->requests(), requests);
    QCOMPARE(m_mapping->state(), state);
    QCOMPARE(m_mapping->publicAddress(), address);
    QVERIFY2(m_mapping->statusText().contains(status), qPrintable(m_mapping->statusText()));
    // PCP can be checked in every row because it is the first one asked. The request must carry
    // the mapping's own port and the full lease, whatever the router then grants.
    QCOMPARE(m_router->pcp->lastRequest.port, quint16(1812));
    QCOMPARE(m_router->pcp->lastRequest.lifetime, PortMapping::LeaseSeconds);
}

// The pinhole is asked for after the IPv4 search has ended, first of PCP6 and then of UPnP6;
// NAT-PMP has no part in it. An IPv4 search that ends without a public address does not stop it,
// and a pinhole alone is enough for the state Open.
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
    // PCP6 is scripted to grant here, so the missing "PCP6 map" in the requests shows that the
    // absent address alone kept it from being asked.
    QTest::newRow("no global IPv6 address") << ""
                                            << "mapped"
                                            << "mapped" << QStringList{"PCP map"} << ""
                                            << "Port 1812 is open";
}

// Fills the scripts for both address families, runs one attempt and compares what was asked and
// what the window would show. In every row the result is Open, even where IPv4 got nothing.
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
    // Scripted for all rows but reached only when PCP6 does not map. Without an IPv6 address the
    // word is just "mapped:", which does no harm since UPnP6 is then not asked.
    m_router->mapAnswers[QStringLiteral("UPnP6")] = {scripted("mapped:" + ipv6)};
    openAndSettle();
    QCoreApplication::processEvents();
    QCOMPARE(m_router->requests(), requests);
    QCOMPARE(m_mapping->state(), PortMapping::State::Open);
    QCOMPARE(m_mapping->publicIPv6Address(), address);
    QVERIFY2(m_mapping->statusText().contains(status), qPrintable(m_mapping->statusText()));
    // A pinhole leads to one particular address of this machine, so the request has to name it.
    // The row without such an address has no request to look at; there the detail text must say
    // why none was made.
    if (!ipv6.isEmpty())
        QCOMPARE(m_router->pcp6->lastRequest.internalAddress, QHostAddress(ipv6));
    else
        QVERIFY(m_mapping->detailText().contains(QStringLiteral("no global IPv6 address")));
}

// No answer is scripted, so PCP hangs. The deadline timer is found by its object name and checked
// to be running with at most 10 s, and then its slot is called directly, which spares the test the
// wait.
void TestPortMapping::attemptThatHangsEndsAtTheDeadline()
{
    m_mapping->open();
    auto *deadline = m_mapping->findChild<QTimer *>(QStringLiteral("attemptDeadline"));
    QVERIFY(deadline && deadline->isActive());
    QVERIFY(deadline->interval() <= 10000);
    QCoreApplication::processEvents();
    QCOMPARE(m_mapping->state(), PortMapping::State::Opening);

    // The deadline covers the whole attempt and not one protocol: PCP is abandoned, and NAT-PMP
    // and UPnP are not tried after it. The state is Closed as soon as the call returns.
    m_mapping->onAttemptDeadline();
    QCOMPARE(m_router->requests(), QStringList({"PCP map", "PCP abandon"}));
    QCOMPARE(m_mapping->state(), PortMapping::State::Closed);
    QVERIFY(m_mapping->statusText().startsWith(QStringLiteral("No router answered.")));
    QVERIFY(m_mapping->detailText().contains(QStringLiteral("PCP: no answer within 10 s")));

    // An answer that comes after all changes nothing.
    emit m_router->pcp->answered(scripted("mapped"));
    // The late answer is a good mapping, sent by hand from the protocol that was asked. Taking it
    // would show the port as open after the user was told that no router answered.
    QCOMPARE(m_mapping->state(), PortMapping::State::Closed);
    QVERIFY(m_mapping->publicAddress().isEmpty());
}

// The waits list is one longer than the renewals: its first entry belongs to the first grant and
// entry i + 1 to renewal i.
void TestPortMapping::leaseIsRenewedAtHalfUntilItLapses_data()
{
    QTest::addColumn<quint32>("granted");
    // What each renewal brings: a granted lifetime, or 0 for no answer.
    QTest::addColumn<QList<quint32>>("renewals");
    // The seconds to the next renewal after the first mapping and after each renewal; 0 once
    // the lease has lapsed.
    QTest::addColumn<QList<int>>("waits");
    // Half of each lease as granted, not as asked: 3600 gives 1800, a renewal to 120 gives 60, and
    // one to 600 gives 300.
    QTest::newRow("renewed as granted")
            << 3600u << QList<quint32>{120, 600} << QList<int>{1800, 60, 300};
    // Half of 86400 would be 43200, but the wait stays at the 1800 of a 3600 s lease: a longer
    // grant does not put the next renewal off any further.
    QTest::newRow("a longer lease than asked") << 86400u << QList<quint32>{} << QList<int>{1800};
    QTest::newRow("renewed too short to renew again")
            << 3600u << QList<quint32>{20} << QList<int>{1800, 0};
    // A lease of 120 s is first renewed after 60 s. With no answer 60 s are left, so the next try
    // comes after 30, then after 15; a grant of 120 starts again at 60. After three more failures
    // 15 s are left, half of that is too short a wait, and the lease counts as lapsed.
    QTest::newRow("retried at half the time left")
            << 120u << QList<quint32>{0, 0, 120, 0, 0, 0} << QList<int>{60, 30, 15, 60, 30, 15, 0};
}

// Each round queues one answer, calls onRenewalDue() and reads the next wait. The calls follow one
// another at once, yet 30 must come after 60, so the time left is reckoned from the waits that
// were planned and not from a running clock.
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
        // Counting before the call makes the next check exact: one due renewal sends one request,
        // neither none nor two.
        const qsizetype asked = m_router->log.count(QStringLiteral("PCP renew"));
        m_mapping->onRenewalDue();
        QCOMPARE(m_router->log.count(QStringLiteral("PCP renew")), asked + 1);
        // An empty list shows that the fake has taken its answer, not that PortMapping has dealt
        // with it. The further pass of the event loop gives it the chance to do so before the wait
        // is read.
        QTRY_VERIFY_WITH_TIMEOUT(m_router->pcp->renewAnswers.isEmpty(), Timeout);
        QCoreApplication::processEvents();
        const int wait = waits.at(i + 1);
        // A lapsed lease must leave nothing that looks open: no next renewal, no address, state
        // Closed, and a text that says the renewing has ended.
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

// The third row closes in the middle of an attempt, with the IPv4 mapping already held and the
// pinhole still being asked for. It needs both ways of ending a request at once, removal and
// abandoning.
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
    // Left without an answer, PCP6 hangs, and this keeps the state at Opening for the row that
    // closes during the attempt.
    if (!whileOpening)
        m_router->mapAnswers[QStringLiteral("PCP6")] = {scripted("mapped:2001:db8:77::10")};
    m_mapping->open();
    // The fakes are made by open(), so their switches can be set only now. That is early enough,
    // as no removal is sent before close().
    m_router->pcp->answersUnmap = routerAnswers;
    m_router->pcp6->answersUnmap = routerAnswers;
    QTRY_VERIFY_WITH_TIMEOUT(m_router->log.contains(QStringLiteral("PCP6 map")), Timeout);
    QCoreApplication::processEvents();
    QCOMPARE(m_mapping->state(),
             whileOpening ? PortMapping::State::Opening : PortMapping::State::Open);

    QSignalSpy closed(m_mapping.get(), &PortMapping::closed);
    m_mapping->close();
    QStringList expected{"PCP map", "PCP6 map"};
    // A request still out is given up before the mapping that is held is removed. The list is
    // compared straight after close(), so both must go out inside that call, without a turn of the
    // event loop.
    if (whileOpening)
        expected << "PCP6 abandon"
                 << "PCP unmap";
    else
        expected << "PCP unmap"
                 << "PCP6 unmap";
    QCOMPARE(m_router->requests(), expected);
    QVERIFY(!m_mapping->nextRenewal());
    if (routerAnswers) {
        // wait() counts only signals that come after it is called, so this also shows that
        // closed() was not already emitted inside close().
        QVERIFY(closed.wait(Timeout));
        QVERIFY(m_mapping->statusText().contains(QStringLiteral("is closed on the router")));
    } else {
        QCoreApplication::processEvents();
        QCOMPARE(closed.size(), 0);
        auto *deadline = m_mapping->findChild<QTimer *>(QStringLiteral("closeDeadline"));
        // A silent router may hold up the close for 3 s at most. The timer is checked to be
        // running within that, and then its slot is called directly.
        QVERIFY(deadline && deadline->isActive() && deadline->interval() <= 3000);
        m_mapping->onCloseDeadline();
        // With no answer the port cannot be called closed. The text may say that it closes by
        // itself because this lease ends; aPermanentMappingLeftOpenIsSaidToStay() covers one that
        // does not.
        QVERIFY(m_mapping->statusText().contains(QStringLiteral("closes by itself")));
        QVERIFY(m_router->log.contains(QStringLiteral("PCP abandon")));
    }
    QCOMPARE(closed.size(), 1);
    QCOMPARE(m_mapping->state(), PortMapping::State::Closed);
    QVERIFY(m_mapping->publicAddress().isEmpty());
    QVERIFY(m_mapping->publicIPv6Address().isEmpty());
}

// The second row closes when the state is already Closed because the attempt ran out of time. The
// grant may still come then, so close() must wait all the same and not report at once.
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
    // With this set, the fake counts as busy after abandon() until settle() is called. It has to
    // be in place before UPnP is given up, which happens at the deadline in one row and in close()
    // in the others.
    m_router->upnp->settlesAfterAbandon = true;
    QTRY_VERIFY_WITH_TIMEOUT(m_router->log.contains(QStringLiteral("UPnP map")), Timeout);
    if (attemptGaveUp) {
        m_mapping->onAttemptDeadline();
        QCOMPARE(m_mapping->state(), PortMapping::State::Closed);
    }

    QSignalSpy closed(m_mapping.get(), &PortMapping::closed);
    m_mapping->close();
    // One abandon in every row: where the deadline has already given UPnP up, close() waits for it
    // without abandoning it a second time.
    QCOMPARE(m_router->log.count(QStringLiteral("UPnP abandon")), 1);
    QCoreApplication::processEvents();
    QCOMPARE(closed.size(), 0);
    QCOMPARE(m_mapping->state(), PortMapping::State::Closing);
    if (routerAnswers) {
        // settle() plays the router's late word. The checks follow with no turn of the event loop,
        // so PortMapping must finish the close inside that call.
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
    // The lifetime of 0 stands for a permanent lease, as "mapped:0s" does in a script.
    m_router->mapAnswers[QStringLiteral("UPnP")] = {
            fakeAnswer(Outcome::Mapped, QStringLiteral("11.22.33.1"), 1812, 0)};
    openAndSettle();
    QCOMPARE(m_mapping->state(), PortMapping::State::Open);
    // With the removal unanswered and the close brought to its bound, the mapping is left on the
    // router. As no lease will end it, the text must tell the user to remove it.
    m_router->upnp->answersUnmap = false;
    m_mapping->close();
    m_mapping->onCloseDeadline();
    QVERIFY2(m_mapping->statusText().contains(
                     QStringLiteral("Port 1812 stays open on it until you remove it")),
             qPrintable(m_mapping->statusText()));
}

// A set has to hold at least one port, no port 0 and no port twice. Its first port is the table's,
// and that one can change only while the mapping is closed: 1900 is taken in one row and refused
// in the next, with whileOpen as the only difference.
void TestPortMapping::setPortsRefusesABadSet_data()
{
    QTest::addColumn<QList<quint16>>("ports");
    QTest::addColumn<bool>("whileOpen");
    QTest::addColumn<bool>("taken");
    QTest::newRow("the web port beside") << QList<quint16>{1812, 1813} << true << true;
    QTest::newRow("another table's port while closed")
            << QList<quint16>{1900, 1813} << false << true;
    QTest::newRow("another table's port while open") << QList<quint16>{1900, 1813} << true << false;
    QTest::newRow("no port") << QList<quint16>{} << false << false;
    QTest::newRow("port 0") << QList<quint16>{1812, 0} << false << false;
    QTest::newRow("a port twice") << QList<quint16>{1812, 1813, 1813} << false << false;
    QTest::newRow("the table's port beside itself") << QList<quint16>{1812, 1812} << true << false;
}

void TestPortMapping::setPortsRefusesABadSet()
{
    QFETCH(QList<quint16>, ports);
    QFETCH(bool, whileOpen);
    QFETCH(bool, taken);
    script({"PCP=mapped"});
    if (whileOpen)
        openAndSettle();
    // A refused set must leave the old one whole: after {1812, 0} the ports are still {1812}, not
    // a part of the new list. The table's port is read back as the first of the set.
    QCOMPARE(m_mapping->setPorts(ports), taken);
    QCOMPARE(m_mapping->ports(), taken ? ports : QList<quint16>{1812});
    QCOMPARE(m_mapping->port(), m_mapping->ports().first());
}

// A label with ":1813" is the web port's own protocol, one without is the table's. The web port's
// part is asked only once the table's port has its IPv4 and IPv6 answers, which is why "PCP6 map"
// comes before "PCP:1813 map". Whatever the web port gets, the state follows the table's port.
void TestPortMapping::portsBesideFollowTheTablesProtocol_data()
{
    QTest::addColumn<QString>("ipv6");
    QTest::addColumn<QStringList>("answers");
    QTest::addColumn<QStringList>("requests");
    QTest::addColumn<PortMapping::State>("state");
    QTest::addColumn<QString>("status");
    // Where players reach the web port.
    QTest::addColumn<QString>("web");
    QTest::addColumn<QString>("web6");
    using S = PortMapping::State;
    const QString v6 = QStringLiteral("2001:db8:77::10");
    const QString pinhole = QStringLiteral("mapped:") + v6;
    const QString open = QStringLiteral("Ports 1812 and 1813 are open on the router. Players on "
                                        "the internet type the address below into their "
                                        "Settings.");
    const QString tableOpen = QStringLiteral("Port 1812 is open on the router. Players on the "
                                             "internet type the address below into their "
                                             "Settings.");
    const QString wan = QStringLiteral("11.22.33.1");
    QTest::newRow("both through PCP")
            << "" << QStringList{"PCP=mapped", "PCP:1813=mapped"}
            << QStringList{"PCP map", "PCP:1813 map"} << S::Open << open << wan << "";
    // PCP and NAT-PMP would both grant 1813 here, but the table's port is held by UPnP, so the web
    // port goes straight to UPnP.
    QTest::newRow("both through UPnP")
            << "" << QStringList{"PCP=none",        "NAT-PMP=none",        "UPnP=mapped",
                                 "PCP:1813=mapped", "NAT-PMP:1813=mapped", "UPnP:1813=mapped"}
            << QStringList{"PCP map", "NAT-PMP map", "UPnP map", "UPnP:1813 map"} << S::Open << open
            << wan << "";
    // NAT-PMP would have granted the web port, and the requests show that it is not tried after
    // PCP's refusal. The state stays Open, and the refusal is added to the text for the table's
    // port.
    QTest::newRow("the web port refused")
            << "" << QStringList{"PCP=mapped", "PCP:1813=refused", "NAT-PMP:1813=mapped"}
            << QStringList{"PCP map", "PCP:1813 map"} << S::Open
            << tableOpen
                    + " The router would not open port 1813 as well: forward it to this "
                      "machine, 192.168.77.10, by hand."
            << ""
            << "";
    QTest::newRow("the web port taken") << "" << QStringList{"PCP=mapped", "PCP:1813=conflict"}
                                        << QStringList{"PCP map", "PCP:1813 map"} << S::Open
                                        << tableOpen
                    + " The router would not open port 1813 as well: it forwards that port to "
                      "another machine on your network."
                                        << ""
                                        << "";
    // The router maps the request for 1813 to external port 1812, the table's own. As with any
    // other wrong port, the grant is removed and the text is that of a conflict.
    QTest::newRow("the web port mapped as the table's")
            << "" << QStringList{"PCP=mapped", "PCP:1813=mapped:1812"}
            << QStringList{"PCP map", "PCP:1813 map", "PCP:1813 unmap"} << S::Open
            << "it forwards that port to another machine"
            << ""
            << "";
    QTest::newRow("the web port on a shared address")
            << "" << QStringList{"PCP=mapped", "PCP:1813=mapped:100.64.0.1"}
            << QStringList{"PCP map", "PCP:1813 map", "PCP:1813 unmap"} << S::Open
            << "would not open port 1813 as well"
            << ""
            << "";
    QTest::newRow("the table's port refused, the web port not asked")
            << ""
            << QStringList{"PCP=refused", "NAT-PMP=refused", "UPnP=refused", "PCP:1813=mapped"}
            << QStringList{"PCP map", "NAT-PMP map", "UPnP map"} << S::Closed
            << "The router would not open port 1812"
            << ""
            << "";
    QTest::newRow("pinholes for both")
            << v6
            << QStringList{"PCP=mapped", "PCP6=" + pinhole, "PCP:1813=mapped",
                           "PCP6:1813=" + pinhole}
            << QStringList{"PCP map", "PCP6 map", "PCP:1813 map", "PCP6:1813 map"} << S::Open
            << open + " Players with IPv6 can use the IPv6 address instead." << wan << v6;
    // The web port has its IPv4 address but an empty IPv6 one, while the table's port has both.
    // The text has to say so, or players with IPv6 would try a web port that is not open to them.
    QTest::newRow("the web port's pinhole refused")
            << v6
            << QStringList{"PCP=mapped", "PCP6=" + pinhole, "PCP:1813=mapped", "PCP6:1813=refused"}
            << QStringList{"PCP map", "PCP6 map", "PCP:1813 map", "PCP6:1813 map"} << S::Open
            << open
                    + " Players with IPv6 can use the IPv6 address instead. Port 1813 is open "
                      "for IPv4 only."
            << wan << "";
    // With no public IPv4 address the table's port holds only its pinhole, so only PCP6 is asked
    // for the web port; "PCP:1813 map" must be missing.
    QTest::newRow("IPv6 alone for both")
            << v6 << QStringList{"PCP=private", "PCP6=" + pinhole, "PCP6:1813=" + pinhole}
            << QStringList{"PCP map", "PCP6 map", "PCP6:1813 map"} << S::Open
            << "Players with IPv6 can still join at the IPv6 address below."
            << "" << v6;
}

// The web port is asked of the protocol that holds the table's port, and only of it; what it
// gets is judged as the table's port's is, and a refusal is said, not hidden in an open port.
void TestPortMapping::portsBesideFollowTheTablesProtocol()
{
    QFETCH(QString, ipv6);
    QFETCH(QStringList, answers);
    QFETCH(QStringList, requests);
    QFETCH(PortMapping::State, state);
    QFETCH(QString, status);
    QFETCH(QString, web);
    QFETCH(QString, web6);
    m_router->ipv6Address = ipv6;
    script(answers);
    // Both ports are in the set before open(), so they belong to one attempt and openAndSettle()
    // returns only when the web port has been dealt with too.
    QVERIFY(m_mapping->setPorts({1812, 1813}));
    openAndSettle();
    QCoreApplication::processEvents();
    QCOMPARE(m_router->requests(), requests);
    QCOMPARE(m_mapping->state(), state);
    QVERIFY2(m_mapping->statusText().contains(status), qPrintable(m_mapping->statusText()));
    QCOMPARE(m_mapping->publicAddress(1813), web);
    QCOMPARE(m_mapping->publicIPv6Address(1813), web6);
}

// Each port's protocols answer for it alone: the table's port's protocol answering again, even
// for 1813, or one of the web port's own that was never asked, maps nothing.
void TestPortMapping::anAnswerCountsOnlyForItsOwnPort()
{
    // PCP:1813 gets no script, so its request stays out while the test sends answers by hand from
    // three different fakes.
    script({"PCP=mapped"});
    QVERIFY(m_mapping->setPorts({1812, 1813}));
    m_mapping->open();
    QTRY_VERIFY_WITH_TIMEOUT(m_router->log.contains(QStringLiteral("PCP:1813 map")), Timeout);
    FakeMappingProtocol *web = m_router->fake(QStringLiteral("PCP:1813"));
    QVERIFY(web);
    // The web port's set, as made: its NAT-PMP follows its PCP.
    FakeMappingProtocol *webNatPmp = m_router->fakes.at(m_router->fakes.indexOf(web) + 1);
    // Finding the fake by its place in the list rests on the order in which the set is made. This
    // check makes the test fail clearly should that order change.
    QCOMPARE(webNatPmp->name(), QStringLiteral("NAT-PMP"));

    // Neither answer may count, although both name the right port: the first comes from the
    // table's protocol, the second from one that was not asked. The state must stay at Opening
    // until the fake that was asked answers.
    emit m_router->pcp->answered(scripted("mapped", 1813));
    emit webNatPmp->answered(scripted("mapped", 1813));
    QCOMPARE(m_mapping->state(), PortMapping::State::Opening);
    QVERIFY(m_mapping->publicAddress(1813).isEmpty());

    emit web->answered(scripted("mapped", 1813));
    QCOMPARE(m_mapping->state(), PortMapping::State::Open);
    QCOMPARE(m_mapping->publicAddress(1813), QStringLiteral("11.22.33.1"));
    QVERIFY(m_mapping->statusText().startsWith(QStringLiteral("Ports 1812 and 1813 are open")));
}

void TestPortMapping::changingTheSetWhileOpening_data()
{
    QTest::addColumn<QList<quint16>>("before");
    // Changed at once after open(), or once the web port is asked.
    QTest::addColumn<bool>("whileAsked");
    QTest::addColumn<QList<quint16>>("after");
    QTest::addColumn<QStringList>("requests");
    QTest::addColumn<QString>("status");
    const QString tableOpen = QStringLiteral("Port 1812 is open on the router. Players on the "
                                             "internet type the address below into their "
                                             "Settings.");
    // The web port joins an attempt that is already running and is asked after the table's port,
    // as if it had been there from the start.
    QTest::newRow("added while the table's port is asked")
            << QList<quint16>{1812} << false << QList<quint16>{1812, 1813}
            << QStringList{"PCP map", "PCP:1813 map"}
            << "Ports 1812 and 1813 are open on the router. Players on the internet type the "
               "address below into their Settings.";
    QTest::newRow("removed while the table's port is asked")
            << QList<quint16>{1812, 1813} << false << QList<quint16>{1812} << QStringList{"PCP map"}
            << tableOpen;
    // The request is already out when the port leaves the set, so it is abandoned. Nothing else is
    // waited for, and the attempt ends Open with the table's port alone.
    QTest::newRow("removed while it is asked")
            << QList<quint16>{1812, 1813} << true << QList<quint16>{1812}
            << QStringList{"PCP map", "PCP:1813 map", "PCP:1813 abandon"} << tableOpen;
}

void TestPortMapping::changingTheSetWhileOpening()
{
    QFETCH(QList<quint16>, before);
    QFETCH(bool, whileAsked);
    QFETCH(QList<quint16>, after);
    QFETCH(QStringList, requests);
    QFETCH(QString, status);
    // The web port's answer waits until a row has changed the set.
    script({"PCP=mapped"});
    // Without this script PCP:1813 stays silent, which holds the attempt at the point where the
    // whileAsked row takes the port out again.
    if (!whileAsked)
        script({"PCP:1813=mapped"});
    QVERIFY(m_mapping->setPorts(before));
    m_mapping->open();
    if (whileAsked)
        QTRY_VERIFY_WITH_TIMEOUT(m_router->log.contains(QStringLiteral("PCP:1813 map")), Timeout);
    QVERIFY(m_mapping->setPorts(after));
    QTRY_VERIFY_WITH_TIMEOUT(m_mapping->state() != PortMapping::State::Opening, Timeout);
    QCoreApplication::processEvents();
    QCOMPARE(m_router->requests(), requests);
    QCOMPARE(m_mapping->state(), PortMapping::State::Open);
    // Compared in full, so any leftover sentence about port 1813 would fail the rows that removed
    // it.
    QCOMPARE(m_mapping->statusText(), status);
}

// The web column is the answer scripted for PCP:1813. The requests run through to the end of
// close(), so they show both what the change caused and what was left to remove afterwards.
void TestPortMapping::changingTheSetWhileOpen_data()
{
    QTest::addColumn<QList<quint16>>("before");
    QTest::addColumn<QList<quint16>>("after");
    QTest::addColumn<QString>("web");
    // What the window says while the router is asked, once it has answered, and after close().
    QTest::addColumn<QString>("meanwhile");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QStringList>("requests");
    QTest::addColumn<QString>("closed");
    const QString tableOpen = QStringLiteral("Port 1812 is open on the router. Players on the "
                                             "internet type the address below into their "
                                             "Settings.");
    QTest::newRow("the web port added")
            << QList<quint16>{1812} << QList<quint16>{1812, 1813} << "mapped"
            << tableOpen + " Asking the router to open port 1813 as well..."
            << "Ports 1812 and 1813 are open on the router. Players on the internet type the "
               "address below into their Settings."
            << QStringList{"PCP map", "PCP:1813 map", "PCP unmap", "PCP:1813 unmap"}
            << "Ports 1812 and 1813 are closed on the router.";
    // A port that was refused holds nothing on the router. So close() sends no delete for it, and
    // the closing text names 1812 alone.
    QTest::newRow("the web port added and refused")
            << QList<quint16>{1812} << QList<quint16>{1812, 1813} << "conflict"
            << tableOpen + " Asking the router to open port 1813 as well..."
            << tableOpen
                    + " The router would not open port 1813 as well: it forwards that port to "
                      "another machine on your network."
            << QStringList{"PCP map", "PCP:1813 map", "PCP unmap"}
            << "Port 1812 is closed on the router.";
    // The delete for 1813 goes out before "PCP unmap", at the change and not at the close. The
    // text drops the port at once, so it reads the same before and after the router's answer.
    QTest::newRow("the web port removed")
            << QList<quint16>{1812, 1813} << QList<quint16>{1812} << "mapped" << tableOpen
            << tableOpen << QStringList{"PCP map", "PCP:1813 map", "PCP:1813 unmap", "PCP unmap"}
            << "Port 1812 is closed on the router.";
}

// Open, the web port comes or goes: an added one is asked of the table's port's protocol, a
// removed one is taken off the router at once and not again at close().
void TestPortMapping::changingTheSetWhileOpen()
{
    QFETCH(QList<quint16>, before);
    QFETCH(QList<quint16>, after);
    QFETCH(QString, web);
    QFETCH(QString, meanwhile);
    QFETCH(QString, status);
    QFETCH(QStringList, requests);
    QFETCH(QString, closed);
    script({"PCP=mapped", "PCP:1813=" + web});
    QVERIFY(m_mapping->setPorts(before));
    openAndSettle();
    QCOMPARE(m_mapping->state(), PortMapping::State::Open);
    QVERIFY(m_mapping->setPorts(after));
    // Changing the ports beside must not send the table's port back to Opening, as players may be
    // connected through it.
    QCOMPARE(m_mapping->state(), PortMapping::State::Open);
    QCOMPARE(m_mapping->statusText(), meanwhile);
    QTRY_COMPARE_WITH_TIMEOUT(m_mapping->statusText(), status, Timeout);
    QCOMPARE(m_mapping->publicAddress(), QStringLiteral("11.22.33.1"));
    // The text begins with "Ports" only when both are open, so the expected address for 1813 can
    // be read from the status column and needs none of its own.
    QCOMPARE(m_mapping->publicAddress(1813).isEmpty(), !status.startsWith(QLatin1String("Ports")));
    // The removal is answered before close(), which has nothing of it left to wait for.
    QCoreApplication::processEvents();

    QSignalSpy closedSpy(m_mapping.get(), &PortMapping::closed);
    m_mapping->close();
    QVERIFY(closedSpy.wait(Timeout));
    QCOMPARE(m_router->requests(), requests);
    QCOMPARE(m_mapping->statusText(), closed);
}

// A port taken out and put back at once is asked again only once the router has answered for
// its removal: the protocol holds one request, and a new one would drop the removal's answer.
void TestPortMapping::aPortPutBackWaitsForItsRemoval()
{
    // PCP:1813 is scripted twice because it is asked twice: once at open() and once after the
    // removal has been answered.
    script({"PCP=mapped", "PCP:1813=mapped", "PCP:1813=mapped"});
    QVERIFY(m_mapping->setPorts({1812, 1813}));
    openAndSettle();
    FakeMappingProtocol *web = m_router->fake(QStringLiteral("PCP:1813"));
    QVERIFY(web);
    web->answersUnmap = false;
    // Out and back in with no turn of the event loop between, and with the fake told not to
    // answer. The delete is therefore still out when the port is wanted again, and the text must
    // already say that it is being asked for.
    QVERIFY(m_mapping->setPorts({1812}));
    QVERIFY(m_mapping->setPorts({1812, 1813}));
    QCoreApplication::processEvents();
    QCOMPARE(m_router->requests(), QStringList({"PCP map", "PCP:1813 map", "PCP:1813 unmap"}));
    QVERIFY2(m_mapping->statusText().endsWith(
                     QStringLiteral("Asking the router to open port 1813 as well...")),
             qPrintable(m_mapping->statusText()));

    // The router's answer to the removal, sent by hand. Only this may release the second "PCP:1813
    // map" seen in the list below.
    emit web->unmapped({MappingRemoval::Outcome::Removed, QStringLiteral("PCP:1813 removed")});
    QTRY_COMPARE_WITH_TIMEOUT(m_mapping->publicAddress(1813), QStringLiteral("11.22.33.1"),
                              Timeout);
    QCOMPARE(m_router->requests(),
             QStringList({"PCP map", "PCP:1813 map", "PCP:1813 unmap", "PCP:1813 map"}));
    QVERIFY(m_mapping->statusText().startsWith(QStringLiteral("Ports 1812 and 1813 are open")));
}

// The leases of both ports are renewed together, early enough for the shorter, and a renewal
// the router fails for the web port alone is retried as the table's port's would be.
void TestPortMapping::everyLeaseIsRenewedInTime()
{
    const QString wan = QStringLiteral("11.22.33.1");
    script({"PCP=mapped"});
    openAndSettle();
    QCOMPARE(m_mapping->nextRenewal(), std::chrono::seconds(1800));
    // The table's port waits 1800 s for its renewal when the web port joins with a lease of 120 s.
    // The shared wait has to come down to 60, or the web port would lapse long before.
    m_router->mapAnswers[QStringLiteral("PCP:1813")] = {
            fakeAnswer(Outcome::Mapped, wan, 1813, 120)};
    QVERIFY(m_mapping->setPorts({1812, 1813}));
    QTRY_COMPARE_WITH_TIMEOUT(m_mapping->publicAddress(1813), wan, Timeout);
    QCOMPARE(m_mapping->nextRenewal(), std::chrono::seconds(60));
    FakeMappingProtocol *web = m_router->fake(QStringLiteral("PCP:1813"));
    QVERIFY(web);

    m_router->pcp->renewAnswers = {fakeAnswer(Outcome::Mapped, wan, 1812, 3600)};
    web->renewAnswers = {fakeAnswer(Outcome::Mapped, wan, 1813, 3600)};
    m_mapping->onRenewalDue();
    // The first two requests are the maps. One due renewal then asks for both ports, the table's
    // first, although only the web port's lease was running short.
    QCOMPARE(m_router->requests().mid(2), QStringList({"PCP renew", "PCP:1813 renew"}));
    QTRY_COMPARE_WITH_TIMEOUT(m_mapping->nextRenewal(), std::optional(std::chrono::seconds(1800)),
                              Timeout);

    // Both leases have been renewed to 3600 and 1800 s of each have been planned away. The table's
    // port gets a new 3600 and would wait 1800; the web port gets nothing, has 1800 left and is
    // tried again after half of that, 900. The shorter wait wins, and the state stays Open.
    m_router->pcp->renewAnswers = {fakeAnswer(Outcome::Mapped, wan, 1812, 3600)};
    web->renewAnswers = {fakeAnswer(Outcome::NoAnswer)};
    m_mapping->onRenewalDue();
    QTRY_COMPARE_WITH_TIMEOUT(m_mapping->nextRenewal(), std::optional(std::chrono::seconds(900)),
                              Timeout);
    QVERIFY(m_mapping->detailText().contains(QStringLiteral("Renewal of port 1813: fake")));
    QCOMPARE(m_mapping->state(), PortMapping::State::Open);
}

// The columns set separately whether the router answers the delete of each port, so the final text
// can be checked to name just the ports left unanswered. A lease of 3600 s appears in it as 60
// minutes.
void TestPortMapping::closeRemovesBothPortsWithinTheBound_data()
{
    QTest::addColumn<bool>("tableAnswers");
    QTest::addColumn<bool>("webAnswers");
    // The web port's lease; 0 for one that never ends.
    QTest::addColumn<quint32>("webLease");
    // The web port is taken out of the set just before close().
    QTest::addColumn<bool>("removedFirst");
    QTest::addColumn<QString>("status");
    QTest::newRow("the router answers for both")
            << true << true << 3600u << false << "Ports 1812 and 1813 are closed on the router.";
    QTest::newRow("silent for the web port")
            << true << false << 3600u << false
            << "The router did not answer in time. Port 1813 closes by itself when its lease "
               "runs out, within 60 minutes.";
    QTest::newRow("silent for both")
            << false << false << 3600u << false
            << "The router did not answer in time. Ports 1812 and 1813 close by themselves "
               "when their leases run out, within 60 minutes.";
    // The web port's lease does not end, so the text cannot promise that it closes by itself, even
    // though the table's port was removed in good order.
    QTest::newRow("a web port that never lapses left")
            << true << false << 0u << false
            << "The router did not answer in time. Port 1813 stays open on it until you "
               "remove it in the router's settings.";
    // The port has left the set but its delete is not answered yet. close() must still count it,
    // so the closing text names both ports.
    QTest::newRow("the web port's removal still out")
            << true << true << 3600u << true << "Ports 1812 and 1813 are closed on the router.";
    QTest::newRow("the web port's removal never answered")
            << true << false << 3600u << true
            << "The router did not answer in time. Port 1813 closes by itself when its lease "
               "runs out, within 60 minutes.";
}

// One close() removes both ports, each once, and reports closed() when the router has answered
// for both or at the one bound, saying which port it may still hold.
void TestPortMapping::closeRemovesBothPortsWithinTheBound()
{
    QFETCH(bool, tableAnswers);
    QFETCH(bool, webAnswers);
    QFETCH(quint32, webLease);
    QFETCH(bool, removedFirst);
    QFETCH(QString, status);
    m_router->mapAnswers[QStringLiteral("PCP")] = {scripted("mapped")};
    m_router->mapAnswers[QStringLiteral("PCP:1813")] = {
            fakeAnswer(Outcome::Mapped, QStringLiteral("11.22.33.1"), 1813, webLease)};
    QVERIFY(m_mapping->setPorts({1812, 1813}));
    openAndSettle();
    QCOMPARE(m_mapping->publicAddress(1813), QStringLiteral("11.22.33.1"));
    FakeMappingProtocol *web = m_router->fake(QStringLiteral("PCP:1813"));
    QVERIFY(web);
    m_router->pcp->answersUnmap = tableAnswers;
    web->answersUnmap = webAnswers;
    // Sends the delete now and goes on to close() without a turn of the event loop, so it is still
    // unanswered there even in the row where the fake does answer.
    if (removedFirst)
        QVERIFY(m_mapping->setPorts({1812}));

    QSignalSpy closed(m_mapping.get(), &PortMapping::closed);
    m_mapping->close();
    QCOMPARE(m_router->requests().mid(2).count(QStringLiteral("PCP unmap")), 1);
    // When the port was taken out first, the one delete comes from setPorts(), and close() must
    // wait for it without sending another. It is counted again at the end, since the deadline must
    // not repeat it either.
    QCOMPARE(m_router->requests().count(QStringLiteral("PCP:1813 unmap")), 1);
    QCOMPARE(closed.size(), 0);
    QCOMPARE(m_mapping->state(), PortMapping::State::Closing);
    if (tableAnswers && webAnswers) {
        QVERIFY(closed.wait(Timeout));
    } else {
        QCoreApplication::processEvents();
        QCOMPARE(closed.size(), 0);
        auto *deadline = m_mapping->findChild<QTimer *>(QStringLiteral("closeDeadline"));
        QVERIFY(deadline && deadline->isActive() && deadline->interval() <= 3000);
        m_mapping->onCloseDeadline();
    }
    QCOMPARE(closed.size(), 1);
    QCOMPARE(m_mapping->state(), PortMapping::State::Closed);
    QCOMPARE(m_mapping->statusText(), status);
    QVERIFY(m_mapping->publicAddress(1813).isEmpty());
    QCOMPARE(m_router->requests().count(QStringLiteral("PCP:1813 unmap")), 1);
}

// Closed while the router is still asked for the web port: its grant may come yet, so the
// port is said to be closed only once the router has answered for it; an answer meanwhile maps
// nothing.
void TestPortMapping::aLateGrantForThePortBesideIsWaitedFor()
{
    // UPnP:1813 has no answer, so its request is still out when close() comes. UPnP is used for
    // both ports because it holds the table's.
    script({"PCP=none", "NAT-PMP=none", "UPnP=mapped"});
    QVERIFY(m_mapping->setPorts({1812, 1813}));
    m_mapping->open();
    QTRY_VERIFY_WITH_TIMEOUT(m_router->log.contains(QStringLiteral("UPnP:1813 map")), Timeout);
    FakeMappingProtocol *web = m_router->fake(QStringLiteral("UPnP:1813"));
    QVERIFY(web);
    web->settlesAfterAbandon = true;

    QSignalSpy closed(m_mapping.get(), &PortMapping::closed);
    m_mapping->close();
    // Skips the four map requests. The web port's request is given up first, and then the table's
    // mapping is removed.
    QCOMPARE(m_router->requests().mid(4), QStringList({"UPnP:1813 abandon", "UPnP unmap"}));
    // This pass lets the answer to "UPnP unmap" through. Only the web port is then left to wait
    // for, and that alone must hold back closed().
    QCoreApplication::processEvents();
    QCOMPARE(closed.size(), 0);
    QCOMPARE(m_mapping->state(), PortMapping::State::Closing);
    QCOMPARE(m_mapping->statusText(),
             QStringLiteral("Closing ports 1812 and 1813 on the router..."));
    emit web->answered(scripted("mapped", 1813));
    QVERIFY(m_mapping->publicAddress(1813).isEmpty());

    web->settle();
    QCOMPARE(closed.size(), 1);
    QCOMPARE(m_mapping->statusText(),
             QStringLiteral("Ports 1812 and 1813 are closed on the router."));
    QVERIFY(m_mapping->detailText().contains(QStringLiteral("UPnP:1813 taken back")));
}

// The grants here are useless in three ways: on another port, on a shared address or for too short
// a time. None of them is shown to the user as open, yet each may still stand on the router until
// its delete is answered.
void TestPortMapping::closeWaitsForTheRemovalOfAGrantOfNoUse_data()
{
    QTest::addColumn<QStringList>("answers");
    QTest::addColumn<QList<quint16>>("ports");
    // The fake still removing the grant it made when close() comes.
    QTest::addColumn<QString>("removing");
    // How the router answers for the removal: "removed", "refused", or not at all.
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("closing");
    QTest::addColumn<QString>("status");
    const QList<quint16> table{1812};
    const QList<quint16> both{1812, 1813};
    QTest::newRow("the table's port mapped as another")
            << QStringList{"PCP=mapped:1813"} << table << "PCP"
            << "removed"
            << "Closing port 1812 on the router..."
            << "Port 1812 is closed on the router.";
    QTest::newRow("the table's port mapped as another, its removal refused")
            << QStringList{"PCP=mapped:1813"} << table << "PCP"
            << "refused"
            << "Closing port 1812 on the router..."
            << "The router would not remove port 1812: it closes by itself when its lease runs "
               "out, within 60 minutes.";
    QTest::newRow("on a shared address, never answered for")
            << QStringList{"PCP=mapped:100.64.0.1"} << table << "PCP"
            << ""
            << "Closing port 1812 on the router..."
            << "The router did not answer in time. Port 1812 closes by itself when its lease "
               "runs out, within 60 minutes.";
    // PCP's short grant is still being removed while NAT-PMP holds the working mapping. close()
    // must wait for both, although PCP is not the protocol in use.
    QTest::newRow("too short a lease, then mapped")
            << QStringList{"PCP=mapped:20s", "NAT-PMP=mapped"} << table << "PCP"
            << "removed"
            << "Closing port 1812 on the router..."
            << "Port 1812 is closed on the router.";
    QTest::newRow("the web port mapped as the table's")
            << QStringList{"PCP=mapped", "PCP:1813=mapped:1812"} << both << "PCP:1813"
            << "removed"
            << "Closing ports 1812 and 1813 on the router..."
            << "Ports 1812 and 1813 are closed on the router.";
    QTest::newRow("the web port's, never answered for")
            << QStringList{"PCP=mapped", "PCP:1813=mapped:1812"} << both << "PCP:1813"
            << ""
            << "Closing ports 1812 and 1813 on the router..."
            << "The router did not answer in time. Port 1813 closes by itself when its lease "
               "runs out, within 60 minutes.";
}

// A grant of no use is given back at once; until the router has answered for that, or the
// bound has passed, it may still hold the mapping, so the port is not said to be closed.
void TestPortMapping::closeWaitsForTheRemovalOfAGrantOfNoUse()
{
    QFETCH(QStringList, answers);
    QFETCH(QList<quint16>, ports);
    QFETCH(QString, removing);
    QFETCH(QString, answer);
    QFETCH(QString, closing);
    QFETCH(QString, status);
    // Named by label before open(), because the delete already goes out during the attempt, before
    // the test could reach the fake and switch its answer off.
    m_router->silent = {removing};
    script(answers);
    QVERIFY(m_mapping->setPorts(ports));
    openAndSettle();
    QCoreApplication::processEvents();
    QVERIFY(m_router->log.contains(removing + " unmap"));

    QSignalSpy closed(m_mapping.get(), &PortMapping::closed);
    m_mapping->close();
    // Lets the other deletes be answered, so that the one under test is the only thing the close
    // still waits for.
    QCoreApplication::processEvents();
    QCOMPARE(closed.size(), 0);
    QCOMPARE(m_mapping->state(), PortMapping::State::Closing);
    QCOMPARE(m_mapping->statusText(), closing);
    FakeMappingProtocol *fake = m_router->fake(removing);
    QVERIFY(fake);
    if (!answer.isEmpty()) {
        // Any answer ends the wait, a refusal too. The outcome decides between the text for a
        // closed port and the one for a port that stays, and the protocol's own words go into the
        // detail.
        emit fake->unmapped({answer == u"removed" ? MappingRemoval::Outcome::Removed
                                                  : MappingRemoval::Outcome::Refused,
                             removing + ' ' + answer});
        QVERIFY(m_mapping->detailText().contains(removing + ' ' + answer));
    } else {
        m_mapping->onCloseDeadline();
        // The line gives the protocol's name without its port, so the same text fits the row for
        // PCP:1813.
        QVERIFY(m_mapping->detailText().contains(QStringLiteral("PCP: no answer within 3 s")));
        QVERIFY(m_router->log.contains(removing + " abandon"));
    }
    QCOMPARE(closed.size(), 1);
    QCOMPARE(m_mapping->state(), PortMapping::State::Closed);
    QCOMPARE(m_mapping->statusText(), status);
    // The delete sent during the attempt is the only one: close() waits for its answer and does
    // not send it again.
    QCOMPARE(m_router->log.count(removing + " unmap"), 1);
}

void TestPortMapping::aProtocolIsAskedAgainOnceItsRemovalIsAnswered_data()
{
    QTest::addColumn<QStringList>("answers");
    QTest::addColumn<QList<quint16>>("ports");
    // The fake whose removal is out when it would be asked again.
    QTest::addColumn<QString>("removing");
    // The first attempt gave its request up at the deadline, rather than got a grant of no use.
    QTest::addColumn<bool>("givenUp");
    QTest::newRow("the table's port mapped as another, opened again")
            << QStringList{"PCP=mapped:1813"} << QList<quint16>{1812} << "PCP" << false;
    QTest::newRow("a grant given up on, opened again")
            << QStringList{} << QList<quint16>{1812} << "PCP" << true;
    QTest::newRow("the web port mapped as the table's, put back")
            << QStringList{"PCP=mapped", "PCP:1813=mapped:1812"} << QList<quint16>{1812, 1813}
            << "PCP:1813" << false;
}

// A protocol holds one request: asked again while the router has yet to answer for a removal,
// it would drop that removal or take its answer for the new request's. So the new request waits
// for that answer.
void TestPortMapping::aProtocolIsAskedAgainOnceItsRemovalIsAnswered()
{
    QFETCH(QStringList, answers);
    QFETCH(QList<quint16>, ports);
    QFETCH(QString, removing);
    QFETCH(bool, givenUp);
    // The port asked for again is the last in the set: 1812 where it stands alone, 1813 in the row
    // with two. In the first case it is asked again through open(), in the second by taking it out
    // of the set and putting it back.
    const quint16 port = ports.last();
    const bool putBack = ports.size() > 1;
    m_router->silent = {removing};
    script(answers);
    QVERIFY(m_mapping->setPorts(ports));
    m_mapping->open();
    if (givenUp) {
        m_router->pcp->settlesAfterAbandon = true;
        QTRY_VERIFY_WITH_TIMEOUT(m_router->log.contains(QStringLiteral("PCP map")), Timeout);
        m_mapping->onAttemptDeadline();
    }
    QTRY_VERIFY_WITH_TIMEOUT(m_mapping->state() != PortMapping::State::Opening, Timeout);
    QCoreApplication::processEvents();
    FakeMappingProtocol *fake = m_router->fake(removing);
    QVERIFY(fake);
    // Makes sure that something is still owed by the router: a request given up on that has not
    // settled, or a delete that was sent. Without that the rest of the test would prove nothing.
    QVERIFY(givenUp ? fake->isSettling() : m_router->log.contains(removing + " unmap"));
    // Replaces what is left of the script with a good answer, so the second request opens the port
    // and can be told from the first.
    fake->mapAnswers = {scripted("mapped", port)};
    const QStringList before = m_router->requests();

    if (putBack) {
        QVERIFY(m_mapping->setPorts({1812}));
        QVERIFY(m_mapping->setPorts(ports));
    } else {
        m_mapping->open();
    }
    QCoreApplication::processEvents();
    // Nothing new may have been sent, although the port is wanted again. The wait shows in the
    // state, or in the text for the web port, and not in the log.
    QCOMPARE(m_router->requests(), before);
    if (putBack)
        QVERIFY2(m_mapping->statusText().endsWith(
                         QStringLiteral("Asking the router to open port 1813 as well...")),
                 qPrintable(m_mapping->statusText()));
    else
        QCOMPARE(m_mapping->state(), PortMapping::State::Opening);

    if (givenUp)
        fake->settle();
    else
        emit fake->unmapped({MappingRemoval::Outcome::Removed, removing + " removed"});
    QTRY_COMPARE_WITH_TIMEOUT(m_mapping->publicAddress(port), QStringLiteral("11.22.33.1"),
                              Timeout);
    // Exactly one request more than before, so the wait neither lost the new request nor doubled
    // it.
    QCOMPARE(m_router->requests(), before + QStringList{removing + " map"});
    QCOMPARE(m_mapping->state(), PortMapping::State::Open);
}

// A router that grants every request on terms of no use, and is slow to take the grants back,
// is given each back once; the next attempt asks nothing of it before the router has answered,
// and still ends at its deadline.
void TestPortMapping::aRouterThatGrantsNothingOfUseIsAskedNoMore()
{
    // With all three silent, their deletes stay out for the whole test and each protocol is held
    // back from a new request.
    m_router->silent = {"PCP", "NAT-PMP", "UPnP"};
    // Each would answer the next request the same.
    for (int attempt = 0; attempt < 2; ++attempt)
        script({"PCP=mapped:20s", "NAT-PMP=mapped:29s", "UPnP=mapped:1s"});
    openAndSettle();
    QCoreApplication::processEvents();
    const QStringList first{"PCP map",       "PCP unmap", "NAT-PMP map",
                            "NAT-PMP unmap", "UPnP map",  "UPnP unmap"};
    QCOMPARE(m_router->requests(), first);
    QCOMPARE(m_mapping->state(), PortMapping::State::Closed);

    // The second attempt waits at PCP, whose delete is unanswered, so the log does not grow. The
    // deadline ends it with PCP as the one that did not answer, and with no abandon logged.
    m_mapping->open();
    QCoreApplication::processEvents();
    QCOMPARE(m_router->requests(), first);
    m_mapping->onAttemptDeadline();
    QCOMPARE(m_mapping->state(), PortMapping::State::Closed);
    QVERIFY(m_mapping->detailText().contains(QStringLiteral("PCP: no answer within 10 s")));
    QCOMPARE(m_router->requests(), first);

    QSignalSpy closed(m_mapping.get(), &PortMapping::closed);
    m_mapping->close();
    QCOMPARE(m_mapping->state(), PortMapping::State::Closing);
    // At the bound all three are abandoned, since each still owes an answer. They hold grants for
    // the same port, so the text names 1812 only once.
    m_mapping->onCloseDeadline();
    QCOMPARE(closed.size(), 1);
    QCOMPARE(m_mapping->statusText(),
             QStringLiteral("The router did not answer in time. Port 1812 closes by itself "
                            "when its lease runs out, within 60 minutes."));
    QCOMPARE(m_router->requests(),
             first + QStringList({"PCP abandon", "NAT-PMP abandon", "UPnP abandon"}));
}

// The answers column opens the ports and the removals column says how each delete fails. A label
// missing from removals is removed normally, so the text must not name a port for its sake.
void TestPortMapping::closeNamesAPortTheRouterMayStillForward_data()
{
    QTest::addColumn<QString>("ipv6");
    QTest::addColumn<QList<quint16>>("ports");
    QTest::addColumn<QStringList>("answers");
    // How the router answers a label's removal: "refused", or "none" for a protocol that gave
    // up on it; the others are removed.
    QTest::addColumn<QStringList>("removals");
    QTest::addColumn<QString>("status");
    const QString v6 = QStringLiteral("2001:db8:77::10");
    const QList<quint16> table{1812};
    const QList<quint16> both{1812, 1813};
    QTest::newRow("the router refuses the delete")
            << "" << table << QStringList{"PCP=mapped"} << QStringList{"PCP=refused"}
            << "The router would not remove port 1812: it closes by itself when its lease runs "
               "out, within 60 minutes.";
    // The protocol itself reports that it gave up. The text is the same as when the close deadline
    // passes, because the user is in the same position.
    QTest::newRow("the protocol gave up on the delete")
            << "" << table << QStringList{"PCP=mapped"} << QStringList{"PCP=none"}
            << "The router did not answer in time. Port 1812 closes by itself when its lease "
               "runs out, within 60 minutes.";
    QTest::newRow("the pinhole's delete refused")
            << v6 << table << QStringList{"PCP=mapped", "PCP6=mapped:" + v6}
            << QStringList{"PCP6=refused"}
            << "The router would not remove port 1812: it closes by itself when its lease runs "
               "out, within 60 minutes.";
    // A refusal and a lease without end together: waiting will not help, so the text sends the
    // user to the router's settings.
    QTest::newRow("a mapping that never lapses refused")
            << "" << table << QStringList{"PCP=none", "NAT-PMP=none", "UPnP=mapped:0s"}
            << QStringList{"UPnP=refused"}
            << "The router would not remove port 1812: it stays open until you remove it in "
               "the router's settings.";
    QTest::newRow("the web port refused")
            << "" << both << QStringList{"PCP=mapped", "PCP:1813=mapped"}
            << QStringList{"PCP:1813=refused"}
            << "The router would not remove port 1813: it closes by itself when its lease runs "
               "out, within 60 minutes.";
    QTest::newRow("both refused")
            << "" << both << QStringList{"PCP=mapped", "PCP:1813=mapped"}
            << QStringList{"PCP=refused", "PCP:1813=refused"}
            << "The router would not remove ports 1812 and 1813: they close by themselves when "
               "their leases run out, within 60 minutes.";
    // Two different failures share one text. The missing answer decides how it begins, and both
    // ports are named, since either may still be forwarded.
    QTest::newRow("one refused, one unanswered")
            << "" << both << QStringList{"PCP=mapped", "PCP:1813=mapped"}
            << QStringList{"PCP=refused", "PCP:1813=none"}
            << "The router did not answer in time. Ports 1812 and 1813 close by themselves "
               "when their leases run out, within 60 minutes.";
}

// An answer to a removal is not always a removal: a protocol gives up on a router that stays
// silent, and a router may refuse. The port is not said to be closed then, but named as one
// the router may still forward.
void TestPortMapping::closeNamesAPortTheRouterMayStillForward()
{
    QFETCH(QString, ipv6);
    QFETCH(QList<quint16>, ports);
    QFETCH(QStringList, answers);
    QFETCH(QStringList, removals);
    QFETCH(QString, status);
    m_router->ipv6Address = ipv6;
    script(answers);
    for (const QString &pair : std::as_const(removals))
        m_router->removals[pair.section(u'=', 0, 0)] = pair.section(u'=', 1) == u"refused"
                ? MappingRemoval::Outcome::Refused
                : MappingRemoval::Outcome::NoAnswer;
    QVERIFY(m_mapping->setPorts(ports));
    openAndSettle();
    QCOMPARE(m_mapping->state(), PortMapping::State::Open);

    QSignalSpy closed(m_mapping.get(), &PortMapping::closed);
    m_mapping->close();
    // closed() comes without a call to onCloseDeadline(): a failed removal is still an answer, and
    // the close need not last until its bound.
    QVERIFY(closed.wait(Timeout));
    QCOMPARE(closed.size(), 1);
    QCOMPARE(m_mapping->state(), PortMapping::State::Closed);
    QCOMPARE(m_mapping->statusText(), status);
    for (const QString &pair : std::as_const(removals))
        QVERIFY(m_mapping->detailText().contains(pair.section(u'=', 0, 0) + " not removed"));
}

void TestPortMapping::aLapsedLeaseIsRemovedBeforeAnythingElse_data()
{
    QTest::addColumn<bool>("reopen");
    QTest::newRow("closed") << false;
    QTest::newRow("opened again") << true;
}

// A lease that lapsed is removed as any other mapping: close() waits for the router to answer
// for it, and a new attempt asks that protocol only once the router has.
void TestPortMapping::aLapsedLeaseIsRemovedBeforeAnythingElse()
{
    QFETCH(bool, reopen);
    // Keeps the delete that follows the lapse unanswered, so both rows start with it still out.
    m_router->silent = {"PCP"};
    script({"PCP=mapped"});
    openAndSettle();
    QCOMPARE(m_mapping->state(), PortMapping::State::Open);
    // A renewal for 20 s is too short to be renewed again, which is the quickest way to make the
    // lease lapse. The delete must go out with the lapse itself.
    m_router->pcp->renewAnswers = {scripted("mapped:20s")};
    m_mapping->onRenewalDue();
    QTRY_COMPARE_WITH_TIMEOUT(m_mapping->state(), PortMapping::State::Closed, Timeout);
    QCOMPARE(m_router->requests().last(), QStringLiteral("PCP unmap"));
    const QStringList before = m_router->requests();

    if (reopen) {
        m_router->pcp->mapAnswers = {scripted("mapped")};
        m_mapping->open();
        QCoreApplication::processEvents();
        // The attempt has begun but holds back at PCP. Asking now would put a new request in place
        // of the delete, and its answer could be taken for the wrong one.
        QCOMPARE(m_router->requests(), before);
        QCOMPARE(m_mapping->state(), PortMapping::State::Opening);
        emit m_router->pcp->unmapped({MappingRemoval::Outcome::Removed, "PCP removed"});
        QTRY_COMPARE_WITH_TIMEOUT(m_mapping->state(), PortMapping::State::Open, Timeout);
        QCOMPARE(m_router->requests(), before + QStringList{"PCP map"});
        return;
    }
    QSignalSpy closed(m_mapping.get(), &PortMapping::closed);
    m_mapping->close();
    QCoreApplication::processEvents();
    QCOMPARE(closed.size(), 0);
    QCOMPARE(m_mapping->state(), PortMapping::State::Closing);
    QCOMPARE(m_mapping->statusText(), QStringLiteral("Closing port 1812 on the router..."));
    m_mapping->onCloseDeadline();
    QCOMPARE(closed.size(), 1);
    QCOMPARE(m_mapping->statusText(),
             QStringLiteral("The router did not answer in time. Port 1812 closes by itself "
                            "when its lease runs out, within 60 minutes."));
    // The delete was sent when the lease lapsed, so close() adds no second one; the only new entry
    // is the abandon at the bound.
    QCOMPARE(m_router->requests(), before + QStringList{"PCP abandon"});
}

// Covers an immediate answer from the first delete, from the last and from both, because a count
// of pending removals could reach zero too early in each of these cases.
void TestPortMapping::closeWaitsForRemovalsAnsweredAtOnce_data()
{
    // The fakes that answer their removal inside unmap().
    QTest::addColumn<QStringList>("atOnce");
    QTest::newRow("the first") << QStringList{"PCP"};
    QTest::newRow("the last") << QStringList{"PCP6"};
    QTest::newRow("all") << QStringList{"PCP", "PCP6"};
}

// A removal answered before close() has sent the others leaves close() to send them all and
// say closed() once, when the last is answered.
void TestPortMapping::closeWaitsForRemovalsAnsweredAtOnce()
{
    QFETCH(QStringList, atOnce);
    m_router->ipv6Address = QStringLiteral("2001:db8:77::10");
    script({"PCP=mapped", "PCP6=mapped:2001:db8:77::10"});
    openAndSettle();
    QCOMPARE(m_mapping->state(), PortMapping::State::Open);
    // Set after openAndSettle(), since the fakes have to exist before they can be looked up by
    // label.
    for (const QString &label : std::as_const(atOnce))
        m_router->fake(label)->answersUnmapAtOnce = true;

    QSignalSpy closed(m_mapping.get(), &PortMapping::closed);
    // Records how many requests had been sent at the moment closed() came. The -1 would show that
    // the signal was not seen; the expected 4 is two maps and two deletes.
    int sentWhenClosed = -1;
    connect(m_mapping.get(), &PortMapping::closed, this,
            [this, &sentWhenClosed] { sentWhenClosed = int(m_router->requests().size()); });
    m_mapping->close();
    QCOMPARE(m_router->requests().mid(2), (QStringList{"PCP unmap", "PCP6 unmap"}));
    // With one answer still to come, closed() must not have been emitted inside close(). When both
    // answered at once it may come then or later, so that row makes no claim here.
    if (atOnce.size() < 2)
        QCOMPARE(closed.size(), 0);
    // Polls the count instead of calling closed.wait(), which would miss a signal already emitted
    // during close().
    QTRY_COMPARE_WITH_TIMEOUT(closed.size(), 1, Timeout);
    // Every delete went out before the close was over.
    QCOMPARE(sentWhenClosed, 4);
    QCOMPARE(m_mapping->state(), PortMapping::State::Closed);
    QCOMPARE(m_mapping->statusText(), QStringLiteral("Port 1812 is closed on the router."));
    // One more pass of the event loop, to catch a second closed() that was queued behind the
    // first.
    QCoreApplication::processEvents();
    QCOMPARE(closed.size(), 1);
}

// Starts the tests with a QCoreApplication: timers and queued signals need its event loop, and
// nothing here needs a display. The moc output is included below because the Q_OBJECT class is
// defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestPortMapping)
#include "TestPortMapping.moc"
