#pragma once

#include <QByteArray>
#include <QTcpSocket>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

// How long a test over loopback waits for the network: far beyond what a loaded machine
// needs, so only a fault runs into it.
inline constexpr int Timeout = 20000;

// Writes the bytes and hands them to the system at once, as a player's copy does.
inline void send(QTcpSocket *socket, const QByteArray &bytes)
{
    socket->write(bytes);
    socket->flush();
}

// The host's end of a player's connection, found among the process's descriptors by its ports.
inline int hostEndOf(quint16 hostPort, quint16 playerPort)
{
    for (int descriptor = 3; descriptor < 4096; ++descriptor) {
        sockaddr_in local{};
        sockaddr_in peer{};
        socklen_t size = sizeof local;
        if (::getsockname(descriptor, reinterpret_cast<sockaddr *>(&local), &size) != 0)
            continue;
        size = sizeof peer;
        if (::getpeername(descriptor, reinterpret_cast<sockaddr *>(&peer), &size) != 0)
            continue;
        if (ntohs(local.sin_port) == hostPort && ntohs(peer.sin_port) == playerPort)
            return descriptor;
    }
    return -1;
}
