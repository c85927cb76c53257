#include "net/web/WebPlayer.h"

#include "net/session/HostSession.h"
#include "net/socket/ArrivalBudget.h"
#include "net/socket/SocketControl.h"
#include "net/web/WebTable.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QWebSocket>

WebPlayer::WebPlayer(QWebSocket *socket, WebTable &table)
    : m_socket(socket)
    , m_table(table)
{
    m_socket->setParent(nullptr);
    m_socket->setMaxAllowedIncomingMessageSize(WebTable::MaxMessageBytes);
    m_socket->setMaxAllowedIncomingFrameSize(WebTable::MaxMessageBytes);
    connect(m_socket, &QWebSocket::textMessageReceived, this, &WebPlayer::onTextMessage);
    connect(m_socket, &QWebSocket::binaryMessageReceived, this, [this] {
        violate(QWebSocketProtocol::CloseCodeDatatypeNotSupported, QStringLiteral("text only"));
    });
    connect(m_socket, &QWebSocket::pong, this, &WebPlayer::heard);
    connect(m_socket, &QWebSocket::disconnected, this, &WebPlayer::onDisconnected);
    // Whatever was held back for a slow reader goes on as its socket drains.
    connect(m_socket, &QWebSocket::bytesWritten, this, &WebPlayer::catchUp);
    connect(&m_ping, &QTimer::timeout, this, &WebPlayer::checkAlive);
    m_ping.start(PingMs);
    m_heard.start();
    m_floodClock.start();
}

WebPlayer::~WebPlayer()
{
    m_socket->disconnect(this);
    if (m_socket->state() == QAbstractSocket::ConnectedState) {
        if (m_index == 0)
            m_socket->close(QWebSocketProtocol::CloseCodePolicyViolated,
                            QStringLiteral("the table is full"));
        else
            m_socket->close(QWebSocketProtocol::CloseCodeGoingAway);
    }
    // It may be in one of its own signals further up.
    m_socket->deleteLater();
}

void WebPlayer::join(HostSession &host, qint16 index)
{
    m_host = &host;
    m_index = index;
}

void WebPlayer::end()
{
    m_socket->close(QWebSocketProtocol::CloseCodeGoingAway);
}

qint16 WebPlayer::state() const
{
    return !m_isEnding && m_socket->state() == QAbstractSocket::ConnectedState
            ? SocketControl::sckConnected
            : SocketControl::sckClosed;
}

qint32 WebPlayer::localPort() const
{
    return m_socket->localPort();
}

qint32 WebPlayer::remotePort() const
{
    return m_socket->peerPort();
}

void WebPlayer::send(const QByteArray &)
{
    catchUp();
    if (m_host)
        m_host->playerSendComplete(m_index);
}

void WebPlayer::close(CloseReason reason)
{
    // The host hears nothing more of it, as of a TCP element it closes.
    m_isEnding = true;
    m_socket->disconnect(this);
    m_ping.stop();
    if (reason == CloseReason::HostEnding)
        m_socket->close(QWebSocketProtocol::CloseCodeGoingAway);
    else
        m_socket->abort();
}

void WebPlayer::checkAlive()
{
    if (m_heard.elapsed() >= SilentMs) {
        // A phone asleep or gone sends no close; its socket is simply dropped.
        m_socket->abort();
        return;
    }
    m_socket->ping();
}

void WebPlayer::flush()
{
    if (m_socket->bytesToWrite() > 0)
        m_socket->flush();
}

void WebPlayer::heard()
{
    m_heard.start();
}

void WebPlayer::onTextMessage(const QString &text)
{
    heard();
    // A bucket that refills FloodRate tokens a second: a burst is fine, a flood is not.
    m_floodTokens =
            qMin<double>(FloodBurst, m_floodTokens + m_floodClock.restart() * FloodRate / 1000.0);
    if (m_floodTokens < 1) {
        violate(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("too many messages"));
        return;
    }
    m_floodTokens -= 1;
    // Messages take their turn among the arrivals of the host's connections, as a TCP player's
    // text does: within the pass's budget, so the window keeps answering under a crowd of pages,
    // and with the pass's other sends, so a busy pass's lines reach each TCP player in one send.
    // Like a TCP connection, a page has one arrival at a time, for all it sent meanwhile, which
    // the flood bound keeps short.
    m_waiting.append(text);
    if (std::exchange(m_isArrivalPosted, true))
        return;
    m_table.arrivals().arrive([player = QPointer<WebPlayer>(this)] {
        if (player)
            player->takeWaiting();
    });
}

