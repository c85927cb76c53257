/*
 * Tests how a router is found and talked to: which URLs are accepted as the gateway's, how an HTTP
 * answer is read within bounds of size and time, how a SOAP reply is understood, and how the SSDP
 * search picks its answer. The HTTP tests run RouterHttp against ScriptedHttp, a loopback server
 * in the same thread, so both sides advance only while a wait runs the event loop. The tests of
 * URLs, SOAP bodies and SSDP text call plain functions on data rows and open no socket. The search
 * test sends real datagrams between loopback addresses.
 */
#include "net/router/RouterHttp.h"
#include "net/router/SsdpSearch.h"
#include "net/router/UpnpSoap.h"

#include <QPointer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <QUdpSocket>

// Lets value() take the answer back out of the QVariant in which QSignalSpy keeps a signal's
// argument.
Q_DECLARE_METATYPE(RouterHttp::Answer)

namespace {

// Small, so that a single piece can fill it. The rows below spell out 1024 in their error texts
// and 1025 as a length, so they have to change with it.
constexpr qsizetype Cap = 1024;

// A router's HTTP service that answers a request with the given pieces, one per pass of the
// event loop, and then ends the connection if told to.
class ScriptedHttp : public QObject
{
    Q_OBJECT

public:
    // With closes false the connection stays open after the last piece, and the client has to see
    // by itself where the answer ends.
    ScriptedHttp(const QList<QByteArray> &pieces, bool closes)
        : m_pieces(pieces)
        , m_closes(closes)
    {
        // With no port given the system picks a free one, which target() reads back, so test runs
        // side by side do not collide.
        m_server.listen(QHostAddress::LocalHost);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            peer = m_server.nextPendingConnection();
            connect(peer, &QTcpSocket::readyRead, this, &ScriptedHttp::onRequest);
        });
    }

    [[nodiscard]] HttpTarget target() const
    {
        return {QHostAddress::LocalHost, m_server.serverPort(), "/rootDesc.xml"};
    }

    // The server owns the socket. The QPointer turns null if the socket is destroyed, which
    // sendNext and the trickle test check for.
    QPointer<QTcpSocket> peer;

private:
    void onRequest()
    {
        // The request may arrive in several reads, so it is collected until the blank line that
        // ends its headers. m_answering keeps a later read from starting a second chain of
        // sendNext calls. Neither is reset, so one object answers one request.
        m_request += peer->readAll();
        if (!m_request.contains("\r\n\r\n") || m_answering)
            return;
        m_answering = true;
        sendNext();
    }
    void sendNext()
    {
        if (!peer)
            return;
        if (m_pieces.isEmpty()) {
            if (m_closes)
                peer->disconnectFromHost();
            return;
        }
        peer->write(m_pieces.takeFirst());
        peer->flush();
        // Going back to the event loop between pieces gives the client a chance to read each by
        // itself. TCP may still join them, so a row must hold for either case.
        QTimer::singleShot(0, this, &ScriptedHttp::sendNext);
    }

    QTcpServer m_server;
    QList<QByteArray> m_pieces;
    bool m_closes;
    QByteArray m_request;
    bool m_answering = false;
};

// Asks router for its description and waits for the answer.
RouterHttp::Answer fetched(const ScriptedHttp &router)
{
    RouterHttp http(router.target(), Cap);
    // The spy has to exist before the request starts, or it could miss the signal.
    QSignalSpy finished(&http, &RouterHttp::finished);
    http.get();
    // Longer than the 3 s that RouterHttp allows a request, so its own error arrives before this
    // wait gives up.
    if (!finished.wait(5000))
        return {};
    return finished.first().first().value<RouterHttp::Answer>();
}

} // namespace

class TestRouterHttp : public QObject
{
    Q_OBJECT

private slots:
    void onlyTheGatewayIsATarget_data();
    void onlyTheGatewayIsATarget();
    void answerIsReadWithinItsSize_data();
    void answerIsReadWithinItsSize();
    void aTrickleEndsAtTheDeadline();
    void soapAnswerIsRead_data();
    void soapAnswerIsRead();
    void searchAnswerGivesItsLocation_data();
    void searchAnswerGivesItsLocation();
    void onlyTheGatewayAnswersTheSearch();
};

