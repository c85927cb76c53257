#include "app/AppState.h"
#include "messages/RollLine.h"
#include "net/session/HostSession.h"
#include "net/socket/SocketContext.h"
#include "net/web/WebTable.h"
#include "support/Browser.h"
#include "support/FakeRollPanel.h"
#include "support/RecordingMessageBoxes.h"
#include "support/ScriptedRandom.h"
#include "support/Sockets.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>
#include <QWebSocket>

#include <memory>
#include <netinet/tcp.h>
#include <sys/ioctl.h>

class TestWebTable : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void browserRollReachesEveryTable();
    void localOnlyStaysInItsBrowser();
    void tcpAndHostLinesReachEveryBrowser();
    void otherOriginIsRefused_data();
    void otherOriginIsRefused();
    void comingBackGetsTheMissedLinesOnce();
    void badRequestIsAnsweredAndKeepsTheSocket();
    void stoppingClosesTheBrowsersSlots();
    void slotsPassBetweenKinds();
    void slotBoundHoldsForBrowsers();
    void browserRollTakesItsTurnAmongArrivals();
    void browserLinesGoOutWithoutDelay();
    void browserLinesLeaveWhenTheSendsAreDue();
    void pageThatDoesNotReadIsSentNoMoreThanTheBound();

private:
    // A page's socket, open and welcomed; null when it never is.
    [[nodiscard]] std::unique_ptr<Browser> joinedBrowser(qint64 last = 0);
    [[nodiscard]] QString tcpReceived() const { return QString::fromLatin1(m_tcpReceived); }
    [[nodiscard]] QString entryFor(int index, Browser &browser, const QString &tail) const
    {
        return QStringLiteral("%1: [%2,%3] %4")
                .arg(index)
                .arg(m_web->port())
                .arg(browser.socket().localPort())
                .arg(tail);
    }

    AppState m_state;
    RecordingMessageBoxes m_boxes;
    FakeRollPanel m_display;
    ScriptedRandom m_random;
    std::unique_ptr<SocketContext> m_socketContext;
    std::unique_ptr<HostSession> m_host;
    std::unique_ptr<WebTable> m_web;
    std::unique_ptr<QTcpSocket> m_tcp;
    QByteArray m_tcpReceived;
};

void TestWebTable::init()
{
    m_state = AppState();
    m_boxes = RecordingMessageBoxes();
    m_display = FakeRollPanel();
    // A draw of 0.5 makes 2d6 a 4 + 4 = 8, 1d20 an 11.
    m_random.setValues({0.5f});
    m_socketContext = std::make_unique<SocketContext>();
    m_host = std::make_unique<HostSession>(m_state, m_boxes, m_display, *m_socketContext);
    m_host->setListenPort(0);
    m_host->startListening();
    m_web = std::make_unique<WebTable>(*m_host, m_random);
    QVERIFY(m_web->start(QHostAddress::LocalHost, 0));

    m_tcpReceived.clear();
    m_tcp = std::make_unique<QTcpSocket>();
    connect(m_tcp.get(), &QTcpSocket::readyRead, this,
            [this] { m_tcpReceived += m_tcp->readAll(); });
    m_tcp->connectToHost(QHostAddress::LocalHost, quint16(m_host->listenPort()));
    QVERIFY(m_tcp->waitForConnected(Timeout));
    QTRY_COMPARE(m_host->entries().size(), 1);
}

void TestWebTable::cleanup()
{
    m_tcp.reset();
    m_web.reset();
    m_host.reset();
}

std::unique_ptr<Browser> TestWebTable::joinedBrowser(qint64 last)
{
    auto browser = std::make_unique<Browser>(m_web->port());
    if (!browser->waitOpen())
        return nullptr;
    browser->hello(last);
    if (!QTest::qWaitFor([&] { return !browser->messages.isEmpty(); }, Timeout))
        return nullptr;
    return browser;
}

