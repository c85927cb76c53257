/*
 * Plays browser players against the host, one WebSocket per player, all on one Qt thread. start()
 * hands the work to that thread, where connectNext() opens sockets a few at a time and a welcome
 * or an early close lets the next one in. Once the phase is Load, poke() and the pace timer drive
 * runLoad(), whose rolls leave through sendRoll(); the lines come back in onMessage(), which
 * passes them to takeLine(). After start() the sockets and their counters belong to that thread,
 * so calls from outside are queued to m_context. join() has to follow start() and precede
 * destruction.
 */
#include "WebLoadWorker.h"

#include "Loopback.h"

#include <QEventLoop>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <QWebSocket>

#include <cstdio>
#include <string>
#include <string_view>

namespace {

// Handshakes a worker has under way at once: the host drops connections past 64 still sending
// their request heads.
constexpr int MaxOpening = 8;

QUrl socketUrl(int port)
{
    return QUrl(QStringLiteral("ws://127.0.0.1:%1/ws").arg(port));
}

// The page's own origin, the only one the host lets play.
QString pageOrigin(int port)
{
    return QStringLiteral("http://127.0.0.1:%1").arg(port);
}

// The value of a string field of the host's messages. They are written compactly and what the
// load client reads of them holds no quote or backslash, so a search is enough.
std::string_view stringField(std::string_view message, std::string_view key)
{
    // The key ends with the value's opening quote, so the value starts right behind it. In
    // {"type":"line"} the 8-character type key is found at 1, the value starts at 9, the closing
    // quote is at 13, and the result is "line". The result points into the message and must not
    // outlive it.
    const std::size_t start = message.find(key);
    if (start == std::string_view::npos)
        return {};
    const std::size_t value = start + key.size();
    const std::size_t end = message.find('"', value);
    // A value without its closing quote counts as absent, just like a missing key.
    return end == std::string_view::npos ? std::string_view() : message.substr(value, end - value);
}

constexpr std::string_view TypeKey = R"("type":")";
constexpr std::string_view TextKey = R"("text":")";
// This key stops at the colon, because its value is a bare number with no quotes to search for.
constexpr std::string_view LatestKey = R"("latest":)";

} // namespace

// Runs a local event loop until the first text message, a disconnect or the timeout, whichever
// comes first; a first message other than a welcome also leaves -1.
std::int64_t latestWebLine(int port, int timeoutMs)
{
    QWebSocket probe(pageOrigin(port));
    QEventLoop loop;
    std::int64_t latest = -1;
    QObject::connect(&probe, &QWebSocket::connected, &loop, [&] {
        probe.sendTextMessage(QStringLiteral(R"({"type":"hello","last":0})"));
    });
    QObject::connect(&probe, &QWebSocket::textMessageReceived, &loop, [&](const QString &text) {
        const QByteArray bytes = text.toUtf8();
        const std::string_view message(bytes.constData(), std::size_t(bytes.size()));
        // The 20 characters taken behind the key hold any 64-bit number with its sign. The
        // conversion stops at the first character that is not a digit, so "1234,..." gives 1234.
        const std::size_t at = message.find(LatestKey);
        if (stringField(message, TypeKey) == "welcome" && at != std::string_view::npos)
            latest = std::stoll(std::string(message.substr(at + LatestKey.size(), 20)));
        loop.quit();
    });
    QObject::connect(&probe, &QWebSocket::disconnected, &loop, &QEventLoop::quit);
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    // open() returns at once; the signals connected above arrive while exec() runs.
    probe.open(socketUrl(port));
    loop.exec();
    // The lines kept before the welcome follow it; they are not waited for.
    probe.abort();
    return latest;
}

WebLoadWorker::WebLoadWorker(LoadTable &table, std::size_t id, std::int64_t latestLine,
                             std::atomic<int> &joined)
    : LoadWorker(table, id)
    , m_latestLine(latestLine)
    , m_joined(joined)
{
}

// The timer is a child of the context and goes with it. For a worker that was not started the
// pointer is null and the delete does nothing.
WebLoadWorker::~WebLoadWorker()
{
    // Its thread is over: nothing runs in it any more.
    delete m_context;
}

void WebLoadWorker::start()
{
    // The ledger and both vectors are set up before the thread starts, so it finds them at full
    // size.
    openLedger();
    m_sockets.assign(mine().size(), nullptr);
    m_welcomed.assign(mine().size(), false);
    m_context = new QObject;
    m_context->moveToThread(&m_thread);
    m_thread.start();
    QMetaObject::invokeMethod(
            m_context,
            [this] {
                // Created inside the thread, since a QObject must live in the same thread as its
                // parent.
                m_due = new QTimer(m_context);
                m_due->setSingleShot(true);
                m_due->setTimerType(Qt::PreciseTimer);
                QObject::connect(m_due, &QTimer::timeout, m_context, [this] { runLoad(); });
                connectNext();
            },
            Qt::QueuedConnection);
}

// Tears the sockets down in the thread they live in, then blocks until its event loop has ended.
// It must be called from another thread, or it would wait for itself.
void WebLoadWorker::join()
{
    QMetaObject::invokeMethod(
            m_context,
            [this] {
                // The host hears them go, but this run no longer counts them as dropped.
                for (QWebSocket *socket : m_sockets) {
                    // A player whose turn in connectNext() has not come has no socket.
                    if (!socket)
                        continue;
                    // Drops the signal connections first: abort() could otherwise run the
                    // disconnected handler, which counts a drop and may open another socket in the
                    // middle of this loop.
                    socket->disconnect();
                    socket->abort();
                    delete socket;
                }
                m_sockets.clear();
                QThread::currentThread()->quit();
            },
            Qt::QueuedConnection);
    m_thread.wait();
}

