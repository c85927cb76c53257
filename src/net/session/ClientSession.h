#pragma once

#include "app/ErrorReports.h"
#include "messages/LineBuffer.h"
#include "net/socket/SocketControl.h"

#include <QObject>

class MessageBoxes;
class RollDisplay;
struct SocketContext;

/**
 * The client side of a table: one socket to the host. It connects, shows every complete roll
 * line the host sends, and sends this copy's own lines; it never relays. What the mode and the
 * windows make of its events is the owner's business, told through the signals, each emitted at
 * its point in the event's steps.
 */
class ClientSession : public QObject
{
    Q_OBJECT

public:
    ClientSession(MessageBoxes &messageBoxes, RollDisplay &display, SocketContext &socketContext,
                  QObject *parent = nullptr);

    // The port the host listens on; tests pick the free port their host took instead of DicePort.
    void setRemotePort(qint32 port) { m_remotePort = port; }

    // Starts connecting to host (a name or an address, as typed) and returns at once; the
    // outcome comes as connectionMade or as the error box. Throws SocketControlError when the
    // socket refuses, for instance while an attempt is still under way.
    void connectTo(const QString &host);
    // Closes the connection from this side; no event follows.
    void close();
    // Sends one roll line. A line that cannot go out is kept local: the first such failure of
    // a lost connection is reported, later ones are not, until a new connection is made.
    void send(const QString &line);

    [[nodiscard]] SocketControl &Winsock1() { return m_winsock1; }

signals:
    // The connection is established.
    void connectionMade();
    // The host closed the connection and the user has dismissed "Connection Closed!"; the
    // socket is closed right after.
    void closedByHost();
    // The socket failed, the user has been told, and the socket is closed.
    void failed();

private:
    void Winsock1_Connect();
    void Winsock1_DataArrival();
    void Winsock1_Close();
    void Winsock1_Error(const QString &Description);

    MessageBoxes &m_messageBoxes;
    ErrorReports m_reports;
    RollDisplay &m_display;
    SocketControl m_winsock1;
    // The connection's unfinished line, kept until its "~" arrives.
    LineBuffer m_lineBuffer;
    qint32 m_remotePort;
    bool m_sendFailureReported = false;
};
