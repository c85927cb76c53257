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
#include <cstring>
#include <sys/socket.h>
#include <sys/uio.h>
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

// The bytes the connections of the thread have still to send. A text relayed to a crowd is
// kept once rather than copied for every player; it is emptied once nothing refers to it.
struct PassBytes
{
    QByteArray bytes;
    // Where the newest text begins, so the next connection it goes to shares it.
    qsizetype newest = -1;
    // Connections whose unsent bytes lie in here.
    int holders = 0;
};

PassBytes &passBytes()
{
    static PassBytes pass;
    return pass;
}

// Room the pass's buffer keeps once emptied, which spares growing it from nothing every pass.
constexpr qsizetype KeptPassRoom = 64 * 1024;

// The system takes at most this many pieces in one call; a connection seldom has more than
// three (the lines before and after its own).
constexpr int PiecesPerSend = 64;

// Arrivals posted and not yet delivered, in every control of the thread.
int &queuedArrivals()
{
    static int queued = 0;
    return queued;
}

// Sockets that became readable in this pass of the event loop and in the one before.
int &readyReadsInPass()
{
    static int count = 0;
    return count;
}

int &readyReadsInLastPass()
{
    static int count = 0;
    return count;
}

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
    dropUnsent();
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
    watchPasses();
    const int earlierInPass = readyReadsInPass()++;
    // A lone line on a quiet table is taken at once, which spares it a turn of the event loop;
    // under load arrivals are posted, so the lines of a pass reach each player in one send.
    if (queuedArrivals() == 1 && deferredArrivals().isEmpty() && earlierInPass == 0
        && readyReadsInLastPass() <= 1) {
        runArrival(Arrival{this, m_generation}, Turn::New);
        return;
    }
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
    connect(dispatcher, &QAbstractEventDispatcher::awake, dispatcher, [] {
        passClock().invalidate();
        readyReadsInLastPass() = std::exchange(readyReadsInPass(), 0);
    });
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
    // Qt's buffer only grows when unsent bytes are handed to it, so one look per batch does.
    if (m_unsent.isEmpty())
        m_heldBySocket = m_socket->bytesToWrite();
    if (m_heldBySocket + m_unsentSize > MaxSendBacklog) {
        // Dropped first: what the peer sent goes with the socket, so the Error has nothing to
        // wait for.
        releaseSocket(Release::Abort);
        fail(tr("The peer stopped reading: more than %1 bytes waited to be sent")
                     .arg(MaxSendBacklog));
        return;
    }
    if (!bytes.isEmpty())
        writeOrHold(bytes);
    emit SendComplete();
}

void SocketControl::writeOrHold(const QByteArray &bytes)
{
    // Nothing waits before it, and no other arrival of this pass could join it.
    if (m_unsent.isEmpty() && (bytes.size() >= FlushThreshold || queuedArrivals() <= 1)) {
        const Span whole{0, bytes.size()};
        writePieces(bytes.constData(), {&whole, 1});
        return;
    }
    holdForPass(bytes);
    if (m_unsentSize >= FlushThreshold)
        writeUnsent();
    else
        scheduleFlush();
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

void SocketControl::holdForPass(const QByteArray &bytes)
{
    PassBytes &pass = passBytes();
    // The same text for the next player of a relay: share it.
    const bool shared = pass.newest >= 0 && pass.bytes.size() - pass.newest == bytes.size()
            && std::memcmp(pass.bytes.constData() + pass.newest, bytes.constData(),
                           size_t(bytes.size()))
                    == 0;
    if (!shared) {
        pass.newest = pass.bytes.size();
        pass.bytes.append(bytes);
    }
    const Span span{pass.newest, pass.bytes.size()};
    if (m_unsent.isEmpty()) {
        ++pass.holders;
        m_unsent.append(span);
    } else if (m_unsent.back().end == span.begin) {
        m_unsent.back().end = span.end;
    } else {
        m_unsent.append(span);
    }
    m_unsentSize += bytes.size();
}

void SocketControl::writeUnsent()
{
    if (m_unsent.isEmpty())
        return;
    const auto emptied = qScopeGuard([this] { dropUnsent(); });
    if (m_socket)
        writePieces(passBytes().bytes.constData(), m_unsent);
}

void SocketControl::writePieces(const char *base, std::span<const Span> spans)
{
    // While Qt holds nothing for this socket, write straight to the system: going through
    // Qt's buffer arms and disarms a write notifier per send, which costs more than the send.
    qsizetype sent = 0;
    if (m_socket->bytesToWrite() == 0) {
        sent = sendDirectly(base, spans);
        // A connection that is gone is Qt's to report; nothing more goes to it.
        if (sent < 0)
            return;
    }
    // The rest is Qt's to deliver, or to report as failed.
    for (const Span &span : spans) {
        const qsizetype skipped = qMin(sent, span.end - span.begin);
        sent -= skipped;
        if (span.begin + skipped < span.end)
            m_socket->write(base + span.begin + skipped, span.end - span.begin - skipped);
    }
}

// How many of the bytes the system took, or -1 when the connection failed.
qsizetype SocketControl::sendDirectly(const char *base, std::span<const Span> spans)
{
    const int descriptor = int(m_socket->socketDescriptor());
    qsizetype sent = 0;
    for (qsizetype first = 0; first < qsizetype(spans.size()); first += PiecesPerSend) {
        iovec pieces[PiecesPerSend];
        const auto count = int(qMin<qsizetype>(PiecesPerSend, qsizetype(spans.size()) - first));
        size_t wanted = 0;
        for (int k = 0; k < count; ++k) {
            const Span &span = spans[size_t(first + k)];
            pieces[k].iov_base = const_cast<char *>(base + span.begin);
            pieces[k].iov_len = size_t(span.end - span.begin);
            wanted += pieces[k].iov_len;
        }
        msghdr message{};
        message.msg_iov = pieces;
        message.msg_iovlen = size_t(count);
        const ssize_t written = ::sendmsg(descriptor, &message, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (written < 0)
            return errno == EAGAIN || errno == EWOULDBLOCK ? sent : -1;
        sent += qsizetype(written);
        if (size_t(written) < wanted)
            break;
    }
    return sent;
}

void SocketControl::dropUnsent()
{
    if (m_unsent.isEmpty())
        return;
    m_unsent.clear();
    m_unsentSize = 0;
    PassBytes &pass = passBytes();
    if (--pass.holders > 0)
        return;
    pass.newest = -1;
    if (pass.bytes.capacity() > KeptPassRoom)
        pass.bytes.clear();
    else
        pass.bytes.truncate(0);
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
    dropUnsent();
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

void SocketControl::postEnd(std::function<void()> event)
{
    // An arrival put off to a later pass would otherwise come after the end, and the owner may
    // by then have closed the control or handed it to someone else.
    if (m_arrivalPosted && m_socket)
        m_heldEnd = std::move(event);
    else
        post(std::move(event));
}
