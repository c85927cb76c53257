#include "net/socket/ListenServer.h"

#include <QHostAddress>
#include <QTimer>

#include <cerrno>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// After accepting failed for a reason other than the descriptor limit, try again a little later
// rather than spinning on the waiting connection.
constexpr int AcceptRetryMs = 200;

} // namespace

ListenServer::~ListenServer()
{
    if (m_reserve >= 0)
        ::close(m_reserve);
}

bool ListenServer::listenOn(const QHostAddress &address, quint16 port)
{
    // Players who join in a burst, as a table does when its host comes back, wait in the
    // system's queue instead of having their attempts dropped and retried a second later.
    setListenBacklogSize(SOMAXCONN);
    if (!listen(address, port))
        return false;
    pauseAccepting();
    m_reserve = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    m_notifier = std::make_unique<QSocketNotifier>(socketDescriptor(), QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &ListenServer::acceptPending);
    return true;
}

void ListenServer::stop()
{
    m_notifier.reset();
    close();
}

void ListenServer::acceptPending()
{
    for (;;) {
        const int descriptor = ::accept4(int(socketDescriptor()), nullptr, nullptr, SOCK_CLOEXEC);
        if (descriptor >= 0) {
            emit incoming(descriptor);
            continue;
        }
        if (errno == EINTR || errno == ECONNABORTED)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return;
        if ((errno == EMFILE || errno == ENFILE) && m_reserve >= 0) {
            // The limit is reported whether or not anyone waits; only a free descriptor tells.
            if (refuseOne())
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return;
        }
        m_notifier->setEnabled(false);
        QTimer::singleShot(AcceptRetryMs, m_notifier.get(),
                           [notifier = m_notifier.get()] { notifier->setEnabled(true); });
        return;
    }
}

bool ListenServer::refuseOne()
{
    ::close(m_reserve);
    const int refused = ::accept4(int(socketDescriptor()), nullptr, nullptr, SOCK_CLOEXEC);
    const int error = errno;
    if (refused >= 0)
        ::close(refused);
    m_reserve = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    errno = error;
    return refused >= 0;
}
