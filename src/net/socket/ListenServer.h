#pragma once

#include <QSocketNotifier>
#include <QTcpServer>

#include <memory>

/**
 * The listening end of a host. It hands each accepted descriptor to its owner instead of queueing
 * a socket, so the program decides which element takes the connection over. It accepts by
 * itself: at the descriptor limit, QTcpServer neither stops nor reports, but retries the failing
 * accept at once, for ever.
 */
class ListenServer : public QTcpServer
{
    Q_OBJECT

public:
    using QTcpServer::QTcpServer;
    ~ListenServer() override;

    [[nodiscard]] bool listenOn(const QHostAddress &address, quint16 port);
    void stop();

signals:
    void incoming(qintptr descriptor);

private:
    void acceptPending();
    // Takes one waiting connection on the reserve and closes it; false, errno set, if none came.
    [[nodiscard]] bool refuseOne();

    // Gone before the descriptor it watches is closed.
    std::unique_ptr<QSocketNotifier> m_notifier;
    // Held back for the moment the process runs out of descriptors: freed, it lets one waiting
    // connection be taken and closed at once, so the waiting are refused instead of left hanging.
    int m_reserve = -1;
};
