#include "net/SocketControl.h"

#include "net/ListenServer.h"
#include "net/WireText.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QNetworkInterface>
#include <QPointer>
#include <QScopeGuard>
#include <QTcpSocket>
#include <QTimer>

#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Winsock-style descriptions for the states in which a member is refused.
const char *const WrongState =
        "Wrong protocol or connection state for the requested transaction or request";

// How long a closed connection may take to hand its last bytes to a peer that reads slowly.
constexpr int LingerMs = 10000;

// Descriptors offered by a listener and taken over by some control. Descriptors are unique in
// the process, so one set serves every copy that runs in it.
QSet<qintptr> &claimedDescriptors()
{
    static QSet<qintptr> claimed;
    return claimed;
}

// Below this much waiting, a send stays in the socket's buffer until the events already queued
// have run, so the lines of a busy pass reach each player in one system call instead of one
// each. Above it, the bytes go to the system at once.
constexpr qint64 FlushThreshold = 16 * 1024;
constexpr qsizetype KeptSendRoom = 4 * 1024;

// Arrivals posted and not yet delivered, in every control of the thread.
int &queuedArrivals()
{
    static int queued = 0;
    return queued;
}

// How long one pass of the event loop may spend on arrivals; the rest wait for the next pass,
// so the window goes on answering its user while a crowd of players sends.
constexpr qint64 ArrivalBudgetNs = 16'000'000;

// Time spent on arrivals since the event loop last woke.
QElapsedTimer &passClock()
{
    static QElapsedTimer clock;
    return clock;
}

// Controls written to in this pass of the event loop, flushed together once it ends.
QList<QPointer<SocketControl>> &pendingFlushes()
{
    static QList<QPointer<SocketControl>> pending;
    return pending;
}

} // namespace

SocketControl::SocketControl(QObject *parent)
    : QObject(parent)
{
}

SocketControl::~SocketControl()
{
    for (qintptr descriptor : std::as_const(m_offered))
        ::close(int(descriptor));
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

qint16 SocketControl::State() const
{
    return m_state;
}

void SocketControl::Listen()
{
    if (m_state != sckClosed)
        throw SocketControlError(WrongState);
    if (m_localPort < 0 || m_localPort > 65535)
        throw SocketControlError("Invalid argument");
    auto server = std::make_unique<ListenServer>();
    if (!server->listenOn(quint16(m_localPort)))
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
        if (!claimedDescriptors().remove(descriptor))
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
    claimedDescriptors().insert(requestId);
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
    ++queuedArrivals();
    QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [arrival = Arrival{this, m_generation}] { runArrival(arrival, Turn::New); },
            Qt::QueuedConnection);
}

void SocketControl::runArrival(const Arrival &arrival, Turn turn)
{
    QElapsedTimer &clock = passClock();
    if (!clock.isValid()) {
        clock.start();
        watchPasses();
    }
    // Put-off arrivals go first, in order, so a player once put off is not put off for good.
    const bool behindOthers = turn == Turn::New && !deferredArrivals().isEmpty();
    if (behindOthers || clock.nsecsElapsed() > ArrivalBudgetNs) {
        // What this pass relayed goes out now; the rest comes after the loop has seen to input.
        flushPending();
        deferredArrivals().append(arrival);
        deferredArrivalTimer()->start();
        return;
    }
    if (arrival.control && arrival.generation == arrival.control->m_generation)
        arrival.control->deliverArrival();
    // The last arrival queued sends what the arrivals made: a relay's lines go out before any
    // other work of the pass, a window's layout or painting, can run.
    if (--queuedArrivals() == 0)
        flushPending();
}

void SocketControl::watchPasses()
{
    static QPointer<QAbstractEventDispatcher> watched;
    QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance();
    if (watched == dispatcher)
        return;
    watched = dispatcher;
    connect(dispatcher, &QAbstractEventDispatcher::awake, dispatcher,
            [] { passClock().invalidate(); });
}

QList<SocketControl::Arrival> &SocketControl::deferredArrivals()
{
    static QList<Arrival> deferred;
    return deferred;
}

