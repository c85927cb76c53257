/*
 * Passes hand-built requests to answerRequest() and checks the status and raw bytes of the answer,
 * without opening a socket. Ordinary requests must get a whole HTTP response, whose headers the
 * tests read back with header(). A WebSocket upgrade on /ws is judged by its Host and Origin
 * together with the port passed in, and yields either isUpgrade with 101 or a 403.
 */
#include "net/web/HttpRequestReader.h"
#include "net/web/WebRoutes.h"

#include <QTest>

class TestWebRoutes : public QObject
{
    Q_OBJECT

private slots:
    void answers_data();
    void answers();
    void headAnswersWithoutBody();
    void everyResponseCarriesThePolicy();
    void socketOrigin_data();
    void socketOrigin();
};

namespace {

constexpr quint16 Port = 1813;

// Leaves origin and isWebSocketUpgrade untouched; a test of the socket sets them itself.
HttpRequest request(const QByteArray &method, const QByteArray &path)
{
    HttpRequest request;
    request.method = method;
    request.path = path;
    request.host = "127.0.0.1:1813";
    return request;
}

// Returns the value of a header, or an empty array when it is absent. The name must match in case
// too.
QByteArray header(const QByteArray &response, const QByteArray &name)
{
    // Keeps the "\r\n" of the last header line, so that its value has an end to be found like the
    // others.
    const QByteArray head = response.left(response.indexOf("\r\n\r\n") + 2);
    // The leading "\r\n" ties the match to the start of a line, so a name that is only the tail of
    // a longer one is not found.
    const qsizetype at = head.indexOf("\r\n" + name + ": ");
    if (at < 0)
        return {};
    // Skips the "\r\n" before the name and the ": " after it, four bytes in all.
    const qsizetype start = at + name.size() + 4;
    return head.mid(start, head.indexOf("\r\n", start) - start);
}

} // namespace

void TestWebRoutes::answers_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<int>("status");
    // Left empty where the content type is not checked.
    QTest::addColumn<QByteArray>("type");

    QTest::newRow("the page") << QByteArray("GET") << QByteArray("/") << 200
                              << QByteArray("text/html; charset=utf-8");
    QTest::newRow("a script") << QByteArray("GET") << QByteArray("/link.js") << 200
                              << QByteArray("text/javascript");
    QTest::newRow("the styles") << QByteArray("GET") << QByteArray("/style.css") << 200
                                << QByteArray("text/css");
    QTest::newRow("the icon") << QByteArray("GET") << QByteArray("/icon.svg") << 200
                              << QByteArray("image/svg+xml");
    QTest::newRow("the page by its name") << QByteArray("GET") << QByteArray("/index.html") << 200
                                          << QByteArray("text/html; charset=utf-8");
    QTest::newRow("no such file") << QByteArray("GET") << QByteArray("/secret.js") << 404
                                  << QByteArray();
    QTest::newRow("out of the folder")
            << QByteArray("GET") << QByteArray("/../web/app.js") << 404 << QByteArray();
    // "/app.js" is served, so the folder in front is what makes this a 404.
    QTest::newRow("a sub-folder") << QByteArray("GET") << QByteArray("/page/app.js") << 404
                                  << QByteArray();
    QTest::newRow("another method") << QByteArray("POST") << QByteArray("/") << 405 << QByteArray();
    QTest::newRow("the socket without an upgrade")
            << QByteArray("GET") << QByteArray("/ws") << 426 << QByteArray();
}

void TestWebRoutes::answers()
{
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, path);
    QFETCH(int, status);
    QFETCH(QByteArray, type);
    const WebAnswer answer = answerRequest(request(method, path), Port);
    QVERIFY(!answer.isUpgrade);
    QCOMPARE(answer.status, status);
    QVERIFY(answer.bytes.startsWith("HTTP/1.1 " + QByteArray::number(status) + ' '));
    if (!type.isEmpty())
        QCOMPARE(header(answer.bytes, "Content-Type"), type);
    if (status == 405)
        QCOMPARE(header(answer.bytes, "Allow"), "GET, HEAD");
    const QByteArray body = answer.bytes.mid(answer.bytes.indexOf("\r\n\r\n") + 4);
    QCOMPARE(header(answer.bytes, "Content-Length"), QByteArray::number(body.size()));
    // Error answers carry a body as well, so this holds for the 404, 405 and 426 rows too.
    QCOMPARE(body.isEmpty(), false);
}

