#include "host/LogStream.h"

#include <QSocketNotifier>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool isSameFile(int one, int other)
{
    struct stat first = {};
    struct stat second = {};
    return ::fstat(one, &first) == 0 && ::fstat(other, &second) == 0
            && first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

} // namespace

LogStream::LogStream(int descriptor, qsizetype bound, QObject *parent)
    : QIODevice(parent)
    , m_descriptor(descriptor)
    , m_bound(bound)
{
    struct stat file = {};
    ::fstat(descriptor, &file);
    if (S_ISSOCK(file.st_mode)) {
        m_isSocket = true;
    } else if (S_ISFIFO(file.st_mode) || S_ISCHR(file.st_mode)) {
        // A file description of our own: O_NONBLOCK on the one we were given would reach the
        // shell's terminal, and standard error where it shares the description.
        const QByteArray path = "/proc/self/fd/" + QByteArray::number(descriptor);
        m_ownDescriptor = ::open(path.constData(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (m_ownDescriptor >= 0) {
            m_descriptor = m_ownDescriptor;
        } else {
            m_sharedFlags = ::fcntl(descriptor, F_GETFL);
            if (m_sharedFlags != -1)
                ::fcntl(descriptor, F_SETFL, m_sharedFlags | O_NONBLOCK);
        }
    }
    // A regular file waits for its disk, never for a reader, and is written as it is.
    m_writable = new QSocketNotifier(m_descriptor, QSocketNotifier::Write, this);
    m_writable->setEnabled(false);
    connect(m_writable, &QSocketNotifier::activated, this, &LogStream::writeQueued);
    open(QIODevice::WriteOnly | QIODevice::Unbuffered);
}

LogStream::~LogStream()
{
    if (m_ownDescriptor >= 0)
        ::close(m_ownDescriptor);
    if (m_sharedFlags != -1)
        ::fcntl(m_descriptor, F_SETFL, m_sharedFlags);
}

void LogStream::flush(QDeadlineTimer deadline)
{
    for (;;) {
        writeQueued();
        const qint64 remaining = deadline.remainingTime();
        if (bytesToWrite() == 0 || remaining == 0)
            return;
        pollfd writable{m_descriptor, POLLOUT, 0};
        if (::poll(&writable, 1, int(remaining)) < 0 && errno != EINTR)
            return;
    }
}

qint64 LogStream::writeData(const char *data, qint64 size)
{
    const QByteArrayView lines(data, size);
    // Once lines are dropped, every line is, until the notice can stand where they were.
    if (m_dropped > 0 || bytesToWrite() + size > m_bound) {
        m_dropped += lines.count('\n');
        return size;
    }
    // The lines wait for the loop's next look at the descriptor, so all of a busy pass's lines
    // go out in one write rather than a system call each.
    m_queue += lines;
    m_writable->setEnabled(true);
    return size;
}

qint64 LogStream::writeSome(const char *data, qint64 size)
{
    for (;;) {
        const ssize_t written = m_isSocket
                ? ::send(m_descriptor, data, size_t(size), MSG_DONTWAIT | MSG_NOSIGNAL)
                : ::write(m_descriptor, data, size_t(size));
        if (written >= 0)
            return written;
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return 0;
        // The reader has gone: what waits is lost, as a closed pipe's lines are.
        m_queue.clear();
        m_written = 0;
        return -1;
    }
}

void LogStream::writeQueued()
{
    for (;;) {
        while (bytesToWrite() > 0) {
            const qint64 taken = writeSome(m_queue.constData() + m_written, bytesToWrite());
            if (taken <= 0)
                break;
            m_written += taken;
        }
        if (bytesToWrite() > 0) {
            // A reader that keeps just behind never lets the queue empty: what it took goes
            // now and then, so the queue stays within twice the bound.
            if (m_written > m_queue.size() / 2) {
                m_queue.remove(0, m_written);
                m_written = 0;
            }
            break;
        }
        m_queue.clear();
        m_written = 0;
        const qint64 dropped = std::exchange(m_dropped, 0);
        if (dropped == 0 || !m_notice)
            break;
        m_queue = m_notice(dropped);
    }
    m_writable->setEnabled(bytesToWrite() > 0);
}

HostStreams::HostStreams()
    : m_output(STDOUT_FILENO)
{
    if (!isSameFile(STDOUT_FILENO, STDERR_FILENO))
        m_errors = std::make_unique<LogStream>(STDERR_FILENO);
}

HostStreams::~HostStreams()
{
    const QDeadlineTimer deadline(EndMs);
    m_output.flush(deadline);
    if (m_errors)
        m_errors->flush(deadline);
}

void HostStreams::setDroppedNotice(const LogStream::DroppedNotice &notice)
{
    m_output.setDroppedNotice(notice);
    if (m_errors)
        m_errors->setDroppedNotice(notice);
}