void WebPlayer::takeWaiting()
{
    // By index: a send may let the page's next message in while this runs. Nothing more is taken
    // once the host closed the player, whose slot may be someone else's by now, or once a message
    // broke the rules and closed the socket.
    for (qsizetype i = 0; i < m_waiting.size() && !m_isEnding && !m_isRefused; ++i)
        take(readBrowserMessage(m_waiting.at(i), m_greeting));
    m_waiting.clear();
    m_isArrivalPosted = false;
    // A close that came while the page's last messages waited ends the slot only after them, so
    // their lines are relayed before the slot can serve anyone else.
    if (std::exchange(m_isEndHeld, false))
        endSlot();
}

void WebPlayer::take(const BrowserMessage &message)
{
    if (const auto *violation = std::get_if<BrowserViolation>(&message)) {
        m_isRefused = true;
        violate(violation->closeCode, violation->reason);
    } else if (const auto *refusal = std::get_if<BrowserRefusal>(&message)) {
        const QJsonObject error{{"type", "error"}, {"message", refusal->message}};
        sendMessage(QJsonDocument(error).toJson(QJsonDocument::Compact));
    } else if (std::holds_alternative<BrowserHeartbeat>(message)) {
        sendMessage(R"({"type":"heartbeat"})");
    } else if (const auto *hello = std::get_if<BrowserHello>(&message)) {
        m_greeting = Greeting::Done;
        sendMessage(m_table.welcomeMessage());
        m_sentUpTo = m_table.lines().firstAfter(hello->last) - 1;
        catchUp();
    } else if (const auto *roll = std::get_if<BrowserRoll>(&message)) {
        const BrowserRolls rolls = m_table.rollFor(*roll);
        for (const QByteArray &local : rolls.localMessages)
            sendMessage(local);
        if (!rolls.lines.isEmpty() && m_host) {
            m_host->playerTextArrived(m_index, rolls.lines);
            // The relay passes its sender by; the page shows only what the host sends it.
            catchUp();
        }
    }
}

void WebPlayer::catchUp()
{
    if (m_greeting != Greeting::Done || state() != SocketControl::sckConnected)
        return;
    const LineStore &lines = m_table.lines();
    if (m_sentUpTo + 1 < lines.oldest()) {
        // Lines it never got are gone from the store: a fresh hello gets what is kept.
        violate(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("too far behind"));
        return;
    }
    // A reader that does not keep up is sent no more than the bound ahead of it; the rest waits
    // in the table's store, which every page shares, until its socket drains.
    while (m_sentUpTo < lines.latest() && m_socket->bytesToWrite() <= SocketControl::MaxSendBacklog
           && state() == SocketControl::sckConnected)
        sendMessage(lines.message(++m_sentUpTo));
}

void WebPlayer::violate(int closeCode, const QString &reason)
{
    m_socket->close(QWebSocketProtocol::CloseCode(closeCode), reason);
}

void WebPlayer::sendMessage(const QByteArray &message)
{
    // A message taken after its page went has no one to answer. A page that does not read is
    // sent nothing past the bound, its answers no more than its lines: each roll it sends could
    // otherwise leave ten Local Only answers behind in the host's memory.
    if (m_socket->state() == QAbstractSocket::ConnectedState
        && m_socket->bytesToWrite() <= SocketControl::MaxSendBacklog)
        m_socket->sendTextMessage(QString::fromUtf8(message));
}

void WebPlayer::onDisconnected()
{
    m_ping.stop();
    if (m_isArrivalPosted)
        m_isEndHeld = true;
    else
        endSlot();
}

void WebPlayer::endSlot()
{
    if (m_host && !m_isEnding) {
        m_isEnding = true;
        m_host->playerClosed(m_index);
    }
}
