/*
 * Feeds raw bytes to an HttpRequestReader and checks the status that append() returns, the request
 * read out of a finished head and the code of a refusal. A reader carries state from one append()
 * to the next: it answers NeedMore while the head is unfinished and within its size bound, then
 * Complete or Refused, and later bytes change neither. So each head under test gets a reader of
 * its own. request() is looked at only after Complete, refusal() only after Refused.
 */
#include "net/web/HttpRequestReader.h"

#include <QTest>

using Status = HttpRequestReader::Status;

class TestHttpRequestReader : public QObject
{
    Q_OBJECT

private slots:
    void readsTheHeadersTheRoutesUse();
    void headInPiecesIsReadOnce_data();
    void headInPiecesIsReadOnce();
    void refusals_data();
    void refusals();
    void headSizeBound();
    void takesNothingAfterTheHead();
};

namespace {

// Names and values vary in case, Connection lists two options and Origin has blanks on both sides,
// so reading this head also covers matching without regard to case, splitting a list and trimming
// a value.
const QByteArray Upgrade = "GET /ws?x=1 HTTP/1.1\r\n"
                           "host: 127.0.0.1:1813\r\n"
                           "Upgrade: WebSocket\r\n"
                           "Connection: keep-alive, Upgrade\r\n"
                           "Origin:  http://127.0.0.1:1813 \r\n"
                           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                           "\r\n";

} // namespace

void TestHttpRequestReader::readsTheHeadersTheRoutesUse()
{
    HttpRequestReader reader;
    QCOMPARE(reader.append(Upgrade), Status::Complete);
    const HttpRequest &request = reader.request();
    QCOMPARE(request.method, "GET");
    // The query is cut off: "/ws?x=1" gives "/ws".
    QCOMPARE(request.path, "/ws");
    QCOMPARE(request.host, "127.0.0.1:1813");
    // A missing Origin shows up as a mismatch with "none"; dereferencing the empty optional would
    // be undefined behaviour.
    QCOMPARE(request.origin.value_or("none"), "http://127.0.0.1:1813");
    QVERIFY(request.isWebSocketUpgrade);

    HttpRequestReader plain;
    QCOMPARE(plain.append("HEAD / HTTP/1.0\r\nHost: a\r\nUpgrade: websocket\r\n\r\n"),
             Status::Complete);
    QVERIFY(!plain.request().origin);
    // Upgrade without "Connection: upgrade" is no upgrade.
    QVERIFY(!plain.request().isWebSocketUpgrade);
}

void TestHttpRequestReader::headInPiecesIsReadOnce_data()
{
    QTest::addColumn<int>("piece");
    QTest::newRow("a byte at a time") << 1;
    // The head is 177 bytes, so 59 pieces of 3. The last piece is "\n\r\n" and the "\r" before it
    // came with piece 58, so the end is found only if the search reaches back into bytes already
    // held.
    QTest::newRow("the end split over two pieces") << 3;
    QTest::newRow("all at once") << int(Upgrade.size());
}

void TestHttpRequestReader::headInPiecesIsReadOnce()
{
    QFETCH(int, piece);
    HttpRequestReader reader;
    for (qsizetype at = 0; at < Upgrade.size(); at += piece) {
        const Status status = reader.append(QByteArrayView(Upgrade).sliced(at).first(
                qMin<qsizetype>(piece, Upgrade.size() - at)));
        // Only the piece that brings the last byte may complete the head: with pieces of 3 that is
        // at = 174, as 174 + 3 reaches 177.
        QCOMPARE(status, at + piece >= Upgrade.size() ? Status::Complete : Status::NeedMore);
    }
    QCOMPARE(reader.request().host, "127.0.0.1:1813");
    QVERIFY(reader.request().isWebSocketUpgrade);
}