void TestWebTable::browserRollReachesEveryTable()
{
    auto ann = joinedBrowser();
    QVERIFY(ann);
    auto bea = joinedBrowser();
    QVERIFY(bea);
    QCOMPARE(ann->messages.first()["type"], "welcome");
    QCOMPARE(ann->messages.first()["limits"].toObject()["repeat"], 10);
    QTRY_COMPARE(m_host->entries().size(), 3);
    QCOMPARE(m_host->entries().at(1), entryFor(2, *ann, QStringLiteral("INCOMING!...")));

    ann->roll(QStringLiteral("Ann Lee"), QStringLiteral("2d6"), 2, false,
              QStringLiteral("for the door"));
    const QString line = QStringLiteral("Ann Lee Rolled 2d6 for a 8 : for the door");
    QTRY_COMPARE_WITH_TIMEOUT(tcpReceived(), line + u'~' + line + u'~', Timeout);
    const QStringList both{line, line};
    QTRY_COMPARE(bea->texts("line"), both);
    // The sender gets its own lines from the host too: the page composes nothing.
    QTRY_COMPARE(ann->texts("line"), both);
    QCOMPARE(ann->numbers(), (QList<qint64>{1, 2}));
    QCOMPARE(m_display.log, both);
    QCOMPARE(m_host->entries().at(1), entryFor(2, *ann, QStringLiteral("Ann")));

    // What the page shows is the window's own reading of the line.
    const QJsonObject shown = bea->messages.last()["shown"].toObject();
    QCOMPARE(shown["dieType"], " 2d6 ");
    QCOMPARE(shown["result"], " 8 ");
    QCOMPARE(shown["lastRoll"], "Ann Lee Rolled 2d6 for a 8 ");
    QCOMPARE(shown["lastComment"], "for the door");
}

void TestWebTable::localOnlyStaysInItsBrowser()
{
    auto ann = joinedBrowser();
    QVERIFY(ann);
    auto bea = joinedBrowser();
    QVERIFY(bea);
    ann->roll(QStringLiteral("Ann"), QStringLiteral("HitLoc. Ctr"), 1, true);
    QTRY_COMPARE(ann->texts("local"), QStringList{"Rolled HitLoc. Ctr for a 8 : <Left Torso> "});
    const QJsonObject shown = ann->messages.last()["shown"].toObject();
    QCOMPARE(shown["result"], "8");
    QCOMPARE(shown["lastComment"], "<Left Torso> ");

    // A roll that is relayed comes after it: had the local one gone anywhere, it would be first.
    ann->roll(QStringLiteral("Ann"), QStringLiteral("1d20"), 1, false);
    const QString line = QStringLiteral("Ann Rolled 1d20 for a 11");
    QTRY_COMPARE_WITH_TIMEOUT(tcpReceived(), line + u'~', Timeout);
    QTRY_COMPARE(bea->texts("line"), QStringList{line});
    QVERIFY(bea->texts("local").isEmpty());
    QCOMPARE(ann->texts("line"), QStringList{line});
    QCOMPARE(m_display.log, QStringList{line});
}

void TestWebTable::tcpAndHostLinesReachEveryBrowser()
{
    auto ann = joinedBrowser();
    QVERIFY(ann);
    auto bea = joinedBrowser();
    QVERIFY(bea);
    // The unfinished line waits for its "~", as the host shows it.
    m_tcp->write("Tom Rolled 1d6 for a 3~Tom Rol");
    QTRY_COMPARE(bea->texts("line"), QStringList{"Tom Rolled 1d6 for a 3"});
    m_host->SendToAll(QStringLiteral("Server Rolled 2d6 for a 9~"));
    const QStringList lines{"Tom Rolled 1d6 for a 3", "Server Rolled 2d6 for a 9"};
    QTRY_COMPARE(ann->texts("line"), lines);
    QTRY_COMPARE(bea->texts("line"), lines);
    QCOMPARE(bea->numbers(), (QList<qint64>{1, 2}));
}

void TestWebTable::otherOriginIsRefused_data()
{
    QTest::addColumn<QByteArray>("origin");
    QTest::addColumn<QByteArray>("status");
    QTest::newRow("another site") << QByteArray("Origin: http://evil.example\r\n")
                                  << QByteArray("HTTP/1.1 403 ");
    QTest::newRow("none") << QByteArray() << QByteArray("HTTP/1.1 403 ");
    QTest::newRow("the page's own")
            << QByteArray("Origin: http://127.0.0.1:%1\r\n") << QByteArray("HTTP/1.1 101 ");
}