void TestRouterHttp::onlyTheGatewayIsATarget_data()
{
    QTest::addColumn<QString>("gateway");
    QTest::addColumn<QByteArray>("url");
    QTest::addColumn<QByteArray>("base");
    // The port and path asked for on the gateway, or "-" when the URL is not believed.
    QTest::addColumn<QString>("target");
    const QByteArray location = "http://192.168.77.1:5000/rootDesc.xml";
    QTest::newRow("the gateway") << "192.168.77.1" << location << QByteArray()
                                 << "5000 /rootDesc.xml";
    // Without a port in the URL the answer is 80, and %20 must stay encoded, as the path is
    // compared byte for byte.
    QTest::newRow("a query kept") << "192.168.77.1"
                                  << QByteArray("http://192.168.77.1/desc?x=1&y=%20")
                                  << QByteArray() << "80 /desc?x=1&y=%20";
    // A path alone takes its host and port from the base, hence 5000 and not 80.
    QTest::newRow("a control path on the description's host")
            << "192.168.77.1" << QByteArray("/ctl/IPConn") << location << "5000 /ctl/IPConn";
    // A base on the gateway does not help an absolute URL, which brings its own host.
    QTest::newRow("a control URL on another machine")
            << "192.168.77.1" << QByteArray("http://192.168.77.66:5000/ctl/IPConn") << location
            << "-";
    QTest::newRow("another machine on the LAN")
            << "192.168.77.1" << QByteArray("http://192.168.77.66:5000/rootDesc.xml")
            << QByteArray() << "-";
    // What stands before the @ is user information. The host here is 192.168.77.66.
    QTest::newRow("the gateway as a user name")
            << "192.168.77.1" << QByteArray("http://192.168.77.1@192.168.77.66/rootDesc.xml")
            << QByteArray() << "-";
    QTest::newRow("a host name") << "192.168.77.1" << QByteArray("http://router.lan/rootDesc.xml")
                                 << QByteArray() << "-";
    QTest::newRow("another scheme")
            << "192.168.77.1" << QByteArray("https://192.168.77.1/rootDesc.xml") << QByteArray()
            << "-";
    QTest::newRow("the IPv6 gateway")
            << "2001:db8:77::1" << QByteArray("http://[2001:db8:77::1]:5000/rootDesc.xml")
            << QByteArray() << "5000 /rootDesc.xml";
    QTest::newRow("a link-local gateway, the URL without its zone")
            << "fe80::1%lo" << QByteArray("http://[fe80::1]:5000/rootDesc.xml") << QByteArray()
            << "5000 /rootDesc.xml";
    // A router's global address cannot be told from a stranger's by what an answer says.
    QTest::newRow("a global address of a link-local gateway")
            << "fe80::1%lo" << QByteArray("http://[2001:db8:77::1]:5000/rootDesc.xml")
            << QByteArray() << "-";
    QTest::newRow("IPv4 named for an IPv6 gateway")
            << "2001:db8:77::1" << location << QByteArray() << "-";
}

void TestRouterHttp::onlyTheGatewayIsATarget()
{
    QFETCH(QString, gateway);
    QFETCH(QByteArray, url);
    QFETCH(QByteArray, base);
    QFETCH(QString, target);
    const QHostAddress address(gateway);
    const std::optional<HttpTarget> found = targetOnGateway(url, base, address);
    if (target == u"-") {
        QVERIFY(!found);
        return;
    }
    QVERIFY(found);
    QCOMPARE(QStringLiteral("%1 %2").arg(found->port).arg(QString::fromLatin1(found->path)),
             target);
    // Always the gateway's own address, with its interface.
    QCOMPARE(found->address, address);
    // A link-local address needs its zone to tell which interface leads to it, so the zone is
    // compared by itself too.
    QCOMPARE(found->address.scopeId(), address.scopeId());
}