// A timer, not a posted event, takes the put-off arrivals up: posted events run in the pass
// that posts them.
QTimer *SocketControl::deferredArrivalTimer()
{
    static QPointer<QTimer> timer;
    if (!timer) {
        timer = new QTimer(QCoreApplication::instance());
        timer->setSingleShot(true);
        timer->setInterval(0);
        connect(timer, &QTimer::timeout, timer, [] {
            const QList<Arrival> deferred = std::exchange(deferredArrivals(), {});
            for (const Arrival &arrival : deferred)
                runArrival(arrival, Turn::PutOff);
        });
    }
    return timer;
}

void SocketControl::deliverArrival()
{
    m_arrivalPosted = false;
    if (!m_socket || m_socket->bytesAvailable() == 0)
        return;
    const qint64 before = m_socket->bytesAvailable();
    emit DataArrival(before);
    // Data that came while the handler ran gets its own event. A handler that read nothing is
    // not asked again until more arrives, so nothing spins.
    if (m_socket && m_socket->bytesAvailable() > 0 && m_socket->bytesAvailable() != before)
        onReadyRead();
}

void SocketControl::onDisconnected()
{
    if (m_state != sckConnected)
        return;
    // The peer is gone: nothing more can be sent, so the control counts as closed; what the
    // peer sent before leaving can still be read.
    m_state = sckClosed;
    post([this] { emit Closed(); });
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
    post([this, description] { emit Error(description); });
}

void SocketControl::SendData(const QString &text)
{
    SendData(encodeWireText(text));
}

void SocketControl::SendData(const QByteArray &bytes)
{
    if (m_state != sckConnected || !m_socket)
        throw SocketControlError(WrongState);
    if (m_socket->bytesToWrite() + m_unsent.size() > MaxSendBacklog) {
        fail(tr("The peer stopped reading: more than %1 bytes waited to be sent")
                     .arg(MaxSendBacklog));
        releaseSocket(Release::Abort);
        return;
    }
    m_unsent.append(bytes);
    if (m_unsent.size() >= FlushThreshold)
        writeUnsent();
    else
        scheduleFlush();
    emit SendComplete();
}

void SocketControl::scheduleFlush()
{
    if (m_flushPending)
        return;
    m_flushPending = true;
    QList<QPointer<SocketControl>> &pending = pendingFlushes();
    pending.append(this);
    if (pending.size() == 1)
        QMetaObject::invokeMethod(
                QCoreApplication::instance(), [] { flushPending(); }, Qt::QueuedConnection);
}

void SocketControl::flushPending()
{
    const QList<QPointer<SocketControl>> pending = std::exchange(pendingFlushes(), {});
    for (const QPointer<SocketControl> &control : pending) {
        if (!control)
            continue;
        control->m_flushPending = false;
        control->writeUnsent();
    }
}

void SocketControl::writeUnsent()
{
    if (!m_socket || m_unsent.isEmpty())
        return;
    // A small buffer keeps its room for the next pass's lines, which spares growing it from
    // nothing at every pass; a large one goes, so idle connections hold little.
    const auto emptied = qScopeGuard([this] {
        if (m_unsent.capacity() > KeptSendRoom)
            m_unsent.clear();
        else
            m_unsent.truncate(0);
    });
    const QByteArray &bytes = m_unsent;
    qsizetype sent = 0;
    // While Qt holds nothing for this socket, write straight to the system: going through
    // Qt's buffer arms and disarms a write notifier per send, which costs more than the send.
    if (m_socket->bytesToWrite() == 0) {
        const ssize_t written = ::send(int(m_socket->socketDescriptor()), bytes.constData(),
                                       size_t(bytes.size()), MSG_DONTWAIT | MSG_NOSIGNAL);
        // A connection that is gone is Qt's to report; nothing more goes to it.
        if (written < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            return;
        sent = written > 0 ? qsizetype(written) : 0;
    }
    // The rest, and any failure, is Qt's to deliver or to report.
    if (sent < bytes.size())
        m_socket->write(bytes.constData() + sent, bytes.size() - sent);
}

void SocketControl::GetData(QString &data)
{
    if (!m_socket)
        throw SocketControlError(WrongState);
    data = decodeWireText(m_socket->readAll());
}

void SocketControl::Close()
{
    ++m_generation;
    releaseSocket(Release::Graceful);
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
        writeUnsent();
    m_unsent.clear();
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
