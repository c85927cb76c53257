#pragma once

#include "net/socket/ArrivalBudget.h"
#include "net/socket/SharedSendBuffer.h"

#include <QSet>

/**
 * What the socket controls of one copy share: the time a pass of the event loop may spend on
 * their arrivals, the buffer their sends wait in until the pass ends, and the connection
 * requests that one of them took over from a listener. One per copy, made with its other state
 * and handed to every SocketControl, so copies that run in one process pace themselves apart.
 * It outlives the controls it serves.
 */
struct SocketContext
{
    SocketContext()
    {
        QObject::connect(&arrivals, &ArrivalBudget::sendsDue, &sends, &SharedSendBuffer::flush);
    }
    Q_DISABLE_COPY_MOVE(SocketContext)

    ArrivalBudget arrivals;
    SharedSendBuffer sends;
    // Descriptors offered by a listener and taken over by a control, until the listener sees it.
    QSet<qintptr> acceptedRequests;
};
