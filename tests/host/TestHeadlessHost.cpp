/*
 * Runs a HeadlessHost against a fake router and compares everything it logs with the expected
 * lines. The log writes to two memory buffers under a fixed clock, so the text can be predicted to
 * the letter. The host is taken through its life in order: it starts, the port opens over PCP and
 * PCP6, a renewal half succeeds, and the host ends and gives the port back. The buffers are read
 * once the host has reported its end.
 */
#include "host/HeadlessHost.h"
#include "host/HostLog.h"
#include "support/FakeMappingProtocol.h"

#include <QBuffer>
#include <QSignalSpy>
#include <QTest>
#include <QTimeZone>

// The host without a window as its log tells of the router: each line of detail, each status
// and each address for players once, however often the mapping reports a change.
class TestHeadlessHost : public QObject
{
    Q_OBJECT

private slots:
    void routerEventsAreLoggedOnce();
};

void TestHeadlessHost::routerEventsAreLoggedOnce()
{
    // The log is handed these buffers themselves, not copies, so they are declared ahead of it and
    // outlive it.
    QBuffer output;
    QBuffer errors;
    QVERIFY(output.open(QIODevice::WriteOnly) && errors.open(QIODevice::WriteOnly));
    // The clock stands still and the zone is UTC, so each line begins with the same timestamp
    // whatever machine runs the test.
    HostLog log(
            output, errors, [] { return qint64(1798227002); },
            [](qint64 seconds) {
                return QDateTime::fromSecsSinceEpoch(seconds, QTimeZone::utc());
            });
    HostSettings settings;
    // Port 0 lets the system choose a free port, so the test cannot collide with a program that is
    // already listening.
    settings.port = 0;
    settings.listen = QHostAddress(QHostAddress::LocalHost);
    settings.openRouter = true;
    HeadlessHost host(settings, log);
    FakeRouter router(QStringLiteral("2001:db8::10"));
    // The port is the one the table listens on, known once it does.
    host.table().portMapping().setFactory([&router, &host](QObject *parent) {
        const auto port = quint16(host.table().session().listenPort());
        router.mapAnswers[QStringLiteral("PCP")] = {
                fakeAnswer(MappingAnswer::Outcome::Mapped, QStringLiteral("11.22.33.1"), port)};
        router.mapAnswers[QStringLiteral("PCP6")] = {
                fakeAnswer(MappingAnswer::Outcome::Mapped, QStringLiteral("2001:db8::10"), port)};
        return router.factory()(parent);
    });
    QVERIFY(host.start());
    const PortMapping &mapping = host.table().portMapping();
    // Keeps the event loop running while it waits, as the mapping opens through events and is not
    // sure to be open when start() returns.
    QTRY_COMPARE(mapping.state(), PortMapping::State::Open);
    // A renewal, half of it refused: a change of the detail alone, the status and addresses kept.
    router.pcp->renewAnswers = {fakeAnswer(MappingAnswer::Outcome::Mapped,
                                           QStringLiteral("11.22.33.1"), mapping.port())};
    router.pcp6->renewAnswers = {fakeAnswer(MappingAnswer::Outcome::Refused)};
    // Called directly instead of waiting for a renewal to fall due; the answers above have to be
    // in place by then.
    host.table().portMapping().onRenewalDue();
    QTRY_VERIFY(mapping.detailText().contains(QStringLiteral("Renewal")));
    // The spy has to be connected before end(), or a signal sent from within that call would be
    // missed.
    QSignalSpy ended(&host, &HeadlessHost::ended);
    host.end();
    QTRY_COMPARE(ended.size(), 1);

    const QString port = QString::number(host.table().session().listenPort());
    // The output ends with a line break, which would otherwise leave an empty last entry in the
    // list.
    const QStringList lines = QString::fromUtf8(output.data()).split(u'\n', Qt::SkipEmptyParts);
    const QString logged = QStringLiteral("2026-12-25T19:30:02+00:00 router ");
    // The whole list is compared, so a status or address logged a second time fails as an extra
    // line. The renewal may add its one line of detail and nothing else.
    QCOMPARE(lines,
             QStringList({
                     logged + QStringLiteral("Asking the router to open port %1...").arg(port),
                     logged + QStringLiteral("fake"),
                     logged + QStringLiteral("IPv6: fake"),
                     logged
                             + QStringLiteral("Port %1 is open on the router. Players on the "
                                              "internet type the address below into their "
                                              "Settings. Players with IPv6 can use the IPv6 "
                                              "address instead.")
                                       .arg(port),
                     logged + QStringLiteral("Address for players: 11.22.33.1"),
                     logged + QStringLiteral("IPv6 address for players: 2001:db8::10"),
                     logged + QStringLiteral("Renewal: fake"),
                     logged + QStringLiteral("Closing port %1 on the router...").arg(port),
                     logged + QStringLiteral("PCP removed"),
                     logged + QStringLiteral("PCP6 removed"),
                     logged + QStringLiteral("Port %1 is closed on the router.").arg(port),
             }));
    QCOMPARE(errors.data(), QByteArray());
}

QTEST_GUILESS_MAIN(TestHeadlessHost)
#include "TestHeadlessHost.moc"
