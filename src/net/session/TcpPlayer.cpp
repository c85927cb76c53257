/*
 * Passes each call on to a borrowed socket control, which must outlive the player.
 */
#include "net/session/TcpPlayer.h"

#include "net/socket/SocketControl.h"

TcpPlayer::TcpPlayer(SocketControl &socket)
    : m_socket(socket)
{
}

qint16 TcpPlayer::state() const
{
    return m_socket.State();
}

qint32 TcpPlayer::localPort() const
{
    return m_socket.LocalPort();
}

qint32 TcpPlayer::remotePort() const
{
    return m_socket.RemotePort();
}

void TcpPlayer::send(const QByteArray &text)
{
    // The QByteArray overload skips the wire encoding that a QString would get.
    m_socket.SendData(text);
}

void TcpPlayer::close(CloseReason)
{
    m_socket.Close();
}
