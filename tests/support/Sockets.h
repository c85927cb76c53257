#pragma once

#include <QByteArray>
#include <QTcpSocket>

// How long a test over loopback waits for the network: far beyond what a loaded machine
// needs, so only a fault runs into it.
inline constexpr int Timeout = 20000;

// Writes the bytes and hands them to the system at once, as a player's copy does.
inline void send(QTcpSocket *socket, const QByteArray &bytes)
{
    socket->write(bytes);
    socket->flush();
}
