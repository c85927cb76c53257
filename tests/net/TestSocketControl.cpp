#include "net/socket/SocketContext.h"
#include "net/socket/SocketControl.h"
#include "support/Sockets.h"

#include <QTest>

#include <algorithm>
#include <arpa/inet.h>
#include <iterator>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

// The socket control's listener on its own, below the host session.
class TestSocketControl : public QObject
{
    Q_OBJECT

private slots:
    void closedListenerLetsWaitingConnectionsGo();
};

namespace {

// A blocking connect: on loopback the handshake is done when it returns, so every player below
// is waiting in the listener's queue before the event loop runs once.
int connectTo(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// True once the host's end of the connection is gone: an end of file or a reset.
bool hostHasClosed(int fd)
{
    pollfd wait{fd, POLLIN, 0};
    if (::poll(&wait, 1, 0) != 1)
        return false;
    char byte;
    return ::recv(fd, &byte, 1, MSG_DONTWAIT) <= 0;
}

} // namespace

// The first request closes the listener, as an error on it does, while the others still wait to
// be offered: their connections must end, not stay open with nobody to read them.
void TestSocketControl::closedListenerLetsWaitingConnectionsGo()
{
    SocketContext context;
    SocketControl listener(context);
    listener.Listen();
    const auto port = quint16(listener.LocalPort());
    int requests = 0;
    connect(&listener, &SocketControl::ConnectionRequest, this, [&] {
        ++requests;
        listener.Close();
    });

    int players[3];
    for (int &fd : players) {
        fd = connectTo(port);
        QVERIFY(fd >= 0);
    }
    QTRY_COMPARE_WITH_TIMEOUT(requests, 1, Timeout);
    QTRY_VERIFY_WITH_TIMEOUT(std::all_of(std::begin(players), std::end(players), hostHasClosed),
                             Timeout);
    QCOMPARE(requests, 1);
    for (const int fd : players)
        ::close(fd);
}

QTEST_GUILESS_MAIN(TestSocketControl)
#include "TestSocketControl.moc"
