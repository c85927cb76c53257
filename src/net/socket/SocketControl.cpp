#include "net/socket/SocketControl.h"

#include "net/socket/ListenServer.h"
#include "net/socket/SocketContext.h"
#include "net/socket/WireText.h"

#include <QHostAddress>
#include <QNetworkInterface>
#include <QPointer>
#include <QScopeGuard>
#include <QTcpSocket>
#include <QTimer>

#include <sys/socket.h>
#include <unistd.h>

namespace {

// Winsock-style descriptions for the states in which a member is refused.
const char *const WrongState =
        "Wrong protocol or connection state for the requested transaction or request";

// How long a closed connection may take to hand its last bytes to a peer that reads slowly.
constexpr int LingerMs = 10000;

// One arrival's text is held for the pass however big it is, and what a pass holds for a player
// that reads can never make it look stalled.
static_assert(SharedSendBuffer::FlushThreshold > SocketControl::MaxReadChunk);
static_assert(SharedSendBuffer::FlushThreshold < SocketControl::MaxSendBacklog);

} // namespace

SocketControl::SocketControl(SocketContext &context, QObject *parent)
    : QObject(parent)
    , m_context(context)
    , m_unsent(context.sends)
{
}

SocketControl::~SocketControl()
{
    refuseOffered();
}

void SocketControl::refuseOffered()
{
    for (qintptr descriptor : std::as_const(m_offered))
        ::close(int(descriptor));
    m_offered.clear();
}

qint32 SocketControl::LocalPort() const
{
    if (m_server && m_server->isListening())
        return m_server->serverPort();
    if (m_socket && m_state == sckConnected)
        return m_socket->localPort();
    return m_localPort;
}

void SocketControl::setLocalPort(qint32 port)
{
    if (m_state != sckClosed)
        throw SocketControlError(WrongState);
    m_localPort = port;
}

void SocketControl::setLocalAddress(const QHostAddress &address)
{
    if (m_state != sckClosed)
        throw SocketControlError(WrongState);
    m_localAddress = address;
}

qint32 SocketControl::RemotePort() const
{
    if (m_socket && m_state == sckConnected)
        return m_socket->peerPort();
    return m_remotePort;
}

void SocketControl::setRemotePort(qint32 port)
{
    if (m_state != sckClosed)
        throw SocketControlError(WrongState);
    m_remotePort = port;
}

void SocketControl::setRemoteHost(const QString &host)
{
    if (m_state != sckClosed)
        throw SocketControlError(WrongState);
    m_remoteHost = host;
}

QString SocketControl::LocalIP()
{
    for (const QHostAddress &address : QNetworkInterface::allAddresses()) {
        if (!address.isLoopback() && address.protocol() == QAbstractSocket::IPv4Protocol)
            return address.toString();
    }
    return QHostAddress(QHostAddress::LocalHost).toString();
}

void SocketControl::Listen()
{
    if (m_state != sckClosed)
        throw SocketControlError(WrongState);
    if (m_localPort < 0 || m_localPort > 65535)
        throw SocketControlError("Invalid argument");
    auto server = std::make_unique<ListenServer>();
    if (!server->listenOn(m_localAddress, quint16(m_localPort)))
        throw SocketControlError(QStringLiteral("Address in use or not available: %1")
                                         .arg(server->errorString())
                                         .toStdString());
    m_server = server.release();
    m_server->setParent(this);
    m_state = sckListening;
    connect(m_server, &ListenServer::incoming, this, &SocketControl::onIncoming);
}

void SocketControl::onIncoming(qintptr descriptor)
{
    m_offered.insert(descriptor);
    post([this, descriptor] {
        emit ConnectionRequest(descriptor);
        m_offered.remove(descriptor);
        // A request nobody took is refused, so its descriptor is not held for good.
        if (!m_context.acceptedRequests.remove(descriptor))
            ::close(int(descriptor));
    });
}

void SocketControl::Accept(qintptr requestId)
{
    if (m_state != sckClosed)
        throw SocketControlError(WrongState);
    // The request may come from another control's listener; its descriptor is ours now.
    auto socket = std::make_unique<QTcpSocket>();
    if (!socket->setSocketDescriptor(requestId))
        throw SocketControlError(socket->errorString().toStdString());
    m_context.acceptedRequests.insert(requestId);
    socket->setParent(this);
    adoptSocket(socket.release());
    m_state = sckConnected;
}

void SocketControl::Connect()
{
    if (m_state != sckClosed)
        throw SocketControlError(WrongState);
    if (m_remotePort <= 0 || m_remotePort > 65535)
        throw SocketControlError("Invalid argument");
    auto *socket = new QTcpSocket(this);
    adoptSocket(socket);
    m_state = sckConnecting;
    const quint64 generation = m_generation;
    connect(socket, &QTcpSocket::connected, this, [this, generation] {
        if (generation != m_generation)
            return;
        m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        m_state = sckConnected;
        post([this] { emit Connected(); });
    });
    // The name is resolved and the connection made in the background; the caller goes on.
    socket->connectToHost(m_remoteHost, quint16(m_remotePort));
}

void SocketControl::adoptSocket(QTcpSocket *socket)
{
    m_socket = socket;
    m_arrivalPosted = false;
    m_unsent.setSocket(socket);
    socket->setReadBufferSize(MaxReadChunk);
    // Without it, Nagle and delayed acknowledgements hold a short line back for ~40 ms.
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    connect(socket, &QTcpSocket::readyRead, this, &SocketControl::onReadyRead);
    connect(socket, &QTcpSocket::disconnected, this, &SocketControl::onDisconnected);
    connect(socket, &QTcpSocket::errorOccurred, this, &SocketControl::onSocketError);
}