void TestWebRoutes::headAnswersWithoutBody()
{
    const WebAnswer get = answerRequest(request("GET", "/app.js"), Port);
    const WebAnswer head = answerRequest(request("HEAD", "/app.js"), Port);
    QCOMPARE(head.status, 200);
    QVERIFY(head.bytes.endsWith("\r\n\r\n"));
    // The HEAD answer is the GET answer up to the blank line, so its Content-Length still gives
    // the size of the body it leaves out.
    QVERIFY(get.bytes.startsWith(head.bytes));
    // The margin shows that GET sent a real file, not just a short text.
    QVERIFY(get.bytes.size() > head.bytes.size() + 1000);
}

void TestWebRoutes::everyResponseCarriesThePolicy()
{
    // A page, an error and a refusal made without any request, so the headers are checked on each
    // of these ways to a response.
    for (const QByteArray &response :
         {answerRequest(request("GET", "/"), Port).bytes,
          answerRequest(request("GET", "/none"), Port).bytes, refusalResponse(431)}) {
        QVERIFY(header(response, "Content-Security-Policy").startsWith("default-src 'none';"));
        QVERIFY(header(response, "Content-Security-Policy").contains("script-src 'self';"));
        QCOMPARE(header(response, "X-Content-Type-Options"), "nosniff");
        QCOMPARE(header(response, "Connection"), "close");
    }
}

void TestWebRoutes::socketOrigin_data()
{
    QTest::addColumn<QByteArray>("host");
    QTest::addColumn<QByteArray>("origin");
    QTest::addColumn<bool>("isUpgrade");

    const QByteArray page = "127.0.0.1:1813";
    QTest::newRow("the page's own") << page << QByteArray("http://127.0.0.1:1813") << true;
    QTest::newRow("an IPv6 page") << QByteArray("[::1]:1813") << QByteArray("http://[::1]:1813")
                                  << true;
    QTest::newRow("another site") << page << QByteArray("http://evil.example") << false;
    QTest::newRow("none") << page << QByteArray() << false;
    // The allowed origin is a prefix of this one, so comparing only the beginning would let it in.
    QTest::newRow("a name that starts alike")
            << page << QByteArray("http://127.0.0.1:1813.evil.example") << false;
    QTest::newRow("https") << page << QByteArray("https://127.0.0.1:1813") << false;
    QTest::newRow("another name of this host")
            << page << QByteArray("http://localhost:1813") << false;
    // A page of a name that the attacker points at this host matches its own Host header.
    QTest::newRow("a name, even matching")
            << QByteArray("evil.example:1813") << QByteArray("http://evil.example:1813") << false;
    // Host and Origin agree here; the port differs from the 1813 passed to answerRequest().
    QTest::newRow("another port") << QByteArray("127.0.0.1:80") << QByteArray("http://127.0.0.1:80")
                                  << false;
    QTest::newRow("no port") << QByteArray("127.0.0.1") << QByteArray("http://127.0.0.1") << false;
    QTest::newRow("a short form of an address")
            << QByteArray("2130706433:1813") << QByteArray("http://2130706433:1813") << false;
}

void TestWebRoutes::socketOrigin()
{
    QFETCH(QByteArray, host);
    QFETCH(QByteArray, origin);
    QFETCH(bool, isUpgrade);
    HttpRequest upgrade = request("GET", "/ws");
    upgrade.host = host;
    // An empty column means no Origin header at all, which is not the same as a header with an
    // empty value.
    if (!origin.isEmpty())
        upgrade.origin = origin;
    upgrade.isWebSocketUpgrade = true;
    const WebAnswer answer = answerRequest(upgrade, Port);
    QCOMPARE(answer.isUpgrade, isUpgrade);
    QCOMPARE(answer.status, isUpgrade ? 101 : 403);
}

QTEST_GUILESS_MAIN(TestWebRoutes)
#include "TestWebRoutes.moc"
