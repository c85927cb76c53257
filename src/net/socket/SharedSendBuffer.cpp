#include "net/socket/SharedSendBuffer.h"

#include <QScopeGuard>
#include <QTcpSocket>

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/uio.h>

namespace {

using Span = SharedSendBuffer::Span;

// Room the buffer keeps once emptied, which spares growing it from nothing every pass.
constexpr qsizetype KeptRoom = 64 * 1024;

// The system takes at most this many pieces in one call; a connection seldom has more than
// three (the lines before and after its own).
constexpr int PiecesPerSend = 64;

// How many of the bytes the system took, or -1 when the connection failed.
qsizetype sendDirectly(int descriptor, const char *base, std::span<const Span> spans)
{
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

void writePieces(QTcpSocket &socket, const char *base, std::span<const Span> spans)
{
    // While Qt holds nothing for this socket, write straight to the system: going through
    // Qt's buffer arms and disarms a write notifier per send, which costs more than the send.
    qsizetype sent = 0;
    if (socket.bytesToWrite() == 0) {
        sent = sendDirectly(int(socket.socketDescriptor()), base, spans);
        // A connection that is gone is Qt's to report; nothing more goes to it.
        if (sent < 0)
            return;
    }
    // The rest is Qt's to deliver, or to report as failed.
    for (const Span &span : spans) {
        const qsizetype skipped = qMin(sent, span.end - span.begin);
        sent -= skipped;
        if (span.begin + skipped < span.end)
            socket.write(base + span.begin + skipped, span.end - span.begin - skipped);
    }
}

} // namespace

SharedSendBuffer::SharedSendBuffer(QObject *parent)
    : QObject(parent)
{
}

void SharedSendBuffer::flush()
{
    // One at a time off the front: a holder that goes meanwhile takes itself off the list.
    while (!m_scheduled.isEmpty()) {
        Holder *holder = m_scheduled.takeFirst();
        holder->m_writeScheduled = false;
        holder->write();
    }
}

void SharedSendBuffer::release()
{
    if (--m_holders > 0)
        return;
    m_newest = -1;
    if (m_bytes.capacity() > KeptRoom)
        m_bytes.clear();
    else
        m_bytes.truncate(0);
}

SharedSendBuffer::Holder::Holder(SharedSendBuffer &buffer)
    : m_buffer(buffer)
{
}

SharedSendBuffer::Holder::~Holder()
{
    drop();
    if (m_writeScheduled)
        m_buffer.m_scheduled.removeOne(this);
}

void SharedSendBuffer::Holder::setSocket(QTcpSocket *socket)
{
    drop();
    m_socket = socket;
}

qint64 SharedSendBuffer::Holder::backlog()
{
    // Qt's buffer only grows when held bytes are handed to it, so one look per batch does.
    if (m_spans.isEmpty())
        m_heldBySocket = m_socket->bytesToWrite();
    return m_heldBySocket + m_size;
}

void SharedSendBuffer::Holder::send(const QByteArray &bytes, Arrivals arrivals)
{
    // Nothing waits before it, and no other arrival of this pass could join it.
    if (m_spans.isEmpty() && (bytes.size() >= FlushThreshold || arrivals == Arrivals::NoneToCome)) {
        const Span whole{0, bytes.size()};
        writePieces(*m_socket, bytes.constData(), {&whole, 1});
        return;
    }
    hold(bytes);
    if (m_size >= FlushThreshold)
        write();
    else
        scheduleWrite();
}

void SharedSendBuffer::Holder::hold(const QByteArray &bytes)
{
    SharedSendBuffer &buffer = m_buffer;
    // The same text for the next player of a relay: share it.
    const bool shared = buffer.m_newest >= 0
            && buffer.m_bytes.size() - buffer.m_newest == bytes.size()
            && std::memcmp(buffer.m_bytes.constData() + buffer.m_newest, bytes.constData(),
                           size_t(bytes.size()))
                    == 0;
    if (!shared) {
        buffer.m_newest = buffer.m_bytes.size();
        buffer.m_bytes.append(bytes);
    }
    const Span span{buffer.m_newest, buffer.m_bytes.size()};
    if (m_spans.isEmpty()) {
        ++buffer.m_holders;
        m_spans.append(span);
    } else if (m_spans.back().end == span.begin) {
        m_spans.back().end = span.end;
    } else {
        m_spans.append(span);
    }
    m_size += bytes.size();
}

void SharedSendBuffer::Holder::scheduleWrite()
{
    if (m_writeScheduled)
        return;
    m_writeScheduled = true;
    m_buffer.m_scheduled.append(this);
    if (m_buffer.m_scheduled.size() == 1)
        QMetaObject::invokeMethod(&m_buffer, &SharedSendBuffer::flush, Qt::QueuedConnection);
}

void SharedSendBuffer::Holder::write()
{
    if (m_spans.isEmpty())
        return;
    const auto emptied = qScopeGuard([this] { drop(); });
    if (m_socket)
        writePieces(*m_socket, m_buffer.m_bytes.constData(), m_spans);
}

void SharedSendBuffer::Holder::drop()
{
    if (m_spans.isEmpty())
        return;
    m_spans.clear();
    m_size = 0;
    m_buffer.release();
}