void SocketControl::onReadyRead()
{
    if (m_arrivalPosted)
        return;
    m_arrivalPosted = true;
    m_context.arrivals.arrive([control = QPointer<SocketControl>(this), generation = m_generation] {
        if (control && generation == control->m_generation)
            control->deliverArrival();
    });
}

void SocketControl::deliverArrival()
{
    m_arrivalPosted = false;
    // However this ends, an end that waited for this arrival comes next, unless the handler
    // left more to read and so another arrival is due first.
    const auto thenTheEnd = qScopeGuard([this] {
        if (m_heldEnd && !m_arrivalPosted)
            post(std::exchange(m_heldEnd, nullptr));
    });
    if (!m_socket || m_socket->bytesAvailable() == 0)
        return;
    const qint64 before = m_socket->bytesAvailable();
    const quint64 readsBefore = m_reads;
    emit DataArrival(before);
    if (!m_socket)
        return;
    // What is left after the handler read, or came while it ran, gets its own event: Qt tells
    // nothing of data that comes while its own signal is running. A handler that read nothing
    // is not asked again until more arrives, so nothing spins.
    const qint64 after = m_socket->bytesAvailable();
    if (after > 0 && (m_reads != readsBefore || after > before))
        onReadyRead();
}

void SocketControl::onDisconnected()
{
    if (m_state != sckConnected)
        return;
    // The peer is gone: nothing more can be sent, so the control counts as closed; what the
    // peer sent before leaving can still be read.
    m_state = sckClosed;
    postEnd([this] { emit Closed(); });
}

void SocketControl::onSocketError()
{
    if (!m_socket)
        return;
    const QAbstractSocket::SocketError error = m_socket->error();
    // A peer that closes or resets a live connection ends it; that is a close, not a failure.
    if (error == QAbstractSocket::RemoteHostClosedError && m_state == sckConnected)
        return;
    fail(m_socket->errorString());
}

void SocketControl::fail(const QString &description)
{
    if (m_state == sckClosed || m_state == sckError)
        return;
    m_state = sckError;
    postEnd([this, description] { emit Error(description); });
}

void SocketControl::SendData(const QString &text)
{
    SendData(encodeWireText(text));
}

void SocketControl::SendData(const QByteArray &bytes)
{
    if (m_state != sckConnected || !m_socket)
        throw SocketControlError(WrongState);
    if (m_unsent.backlog() > MaxSendBacklog) {
        // Dropped first: what the peer sent goes with the socket, so the Error has nothing to
        // wait for.
        releaseSocket(Release::Abort);
        fail(tr("The peer stopped reading: more than %1 bytes waited to be sent")
                     .arg(MaxSendBacklog));
        return;
    }
    using Arrivals = SharedSendBuffer::Arrivals;
    if (!bytes.isEmpty())
        m_unsent.send(bytes,
                      m_context.arrivals.queued() > 1 ? Arrivals::MoreToCome
                                                      : Arrivals::NoneToCome);
    emit SendComplete();
}

void SocketControl::GetData(QString &data)
{
    if (!m_socket)
        throw SocketControlError(WrongState);
    ++m_reads;
    data = decodeWireText(m_socket->readAll());
}

void SocketControl::Close()
{
    ++m_generation;
    m_heldEnd = nullptr;
    releaseSocket(Release::Graceful);
    // Their requests were dropped with the old generation's events; nobody else will close them.
    refuseOffered();
    if (m_server) {
        m_server->stop();
        m_server->deleteLater();
        m_server = nullptr;
    }
    m_state = sckClosed;
}

void SocketControl::releaseSocket(Release how)
{
    if (!m_socket)
        return;
    if (how == Release::Graceful)
        m_unsent.write();
    m_unsent.setSocket(nullptr);
    QTcpSocket *socket = std::exchange(m_socket, nullptr);
    socket->disconnect(this);
    if (how == Release::Graceful && socket->state() == QAbstractSocket::ConnectedState) {
        // Let what was sent reach the peer, then end with a normal close.
        socket->disconnectFromHost();
        if (socket->state() != QAbstractSocket::UnconnectedState) {
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            QTimer::singleShot(LingerMs, socket, &QObject::deleteLater);
            return;
        }
    } else {
        if (how == Release::Abort) {
            // A reset, not a close: a peer that stopped reading would keep the bytes it never
            // took, and the close queued behind them, in the system for as long as it answers.
            const linger reset{1, 0};
            ::setsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &reset,
                         sizeof reset);
        }
        socket->abort();
    }
    // Never delete a socket inside one of its own signals.
    socket->deleteLater();
}

void SocketControl::post(std::function<void()> event)
{
    const quint64 generation = m_generation;
    QMetaObject::invokeMethod(
            this,
            [this, generation, event = std::move(event)] {
                if (generation == m_generation)
                    event();
            },
            Qt::QueuedConnection);
}

void SocketControl::postEnd(std::function<void()> event)
{
    // An arrival put off to a later pass would otherwise come after the end, and the owner may
    // by then have closed the control or handed it to someone else.
    if (m_arrivalPosted && m_socket)
        m_heldEnd = std::move(event);
    else
        post(std::move(event));
}