void TestHttpRequestReader::refusals_data()
{
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<int>("status");

    // A valid Host line goes into the rows that test something else, so that a missing host is not
    // what gets them refused.
    const QByteArray host = "Host: a\r\n";
    QTest::newRow("a body by length") << "POST / HTTP/1.1\r\n" + host + "Content-Length: 5\r\n\r\n"
                                      << 413;
    QTest::newRow("a chunked body")
            << "GET / HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n"
            << 413;
    // A lenient number parser would read "-0" as zero, which means no body, and let the request
    // through.
    QTest::newRow("a length that is no number")
            << "GET / HTTP/1.1\r\n" + host + "Content-Length: -0\r\n\r\n"
            << 400;
    // Both lengths are 0 and agree, so the repetition alone is the ground for refusal.
    QTest::newRow("two lengths") << "GET / HTTP/1.1\r\n" + host
                    + "Content-Length: 0\r\nContent-Length: 0\r\n\r\n"
                                 << 400;
    // The explicit QByteArray is needed: QtTest stores a bare literal as a QString, which does not
    // fit the column's type.
    QTest::newRow("no host") << QByteArray("GET / HTTP/1.1\r\n\r\n") << 400;
    QTest::newRow("two hosts") << "GET / HTTP/1.1\r\n" + host + host + "\r\n" << 400;
    QTest::newRow("two origins") << "GET /ws HTTP/1.1\r\n" + host
                    + "Origin: http://a\r\nOrigin: http://b\r\n\r\n"
                                 << 400;
    QTest::newRow("a bare LF inside a header") << "GET / HTTP/1.1\r\n" + host
                    + "X: a\nHost: b\r\n\r\n" << 400;
    QTest::newRow("a folded line") << "GET / HTTP/1.1\r\n" + host + " folded\r\n\r\n" << 400;
    QTest::newRow("a blank before the colon")
            << QByteArray("GET / HTTP/1.1\r\nHost : a\r\n\r\n") << 400;
    QTest::newRow("another version") << "GET / HTTP/2.0\r\n" + host + "\r\n" << 400;
    QTest::newRow("a target that is no path") << "GET http://a/ HTTP/1.1\r\n" + host + "\r\n"
                                              << 400;
    // Split at single blanks, this line has an empty part where the target should be.
    QTest::newRow("two blanks in the request line") << "GET  / HTTP/1.1\r\n" + host + "\r\n" << 400;
    QTest::newRow("a byte past ASCII in a value") << "GET / HTTP/1.1\r\n" + host
                    + "X: \xC3\xA9\r\n\r\n" << 400;
}

void TestHttpRequestReader::refusals()
{
    QFETCH(QByteArray, head);
    QFETCH(int, status);
    HttpRequestReader reader;
    QCOMPARE(reader.append(head), Status::Refused);
    QCOMPARE(reader.refusal(), status);
    // Refused stays refused, whatever comes after.
    QCOMPARE(reader.append("GET / HTTP/1.1\r\nHost: a\r\n\r\n"), Status::Refused);
}

void TestHttpRequestReader::headSizeBound()
{
    const QByteArray start = "GET / HTTP/1.1\r\nHost: a\r\nX: ";
    const QByteArray end = "\r\n\r\n";
    // Builds a valid head of exactly the given size, its blank line included. The fixed parts take
    // 28 + 4 bytes, so X is filled with size - 32 bytes.
    const auto headOf = [&](qsizetype size) {
        return start + QByteArray(size - start.size() - end.size(), 'x') + end;
    };
    HttpRequestReader atBound;
    QCOMPARE(atBound.append(headOf(HttpRequestReader::MaxHeadSize)), Status::Complete);

    HttpRequestReader pastBound;
    QCOMPARE(pastBound.append(headOf(HttpRequestReader::MaxHeadSize + 1)), Status::Refused);
    QCOMPARE(pastBound.refusal(), 431);

    // A head that never ends is refused once it passes the bound, not kept growing.
    HttpRequestReader endless;
    Status status = Status::NeedMore;
    // The bytes hold no line end, so size is the only ground for refusal. The count stops the loop
    // at 100,000 bytes: a reader that never refused would fail the comparison below instead of
    // running on.
    for (int i = 0; i < 100 && status == Status::NeedMore; ++i)
        status = endless.append(QByteArray(1000, 'x'));
    QCOMPARE(status, Status::Refused);
    QCOMPARE(endless.refusal(), 431);
}

void TestHttpRequestReader::takesNothingAfterTheHead()
{
    // What follows the head is the WebSocket's, and a second request is never read.
    HttpRequestReader reader;
    QCOMPARE(reader.append("GET /a HTTP/1.1\r\nHost: a\r\n\r\nGET /b HTTP/1.1\r\nHost: b\r\n\r\n"),
             Status::Complete);
    QCOMPARE(reader.request().path, "/a");
    QCOMPARE(reader.append("junk"), Status::Complete);
    QCOMPARE(reader.request().host, "a");
}

QTEST_GUILESS_MAIN(TestHttpRequestReader)
#include "TestHttpRequestReader.moc"
