#pragma once

#include "net/session/Player.h"

class SocketControl;

// A player on a TCP connection: the slot's element of the host's socket array.
class TcpPlayer : public Player
{
public:
    explicit TcpPlayer(SocketControl &socket);

    [[nodiscard]] qint16 state() const override;
    [[nodiscard]] qint32 localPort() const override;
    [[nodiscard]] qint32 remotePort() const override;
    void send(const QByteArray &text) override;
    // The control raises no event on a close and tells its peer nothing but the end.
    void close(CloseReason reason) override;

private:
    SocketControl &m_socket;
};