void TestWebTable::otherOriginIsRefused()
{
    QFETCH(QByteArray, origin);
    QFETCH(QByteArray, status);
    const QByteArray port = QByteArray::number(m_web->port());
    QTcpSocket raw;
    raw.connectToHost(QHostAddress::LocalHost, m_web->port());
    QVERIFY(raw.waitForConnected(Timeout));
    raw.write("GET /ws HTTP/1.1\r\nHost: 127.0.0.1:" + port
              + "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
              + origin.replace("%1", port) + "\r\n");
    QByteArray answer;
    QTRY_VERIFY_WITH_TIMEOUT((answer += raw.readAll()).contains("\r\n\r\n"), Timeout);
    QVERIFY2(answer.startsWith(status), answer.constData());
    // A refused upgrade takes no slot.
    QCOMPARE(m_host->entries().size(), status.contains("101") ? 2 : 1);
}

void TestWebTable::comingBackGetsTheMissedLinesOnce()
{
    auto ann = joinedBrowser();
    QVERIFY(ann);
    m_host->SendToAll(QStringLiteral("Server Rolled 1d4 for a 1~"));
    QTRY_COMPARE(ann->numbers(), QList<qint64>{1});
    ann.reset();
    QTRY_COMPARE(m_host->entries().at(1), QStringLiteral("2: CLOSED"));

    m_host->SendToAll(QStringLiteral("Server Rolled 1d4 for a 2~"));
    m_host->SendToAll(QStringLiteral("Server Rolled 1d4 for a 3~"));
    auto back = joinedBrowser(1);
    QVERIFY(back);
    QCOMPARE(back->messages.first()["latest"], 3);
    QTRY_COMPARE(back->numbers(), (QList<qint64>{2, 3}));
    // It takes the closed slot again.
    QTRY_COMPARE(m_host->entries().size(), 2);
    QCOMPARE(m_host->entries().at(1), entryFor(2, *back, QStringLiteral("INCOMING!...")));

    m_host->SendToAll(QStringLiteral("Server Rolled 1d4 for a 4~"));
    QTRY_COMPARE(back->numbers(), (QList<qint64>{2, 3, 4}));
    QCOMPARE(back->texts("line").last(), "Server Rolled 1d4 for a 4");
    // A page of a run before this one holds a number above the newest: it gets all kept.
    auto stale = joinedBrowser(99);
    QVERIFY(stale);
    QTRY_COMPARE(stale->numbers(), (QList<qint64>{1, 2, 3, 4}));
}

void TestWebTable::badRequestIsAnsweredAndKeepsTheSocket()
{
    auto ann = joinedBrowser();
    QVERIFY(ann);
    ann->roll(QStringLiteral("Ann"), QStringLiteral("1d7"), 1, false);
    QTRY_COMPARE(ann->messages.size(), 2);
    QCOMPARE(ann->messages.last()["type"], "error");
    QVERIFY(!ann->messages.last()["message"].toString().isEmpty());
    ann->send({{"type", "heartbeat"}});
    QTRY_COMPARE(ann->messages.size(), 3);
    QCOMPARE(ann->messages.last()["type"], "heartbeat");
    QVERIFY(m_tcpReceived.isEmpty());
    QVERIFY(m_display.log.isEmpty());

    Browser early(m_web->port());
    QVERIFY(early.waitOpen());
    QSignalSpy closed(&early.socket(), &QWebSocket::disconnected);
    early.roll(QStringLiteral("Ann"), QStringLiteral("2d6"), 1, false);
    QVERIFY(closed.wait(Timeout));
    QCOMPARE(early.socket().closeCode(), QWebSocketProtocol::CloseCodePolicyViolated);
}

