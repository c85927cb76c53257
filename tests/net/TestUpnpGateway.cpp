#include "net/router/UpnpGateway.h"

#include <QTest>

#include <optional>

class TestUpnpGateway : public QObject
{
    Q_OBJECT

private slots:
    void aPinholeNeverOpenedIsRemovedUnasked();
};

// With the IPv6 firewall off the router opened no pinhole; asking it to delete one would earn
// a refusal, and the close would say the port stays open.
void TestUpnpGateway::aPinholeNeverOpenedIsRemovedUnasked()
{
    UpnpGateway gateway(QAbstractSocket::IPv6Protocol);
    QObject context;
    UpnpJob job;
    job.kind = UpnpJob::Kind::DeletePinhole;
    job.port = 1812;
    job.unguarded = true;
    std::optional<UpnpResult> result;
    gateway.submit(job, &context, [&result](const UpnpResult &done) { result = done; });
    QVERIFY(!result);
    // A look for the router would take seconds to give up, and a request would be refused.
    QTRY_VERIFY_WITH_TIMEOUT(result, 500);
    QVERIFY(result->removed);
    QVERIFY2(result->answer.detail.endsWith(
                     QStringLiteral(": nothing to remove, the IPv6 firewall is off")),
             qPrintable(result->answer.detail));
}

QTEST_GUILESS_MAIN(TestUpnpGateway)
#include "TestUpnpGateway.moc"
