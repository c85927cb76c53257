#include "net/web/WebTable.h"

#include "dice/DieSets.h"
#include "messages/Module1.h"
#include "messages/RollLine.h"
#include "messages/RollLog.h"
#include "net/session/HostSession.h"
#include "net/socket/ArrivalBudget.h"
#include "net/socket/SocketContext.h"
#include "net/web/HttpRequestReader.h"
#include "net/web/WebPlayer.h"
#include "net/web/WebRoutes.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>

#include <memory>

namespace {

// What one connection still sending its head has: the reader, the bytes it has seen (they stay
// unread in the socket, for the WebSocket server to read the head itself) and its deadline.
struct PendingHead
{
    HttpRequestReader reader;
    qsizetype seen = 0;
    bool isAnswered = false;
};

// A line of the table as a page gets it: its text as the host's log shows it, and its fields
// read as the window reads them.
QByteArray lineMessage(qint64 number, const QString &line)
{
    ShownFields shown;
    ShowReceivedRoll(line, shown);
    const QJsonObject message{
            {"type", "line"}, {"n", number}, {"text", line.chopped(1)}, {"shown", shown.take()}};
    return QJsonDocument(message).toJson(QJsonDocument::Compact);
}

} // namespace

WebTable::WebTable(HostSession &host, RandomSource &random, QObject *parent)
    : QObject(parent)
    , m_host(host)
    , m_roller(random)
    , m_lines(RollLog::MaxEntries, lineMessage)
    , m_sockets(QStringLiteral("Aleacast"), QWebSocketServer::NonSecureMode)
{
    connect(&m_http, &QTcpServer::newConnection, this, &WebTable::onHttpConnection);
    connect(&m_sockets, &QWebSocketServer::newConnection, this, &WebTable::onWebSocket);
    connect(&m_host, &HostSession::textCarried, this, &WebTable::storeText);
    connect(&arrivals(), &ArrivalBudget::sendsDue, this, &WebTable::flushPages);
    m_sockets.setHandshakeTimeout(HeadMs);
}

WebTable::~WebTable()
{
    // The heads still coming count against this table, which is going.
    for (QTcpSocket *socket : m_http.findChildren<QTcpSocket *>())
        socket->disconnect(this);
    // The host keeps the players in its slots, but they must not reach this table any more.
    for (const QPointer<WebPlayer> &player : std::as_const(m_players)) {
        if (player)
            player->close(Player::CloseReason::HostEnding);
    }
}

bool WebTable::start(const QHostAddress &address, quint16 port)
{
    return m_http.isListening() || m_http.listen(address, port);
}

void WebTable::stop()
{
    m_http.close();
    // Walk a copy: a close may be reported, and change the list, before end() returns.
    const QList<QPointer<WebPlayer>> players = std::exchange(m_players, {});
    for (const QPointer<WebPlayer> &player : players) {
        if (player)
            player->end();
    }
}

ArrivalBudget &WebTable::arrivals() const
{
    return m_host.socketContext().arrivals;
}

QByteArray WebTable::welcomeMessage() const
{
    const QJsonObject welcome{
            {"type", "welcome"},
            {"latest", m_lines.latest()},
            {"dieSets",
             QJsonObject{{"general", QJsonArray::fromStringList(GeneralDieSet())},
                         {"btech", QJsonArray::fromStringList(BTechDieSet())}}},
            {"defaults",
             QJsonObject{{"general", GeneralDieSet().at(GeneralDefaultIndex)},
                         {"btech", BTechDieSet().at(BTechDefaultIndex)}}},
            {"limits",
             QJsonObject{
                     {"name", MaxUserNameLength}, {"comment", MaxCommentLength}, {"repeat", 10}}},
    };
    return QJsonDocument(welcome).toJson(QJsonDocument::Compact);
}

void WebTable::storeText(const QString &text)
{
    // Kept only while pages may come: a table that serves none would otherwise hold every
    // line, up to some 2 GiB of them, for nobody.
    if (!isListening())
        return;
    // Each whole line, kept with its "~" for the window's reading of it.
    qsizetype start = 0;
    for (qsizetype end; (end = text.indexOf(LineTerminator, start)) >= 0; start = end + 1)
        m_lines.append(text.mid(start, end + 1 - start));
}

// The pages' lines leave with the TCP players', within the pass the budget measures, rather
// than at each socket's own turn later in the pass, which the budget cannot see.
void WebTable::flushPages()
{
    // Walk a copy: a failed write may close a page, and its close change the list.
    const QList<QPointer<WebPlayer>> players = m_players;
    for (const QPointer<WebPlayer> &player : players) {
        if (player)
            player->flush();
    }
}

void WebTable::onHttpConnection()
{
    while (QTcpSocket *socket = m_http.nextPendingConnection()) {
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        if (m_pendingHeads >= MaxPendingHeads) {
            socket->abort();
            continue;
        }
        ++m_pendingHeads;
        // Qt reads no more than the head's bound ahead: a peer cannot fill memory behind it.
        socket->setReadBufferSize(HttpRequestReader::MaxHeadSize + 1);
        auto pending = std::make_shared<PendingHead>();
        auto *deadline = new QTimer(socket);
        deadline->setSingleShot(true);
        const auto finish = [this, pending] {
            if (!pending->isAnswered) {
                pending->isAnswered = true;
                --m_pendingHeads;
            }
        };
        connect(socket, &QObject::destroyed, this, finish);
        connect(deadline, &QTimer::timeout, socket, [socket, pending, finish, deadline] {
            if (pending->isAnswered) {
                // Answered, and still not gone: the peer does not read.
                socket->abort();
                return;
            }
            finish();
            socket->write(refusalResponse(408));
            socket->disconnectFromHost();
            deadline->start(HeadMs);
        });
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket, pending, finish, deadline] {
            if (pending->isAnswered)
                return;
            const QByteArray bytes = socket->peek(HttpRequestReader::MaxHeadSize + 1);
            const auto status = pending->reader.append(QByteArrayView(bytes).sliced(pending->seen));
            pending->seen = bytes.size();
            if (status == HttpRequestReader::Status::NeedMore)
                return;
            finish();
            deadline->start(HeadMs);
            if (status == HttpRequestReader::Status::Refused) {
                socket->write(refusalResponse(pending->reader.refusal()));
                socket->disconnectFromHost();
                return;
            }
            const WebAnswer answer = answerRequest(pending->reader.request(), port());
            if (!answer.isUpgrade) {
                socket->write(answer.bytes);
                socket->disconnectFromHost();
                return;
            }
            // The WebSocket server reads the head itself, from the bytes still unread.
            socket->disconnect(this);
            socket->disconnect(socket);
            delete deadline;
            socket->setReadBufferSize(0);
            // As for a TCP player: a line must not wait for the page's acknowledgement of the
            // one before.
            socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
            m_sockets.handleConnection(socket);
        });
        deadline->start(HeadMs);
    }
}

void WebTable::onWebSocket()
{
    while (QWebSocket *socket = m_sockets.nextPendingConnection()) {
        auto player = std::make_unique<WebPlayer>(socket, *this);
        WebPlayer *joining = player.get();
        const qint16 index = m_host.addPlayer(std::move(player));
        // Without a slot the player is gone already, turned away as it went.
        if (index == 0)
            continue;
        joining->join(m_host, index);
        m_players.removeAll(nullptr);
        m_players.append(joining);
    }
}