void TestRouterHttp::answerIsReadWithinItsSize_data()
{
    QTest::addColumn<QList<QByteArray>>("pieces");
    QTest::addColumn<bool>("closes");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("error");
    const QByteArray ok = "HTTP/1.1 200 OK\r\n";
    // The connection stays open, so the reader must stop by count: 3 bytes in the first piece and
    // 2 in the second make the 5 announced.
    QTest::newRow("a length") << QList<QByteArray>{ok + "Content-Length: 5\r\n\r\nhel", "lo"}
                              << false << 200 << QByteArray("hello") << "";
    // The cuts fall inside a line end, inside the data of both chunks and before a chunk's closing
    // line end. Chunks of 5 and 3 bytes give "hello" and "abc", and the extension after the
    // semicolon is dropped.
    QTest::newRow("chunks, cut anywhere")
            << QList<QByteArray>{ok + "Transfer-Encoding: chunked\r\n\r\n5\r", "\nhel",
                                 "lo\r\n3;name=value\r\nab", "c\r\n0\r\n\r\n"}
            << false << 200 << QByteArray("helloabc") << "";
    QTest::newRow("to the end of the connection") << QList<QByteArray>{ok + "\r\nall", " of it"}
                                                  << true << 200 << QByteArray("all of it") << "";
    // A status of 500 is no error at this level: status and body are handed on, because a UPnP
    // fault arrives that way.
    QTest::newRow("bare line ends, a fault")
            << QList<QByteArray>{"HTTP/1.1 500 Internal Server Error\nContent-Length: 2\n\nno"}
            << false << 500 << QByteArray("no") << "";
    // No length is announced, so the excess shows only as bytes arrive. The 200 already received
    // is not reported: a failed answer has status 0 and no body.
    QTest::newRow("more than the cap")
            << QList<QByteArray>{ok + "\r\n", QByteArray(Cap, 'x'), QByteArray(Cap, 'x')} << true
            << 0 << QByteArray() << "an answer longer than 1024 bytes";
    // One byte over the cap. No body follows and the connection stays open, so the header alone
    // must lead to the refusal.
    QTest::newRow("a length over the cap")
            << QList<QByteArray>{ok + "Content-Length: 1025\r\n\r\n"} << false << 0 << QByteArray()
            << "an answer longer than 1024 bytes";
    QTest::newRow("headers without end")
            << QList<QByteArray>{ok + "X: " + QByteArray(Cap, 'x')} << false << 0 << QByteArray()
            << "an answer longer than 1024 bytes";
    // This size is 4294967295, which would become -1 in a signed 32-bit integer and slip under a
    // plain comparison with the cap.
    QTest::newRow("a chunk over the cap")
            << QList<QByteArray>{ok + "Transfer-Encoding: chunked\r\n\r\nffffffff\r\n"} << false
            << 0 << QByteArray() << "an answer longer than 1024 bytes";
    // Here the close is an error, as 5 of 10 bytes have come. Without an announced length the same
    // close would end the answer properly.
    QTest::newRow("cut short") << QList<QByteArray>{ok + "Content-Length: 10\r\n\r\nhello"} << true
                               << 0 << QByteArray()
                               << "the connection ended before the answer was whole";
    QTest::newRow("not HTTP") << QList<QByteArray>{"SSH-2.0-OpenSSH_9.2\r\n\r\n"} << false << 0
                              << QByteArray() << "not an HTTP answer";
}

// However the router frames or cuts its answer, the body comes out whole, and no more than the
// cap is ever read: status line and headers count too.
void TestRouterHttp::answerIsReadWithinItsSize()
{
    QFETCH(QList<QByteArray>, pieces);
    QFETCH(bool, closes);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, error);
    const ScriptedHttp router(pieces, closes);
    const RouterHttp::Answer answer = fetched(router);
    QCOMPARE(answer.error, error);
    QCOMPARE(answer.status, status);
    QCOMPARE(answer.body, body);
    if (error.isEmpty())
        QCOMPARE(answer.localAddress, QHostAddress(QHostAddress::LocalHost));
}

// A router that sends a byte now and then is cut off at the deadline of the whole request,
// and the connection goes with it.
void TestRouterHttp::aTrickleEndsAtTheDeadline()
{
    // Two of the 100 announced bytes come and the connection stays open, so the answer can never
    // be whole.
    ScriptedHttp router({"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n", "x", "x"}, false);
    RouterHttp http(router.target(), Cap);
    QSignalSpy finished(&http, &RouterHttp::finished);
    http.get();
    QTRY_VERIFY(router.peer && router.peer->state() == QAbstractSocket::ConnectedState);
    // The deadline is found as a QTimer child of the request. A second timer child would make this
    // lookup ambiguous.
    auto *deadline = http.findChild<QTimer *>();
    QVERIFY(deadline && deadline->isActive() && deadline->interval() <= 3000);
    QCOMPARE(finished.size(), 0);

    // Called directly to spare the test the real 3 s. The signal has to follow from the event
    // loop, since the wait below counts only what is emitted while it runs.
    http.onDeadline();
    QVERIFY(finished.wait(5000));
    const auto answer = finished.first().first().value<RouterHttp::Answer>();
    QCOMPARE(answer.error, QStringLiteral("no whole answer within 3 s"));
    QCOMPARE(answer.status, 0);
    QTRY_VERIFY(!router.peer || router.peer->state() == QAbstractSocket::UnconnectedState);
}