void TestWebTable::stoppingClosesTheBrowsersSlots()
{
    auto ann = joinedBrowser();
    QVERIFY(ann);
    QTRY_COMPARE(m_host->entries().size(), 2);
    QSignalSpy closed(&ann->socket(), &QWebSocket::disconnected);
    m_web->stop();
    QVERIFY(!m_web->isListening());
    QVERIFY(closed.wait(Timeout));
    QTRY_COMPARE(m_host->entries().at(1), QStringLiteral("2: CLOSED"));
    QCOMPARE(m_host->entries().at(0).endsWith("INCOMING!..."), true);
}

// A browser's closed slot serves a TCP player next, and a TCP player's a browser.
void TestWebTable::slotsPassBetweenKinds()
{
    auto ann = joinedBrowser();
    QVERIFY(ann);
    QTRY_COMPARE(m_host->entries().size(), 2);
    ann.reset();
    QTRY_COMPARE(m_host->entries().at(1), QStringLiteral("2: CLOSED"));

    QTcpSocket tom;
    QByteArray tomReceived;
    connect(&tom, &QTcpSocket::readyRead, this, [&] { tomReceived += tom.readAll(); });
    tom.connectToHost(QHostAddress::LocalHost, quint16(m_host->listenPort()));
    QVERIFY(tom.waitForConnected(Timeout));
    QTRY_VERIFY(m_host->entries().at(1).endsWith("INCOMING!..."));
    QCOMPARE(m_host->entries().size(), 2);
    m_tcp->write("Ida Rolled 1d6 for a 5~");
    QTRY_COMPARE_WITH_TIMEOUT(tomReceived, "Ida Rolled 1d6 for a 5~", Timeout);

    m_tcp.reset();
    QTRY_COMPARE(m_host->entries().at(0), QStringLiteral("1: CLOSED"));
    auto bea = joinedBrowser();
    QVERIFY(bea);
    QTRY_COMPARE(m_host->entries().at(0), entryFor(1, *bea, QStringLiteral("INCOMING!...")));
    tom.write("Tom Rolled 1d6 for a 2~");
    QTRY_COMPARE(bea->texts("line").last(), "Tom Rolled 1d6 for a 2");
}

void TestWebTable::slotBoundHoldsForBrowsers()
{
    m_host->setSlotLimit(2);
    auto ann = joinedBrowser();
    QVERIFY(ann);
    Browser late(m_web->port());
    QSignalSpy closed(&late.socket(), &QWebSocket::disconnected);
    QVERIFY(closed.wait(Timeout));
    QCOMPARE(late.socket().closeCode(), QWebSocketProtocol::CloseCodePolicyViolated);
    QCOMPARE(m_host->entries().size(), 2);
}

// A page's roll is one of the host's arrivals, as a TCP player's text is: it counts against the
// pass's budget, so a crowd of pages cannot hold the window up, and its relay joins the other
// sends of the pass instead of writing to every TCP player at once.
void TestWebTable::browserRollTakesItsTurnAmongArrivals()
{
    auto ann = joinedBrowser();
    QVERIFY(ann);
    QList<int> queuedWhileCarried;
    connect(m_host.get(), &HostSession::textCarried, this,
            [&] { queuedWhileCarried.append(m_socketContext->arrivals.queued()); });
    ann->roll(QStringLiteral("Ann"), QStringLiteral("2d6"), 2, false);
    QTRY_COMPARE(ann->texts("line").size(), 2);
    QCOMPARE(queuedWhileCarried, QList<int>{1});
    QCOMPARE(m_socketContext->arrivals.queued(), 0);
}

// Nagle's wait would hold a page's next line until it acknowledged the one before: tens of
// milliseconds on a quiet table.
void TestWebTable::browserLinesGoOutWithoutDelay()
{
    auto ann = joinedBrowser();
    QVERIFY(ann);
    const int hostEnd = hostEndOf(m_web->port(), ann->socket().localPort());
    QVERIFY(hostEnd >= 0);
    int noDelay = 0;
    socklen_t size = sizeof noDelay;
    QCOMPARE(::getsockopt(hostEnd, IPPROTO_TCP, TCP_NODELAY, &noDelay, &size), 0);
    QVERIFY(noDelay != 0);
}

