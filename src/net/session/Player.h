#pragma once

#include <QtGlobal>

class QByteArray;

/**
 * A player in one of the host's slots, as the relay reaches it, whatever kind of connection
 * carries the player. The host keeps the rest of the slot alike for every kind: its entry in the
 * connection list, the name taken from the player's first line, the line not finished yet, and
 * the handling of the connection's events by the slot's element index.
 */
class Player
{
public:
    // Why the host ends a connection, for a kind of connection that can tell its peer.
    enum class CloseReason { Failed, HostEnding };

    virtual ~Player() = default;

    /**
     * @return the connection's state in the socket control's numbers: SocketControl::sckConnected
     * while it takes text, sckClosed once it is gone; the host shows any other value as it is
     */
    [[nodiscard]] virtual qint16 state() const = 0;
    // The host's port and the player's, which the slot's entry shows.
    [[nodiscard]] virtual qint32 localPort() const = 0;
    [[nodiscard]] virtual qint32 remotePort() const = 0;
    /**
     * Sends the text, in wire bytes, unchanged. Its completion, or the end of the connection, is
     * then reported to the host as for any player.
     * @throws SocketControlError when the connection refuses the text
     */
    virtual void send(const QByteArray &text) = 0;
    // Ends the connection from the host's side; no event follows.
    virtual void close(CloseReason reason) = 0;
};