void TestRouterHttp::soapAnswerIsRead_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("failure");
    QTest::addColumn<int>("errorCode");
    QTest::addColumn<QString>("port");
    const QByteArray envelope =
            "<?xml version=\"1.0\"?><s:Envelope "
            "xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body>%</s:Body></s:Envelope>";
    // The spaces around 1813 are deliberate: the value must come out trimmed. Each row copies the
    // envelope first, as replace changes the array it is called on.
    QTest::newRow("done")
            << 200
            << QByteArray(envelope).replace(
                       "%",
                       "<u:AddAnyPortMappingResponse xmlns:u=\"urn:schemas-upnp-org:service:"
                       "WANIPConnection:2\"><NewReservedPort> 1813 </NewReservedPort>"
                       "</u:AddAnyPortMappingResponse>")
            << "" << 0 << "1813";
    // A well-formed fault is an answer that was understood: failure stays empty and the code is
    // 718, yet isDone() must be false.
    QTest::newRow("a UPnP error")
            << 500
            << QByteArray(envelope).replace(
                       "%",
                       "<s:Fault><faultcode>s:Client</faultcode><detail><UPnPError "
                       "xmlns=\"urn:schemas-upnp-org:control-1-0\"><errorCode>718</errorCode>"
                       "<errorDescription>ConflictInMappingEntry</errorDescription></UPnPError>"
                       "</detail></s:Fault>")
            << "" << 718 << "";
    // This page parses as XML, so it has to be turned down for not being a SOAP answer.
    QTest::newRow("an error page") << 404 << QByteArray("<html>Not Found</html>")
                                   << "not a SOAP answer (HTTP 404)" << 0 << "";
    // The port can be read before the text breaks off, but a value from an unfinished document
    // must not count, even with status 200.
    QTest::newRow("broken XML") << 200 << QByteArray("<s:Envelope><NewReservedPort>1813")
                                << "not a SOAP answer (HTTP 200)" << 0 << "";
}

void TestRouterHttp::soapAnswerIsRead()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, failure);
    QFETCH(int, errorCode);
    QFETCH(QString, port);
    RouterHttp::Answer answer;
    answer.status = status;
    answer.body = body;
    const SoapReply reply = soapReply(answer);
    QCOMPARE(reply.failure, failure);
    QCOMPARE(reply.errorCode, errorCode);
    QCOMPARE(reply.isDone(), failure.isEmpty() && errorCode == 0);
    if (reply.isDone())
        QCOMPARE(reply.values.value(QStringLiteral("NewReservedPort")), port);
}

void TestRouterHttp::searchAnswerGivesItsLocation_data()
{
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<QByteArray>("location");
    // The header name is in lower case and its value has spaces on both sides, which must not end
    // up in the location.
    QTest::newRow("an answer") << QByteArray("HTTP/1.1 200 OK\r\nST: urn:x\r\nlocation:  "
                                             "http://192.168.77.1:5000/rootDesc.xml \r\n\r\n")
                               << QByteArray("http://192.168.77.1:5000/rootDesc.xml");
    // It carries a LOCATION, but its first line is a request and not a status line, so nothing is
    // taken from it.
    QTest::newRow("an announcement")
            << QByteArray("NOTIFY * HTTP/1.1\r\nLOCATION: http://192.168.77.66/\r\n\r\n")
            << QByteArray();
    QTest::newRow("an answer without location")
            << QByteArray("HTTP/1.1 200 OK\r\nST: urn:x\r\n\r\n") << QByteArray();
}

void TestRouterHttp::searchAnswerGivesItsLocation()
{
    QFETCH(QByteArray, datagram);
    QFETCH(QByteArray, location);
    QCOMPARE(ssdpLocation(datagram), location);
}

// A device that answers first, pointing at the gateway's address, is not the gateway: the
// search goes on until the gateway itself answers, and names the device among those ignored.
void TestRouterHttp::onlyTheGatewayAnswersTheSearch()
{
    // The test needs several loopback addresses to play different machines. Linux accepts all of
    // 127/8 for this without setup, while other systems may have to be given the addresses first.
    const QHostAddress gateway(QStringLiteral("127.0.0.2"));
    SsdpSearch search(gateway);
    QSignalSpy finished(&search, &SsdpSearch::finished);
    search.start();
    QVERIFY(search.localPort() != 0);
    // Binding sets the source address, which is how the search can tell the two senders apart. A
    // QVERIFY that fails in here leaves only the lambda, and the test itself goes on.
    const auto answer = [&](const char *from, const QByteArray &location) {
        QUdpSocket device;
        QVERIFY(device.bind(QHostAddress(QLatin1String(from)), 0));
        device.writeDatagram("HTTP/1.1 200 OK\r\nST: urn:x\r\nLOCATION: " + location + "\r\n\r\n",
                             QHostAddress::LocalHost, search.localPort());
    };
    // Both datagrams are sent before the event loop runs, so they wait at the search's socket
    // until the call to wait below.
    answer("127.0.0.3", "http://127.0.0.2:9/admin");
    answer("127.0.0.2", "http://127.0.0.2:5000/rootDesc.xml");
    QVERIFY(finished.wait(SsdpSearch::SearchMs));
    QCOMPARE(finished.first().at(0).toByteArray(),
             QByteArray("http://127.0.0.2:5000/rootDesc.xml"));
    // The second argument lists the senders passed over, and the gateway itself must not be among
    // them.
    QCOMPARE(finished.first().at(1).toStringList(), QStringList{"127.0.0.3"});
}

QTEST_GUILESS_MAIN(TestRouterHttp)
#include "TestRouterHttp.moc"
