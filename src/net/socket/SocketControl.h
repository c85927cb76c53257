#pragma once

#include "net/socket/SharedSendBuffer.h"

#include <QHostAddress>
#include <QObject>
#include <QSet>

#include <functional>
#include <stdexcept>

class ListenServer;
class QTcpSocket;
struct SocketContext;

// A member used in a state that the socket control refuses.
class SocketControlError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
    [[nodiscard]] QString description() const { return QString::fromUtf8(what()); }
};

// Runs an event handler of a socket's owner so that a refusal of the control inside it cannot
// escape into Qt's event loop; the refusal goes to onRefusal with its description instead.
template <typename Handler, typename OnRefusal>
void runGuarded(Handler &&handler, OnRefusal &&onRefusal)
{
    try {
        handler();
    } catch (const SocketControlError &error) {
        onRefusal(error.description());
    }
}

/**
 * One TCP endpoint with an event interface: it listens, accepts a connection offered by a
 * listener, or connects out; it sends and receives text one byte per character.
 *
 * Its events reach the receivers one at a time, posted to the event loop rather than sent from
 * inside Qt's own socket signals, so a handler may wait inside an event and still see the next
 * one. The exception is the DataArrival of a lone line on a quiet table, which is taken at
 * once; what comes on that connection while its handler waits gets its own DataArrival when the
 * handler returns. Which pass of the event loop a DataArrival runs in is the copy's
 * ArrivalBudget's to decide. Closed and Error come after any DataArrival still due on the
 * connection, however long the load puts that off. After SendData either SendComplete or a
 * failure (Error or Closed) is always reported.
 *
 * SendData takes the text into the connection's send queue, which starts in the copy's
 * SharedSendBuffer, and reports SendComplete before it returns. A peer that stops reading lets
 * that queue grow; once more than MaxSendBacklog bytes are still unsent when new text comes, the
 * connection is dropped and reported through Error, so one stalled player can never hold up the
 * others or fill the memory.
 *
 * A member used in a state it does not serve throws SocketControlError at once, as the control
 * this one stands in for raises a run-time error, so a caller learns of it before anything was
 * done: the port and address setters outside sckClosed, Listen, Accept and Connect outside
 * sckClosed (Listen also for a bad port or one in use, Accept for a descriptor it cannot take
 * over), SendData outside sckConnected, GetData with no connection. Close never throws. Callers
 * that run inside an event catch it there, since nothing may escape into Qt's event loop.
 */
class SocketControl : public QObject
{
    Q_OBJECT

public:
    // The numbers of the Winsock control's states, which callers show and compare; only the
    // ones this control enters are named, hence the gaps.
    enum StateValue : qint16 {
        sckClosed = 0,
        sckListening = 2,
        sckConnecting = 6,
        sckConnected = 7,
        sckError = 9,
    };

    static constexpr qint64 MaxSendBacklog = 1024 * 1024;
    // How much one DataArrival reads at most; the rest waits in the system, pacing the sender.
    static constexpr qint64 MaxReadChunk = 256 * 1024;

    // The context is the copy's, shared by all its controls, and outlives this one.
    explicit SocketControl(SocketContext &context, QObject *parent = nullptr);
    ~SocketControl() override;

    [[nodiscard]] qint32 LocalPort() const;
    void setLocalPort(qint32 port);
    // The address Listen takes the port on; every address of the machine unless set.
    void setLocalAddress(const QHostAddress &address);
    [[nodiscard]] qint32 RemotePort() const;
    void setRemotePort(qint32 port);
    [[nodiscard]] QString RemoteHost() const { return m_remoteHost; }
    void setRemoteHost(const QString &host);
    [[nodiscard]] static QString LocalIP();
    [[nodiscard]] qint16 State() const { return m_state; }

    void Listen();
    void Accept(qintptr requestId);
    void Connect();
    void SendData(const QString &text);
    // The same for text already in wire bytes, so a relay encodes once for all its players.
    void SendData(const QByteArray &bytes);
    void GetData(QString &data);
    // Closes from any state and raises no event; events still queued for the old connection
    // are dropped.
    void Close();

signals:
    void ConnectionRequest(qintptr requestId);
    void DataArrival(qint64 bytesTotal);
    void SendComplete();
    // The peer closed the connection.
    void Closed();
    void Error(const QString &description);
    // An outgoing connection is established.
    void Connected();

private:
    void adoptSocket(QTcpSocket *socket);
    void onReadyRead();
    void onDisconnected();
    void onSocketError();
    void onIncoming(qintptr descriptor);
    void deliverArrival();
    void fail(const QString &description);
    // Runs an event after the current one, unless the connection it belongs to is gone.
    void post(std::function<void()> event);
    // The same for Closed and Error, which wait for an arrival still due on the connection:
    // what the peer sent before the end is read before the end is heard of.
    void postEnd(std::function<void()> event);
    enum class Release { Graceful, Abort };
    void releaseSocket(Release how);

    SocketContext &m_context;
    QTcpSocket *m_socket = nullptr;
    ListenServer *m_server = nullptr;
    QSet<qintptr> m_offered;
    QString m_remoteHost;
    QHostAddress m_localAddress{QHostAddress::Any};
    qint32 m_localPort = 0;
    qint32 m_remotePort = 0;
    qint16 m_state = sckClosed;
    quint64 m_generation = 0;
    bool m_arrivalPosted = false;
    // Closed or Error, held until the arrival due on this connection has run.
    std::function<void()> m_heldEnd;
    quint64 m_reads = 0;
    // Sent by the program but not yet handed to the system; goes out when this pass ends.
    SharedSendBuffer::Holder m_unsent;
};
