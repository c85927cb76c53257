#pragma once

#include "net/router/MappingProtocol.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QList>
#include <QNetworkDatagram>
#include <QTest>
#include <QUdpSocket>

#include <functional>

/**
 * The router's PCP and NAT-PMP port, 5351, on a loopback address of this process alone:
 * 127.x.y.z from its pid, so test programs that run at once never share it. A test takes
 * each request the client sends and answers it, or not, as the case needs.
 */
class ScriptedRouter
{
public:
    using Wanted = std::function<bool(const QByteArray &)>;

    ScriptedRouter()
        : address(0x7F000000 | (quint32(QCoreApplication::applicationPid()) & 0xFFFFFF))
    {
        socket.bind(address, 5351);
    }

    // Points the client at this router; every answer it gives is appended to answers.
    template <typename Client>
    void serve(Client &client, QList<MappingAnswer> &answers)
    {
        client.setGateway(address);
        QObject::connect(&client, &MappingProtocol::answered, &client,
                         [&answers](const MappingAnswer &answer) { answers.append(answer); });
    }

    [[nodiscard]] bool isListening() const { return socket.state() == QAbstractSocket::BoundState; }

    // The first request not yet taken that is wanted, waiting for it while the event loop runs;
    // an invalid datagram, which the test checks, if none comes within the timeout.
    QNetworkDatagram take(const Wanted &wanted = {}, int timeoutMs = 5000)
    {
        QNetworkDatagram found;
        (void)QTest::qWaitFor(
                [&] {
                    while (socket.hasPendingDatagrams())
                        waiting.append(socket.receiveDatagram());
                    for (qsizetype i = 0; i < waiting.size(); ++i) {
                        if (!wanted || wanted(waiting.at(i).data())) {
                            found = waiting.takeAt(i);
                            return true;
                        }
                    }
                    return false;
                },
                timeoutMs);
        return found;
    }

    void answer(const QNetworkDatagram &request, const QByteArray &reply)
    {
        // Not makeReply(): its source address is lost on loopback, and the client's socket
        // takes answers from the router's address alone.
        socket.writeDatagram(reply, request.senderAddress(), quint16(request.senderPort()));
    }

    QHostAddress address;
    QUdpSocket socket;
    // Requests that came but were not wanted yet.
    QList<QNetworkDatagram> waiting;
};