// A page's lines leave with the TCP players' when the pass's sends are due, where the arrival
// budget times them, and not from the socket's own write notifier later in the pass.
void TestWebTable::browserLinesLeaveWhenTheSendsAreDue()
{
    auto ann = joinedBrowser();
    QVERIFY(ann);
    const int annEnd = hostEndOf(ann->socket().localPort(), m_web->port());
    QVERIFY(annEnd >= 0);
    int waiting = -1;
    QCOMPARE(::ioctl(annEnd, FIONREAD, &waiting), 0);
    QCOMPARE(waiting, 0);
    // Nothing below lets the event loop run.
    m_host->SendToAll(QStringLiteral("Host Rolled 1d20 for a 11~"));
    emit m_socketContext->arrivals.sendsDue();
    QCOMPARE(::ioctl(annEnd, FIONREAD, &waiting), 0);
    QVERIFY(waiting > 0);
    QTRY_COMPARE(ann->texts("line"), QStringList{"Host Rolled 1d20 for a 11"});
}

namespace {

// A client's text frame, masked as a client's must be.
QByteArray clientFrame(const QByteArray &payload)
{
    QByteArray frame(1, char(0x81));
    const QByteArray mask = "\x12\x34\x56\x78";
    // The shortest form of the length, as the protocol asks.
    if (payload.size() < 126) {
        frame += char(0x80 | payload.size());
    } else {
        frame += char(0x80 | 127);
        for (int shift = 56; shift >= 0; shift -= 8)
            frame += char((quint64(payload.size()) >> shift) & 0xff);
    }
    frame += mask;
    for (qsizetype i = 0; i < payload.size(); ++i)
        frame += char(payload[i] ^ mask[i % 4]);
    return frame;
}

QByteArray json(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

} // namespace

// Each Local Only roll of the longest comment, ten times over, is answered with some 2 MB: a
// page that never reads must not be able to pile that up in the host, 40 MB a second.
void TestWebTable::pageThatDoesNotReadIsSentNoMoreThanTheBound()
{
    QTcpSocket page;
    page.connectToHost(QHostAddress::LocalHost, m_web->port());
    QVERIFY(page.waitForConnected(Timeout));
    const QByteArray origin = "127.0.0.1:" + QByteArray::number(m_web->port());
    page.write(
            "GET /ws HTTP/1.1\r\nHost: " + origin + "\r\nOrigin: http://" + origin
            + "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
              "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
    // A client sends nothing more before the server's answer.
    QByteArray answer;
    QTRY_VERIFY_WITH_TIMEOUT((answer += page.readAll()).endsWith("\r\n\r\n"), Timeout);
    QVERIFY(answer.startsWith("HTTP/1.1 101"));
    // Qt takes one byte off the socket from now on and then no more until asked.
    page.setReadBufferSize(1);
    page.write(clientFrame(json({{"type", "hello"}, {"last", 0}})));
    const QJsonObject roll{{"type", "roll"},
                           {"name", "Ann"},
                           {"dieType", "2d6"},
                           {"repeat", 10},
                           {"comment", QString(MaxCommentLength, QChar(0x20ac))},
                           {"localOnly", true}};
    constexpr int Rolls = 30;
    for (int k = 0; k < Rolls; ++k)
        page.write(clientFrame(json(roll)));
    // Its last roll is relayed, so every message before it has been taken once the TCP player
    // has it.
    QJsonObject relayed = roll;
    relayed["comment"] = "last";
    relayed["repeat"] = 1;
    relayed["localOnly"] = false;
    page.write(clientFrame(json(relayed)));
    QTRY_VERIFY_WITH_TIMEOUT(m_tcpReceived.contains(" : last~"), Timeout);

    // Now it reads, up to the line, which waited in the store for the socket to drain.
    page.setReadBufferSize(0);
    QByteArray received;
    QTRY_VERIFY_WITH_TIMEOUT((received += page.readAll()).contains(R"("type":"line")"), Timeout);
    const qsizetype answers = received.count(R"("type":"local")");
    // What the bound lets through, and what the kernel's buffers hold, is a few tens of them.
    QVERIFY2(answers < Rolls * 10 / 2, QByteArray::number(answers));
}

QTEST_GUILESS_MAIN(TestWebTable)
#include "TestWebTable.moc"