// Tops the handshakes up to the limit. With 20 players the first call opens 0 to 7, and each
// welcome then lets one more in. m_opened does not go back, so a player that fails is not tried
// again.
void WebLoadWorker::connectNext()
{
    while (m_opening < MaxOpening && m_opened < mine().size()) {
        // local indexes this worker's own vectors, index the table shared by the workers.
        const std::size_t local = m_opened++;
        const std::size_t index = mine()[local];
        auto *socket = new QWebSocket(pageOrigin(m_table.options.webPort),
                                      QWebSocketProtocol::VersionLatest, m_context);
        m_sockets[local] = socket;
        ++m_opening;
        QObject::connect(socket, &QWebSocket::connected, m_context, [this, socket] {
            // A roll is a small frame; Nagle would hold it for the host's acknowledgement.
            if (auto *tcp = socket->findChild<QTcpSocket *>())
                tcp->setSocketOption(QAbstractSocket::LowDelayOption, 1);
            socket->sendTextMessage(
                    QStringLiteral(R"({"type":"hello","last":%1})").arg(m_latestLine));
        });
        QObject::connect(socket, &QWebSocket::textMessageReceived, m_context,
                         [this, index](const QString &text) { onMessage(index, text); });
        QObject::connect(socket, &QWebSocket::disconnected, m_context, [this, socket, local] {
            std::fprintf(stderr, "aleacast_load_client: browser player %zu closed: %d %s\n", local,
                         int(socket->closeCode()), qPrintable(socket->closeReason()));
            m_table.dropped.fetch_add(1);
            // A welcomed player already gave its opening slot back in onMessage(); giving it back
            // twice would let too many handshakes run at once.
            if (!m_welcomed[local]) {
                --m_opening;
                connectNext();
            }
        });
        socket->open(socketUrl(m_table.options.webPort));
    }
}

void WebLoadWorker::onMessage(std::size_t index, const QString &text)
{
    // The views below point into these bytes, which therefore have to last until the function
    // returns.
    const QByteArray bytes = text.toUtf8();
    const std::string_view message(bytes.constData(), std::size_t(bytes.size()));
    const std::string_view type = stringField(message, TypeKey);
    if (type == "line") {
        std::string line(stringField(message, TextKey));
        line += '~';
        takeLine(index, line);
        return;
    }
    const std::size_t local = m_table.players[index].local;
    if (type == "welcome" && !m_welcomed[local]) {
        m_welcomed[local] = true;
        m_joined.fetch_add(1);
        --m_opening;
        connectNext();
        return;
    }
    if (type == "heartbeat")
        return;
    // A refused roll, a second welcome, a local line: none belongs in this run.
    if (corrupt() == 0)
        std::fprintf(stderr, "aleacast_load_client: browser player got %s\n", bytes.constData());
    // All such messages are counted, but one is printed only while the count is still zero, which
    // keeps a bad run from flooding stderr.
    countCorrupt();
}

// Pokes that arrive before the thread gets to them merge into one: ten in a row queue a single
// runLoad().
void WebLoadWorker::poke(bool)
{
    // Queued even from its own thread: the message being read finishes first.
    if (!m_wakePending.exchange(true))
        QMetaObject::invokeMethod(
                m_context,
                [this] {
                    // Cleared before the run, so that a poke arriving during it queues another
                    // instead of being lost.
                    m_wakePending.store(false);
                    runLoad();
                },
                Qt::QueuedConnection);
}

void WebLoadWorker::runLoad()
{
    if (m_table.phase.load() != LoadPhase::Load)
        return;
    const std::int64_t dueNs = sendLoad();
    // A due time of 0 arms no timer. Otherwise the wait is cut to whole milliseconds, so 2.7 ms
    // becomes 2, and a time already past becomes 0. Waking early does no harm, as sendLoad() is
    // asked again.
    if (dueNs != 0)
        m_due->start(int(std::max<std::int64_t>(0, dueNs - nowNs()) / NsPerMs));
}

void WebLoadWorker::sendSample(std::size_t sender, std::uint64_t id)
{
    QMetaObject::invokeMethod(
            m_context,
            [this, sender, id] {
                // The time is read when the queued call runs, so the wait in the queue is not part
                // of the sample.
                sendRoll(sender,
                         {LoadLineKind::Sample, std::uint32_t(sender), id, std::uint64_t(nowNs()),
                          LoadRoller::Host});
            },
            Qt::QueuedConnection);
}

void WebLoadWorker::queueLoad(std::size_t sender, const LoadLine &line)
{
    sendRoll(sender, line);
}

// Must run in m_thread, where the socket lives. The comment goes into the JSON unescaped, so it
// may hold no quote or backslash.
void WebLoadWorker::sendRoll(std::size_t sender, const LoadLine &line)
{
    QWebSocket *socket = m_sockets[m_table.players[sender].local];
    const std::string comment = loadComment(line);
    socket->sendTextMessage(
            QStringLiteral(R"({"type":"roll","name":"W%1","dieType":"2d6","repeat":1,)"
                           R"("comment":"%2","localOnly":false})")
                    .arg(sender)
                    .arg(QLatin1String(comment.data(), qsizetype(comment.size()))));
}
