#pragma once

#include "app/ErrorReports.h"
#include "messages/LineBuffer.h"

#include <QList>
#include <QObject>
#include <QStringList>

#include <limits>

class MessageBoxes;
class RollDisplay;
class SocketControl;
struct AppState;

/**
 * Host mode: element 0 listens, every player gets a connection element of their own, each
 * player's complete roll lines are shown here and relayed unchanged to every other player, and
 * the host's own lines go to all. The connection list holds one entry per element created.
 */
class HostSession : public QObject
{
    Q_OBJECT

public:
    // Element indexes are 16-bit; the last element a player can get.
    static constexpr qint16 MaxSocketCount = std::numeric_limits<qint16>::max();

    HostSession(AppState &state, MessageBoxes &messageBoxes, RollDisplay &display,
                QObject *parent = nullptr);
    ~HostSession() override;

    // The port element 0 listens on; tests pick a free one instead of DicePort.
    void setListenPort(qint32 port) { m_listenPort = port; }
    // The last element a player can get; tests lower it to reach the bound.
    void setSlotLimit(qint16 limit) { m_slotLimit = limit; }

    // Adds count elements whose players failed: closed, never reused. Lets a test reach the
    // slot bound without that many connections.
    void appendFailedSlots(qint16 count);

    // Listens on the host's port; throws SocketControlError when the control refuses.
    void startListening();
    [[nodiscard]] bool isListening() const;
    [[nodiscard]] qint32 listenPort() const;
    // Shut-down: closes every connection element that is not closed.
    void closeConnections();
    void SendToAll(const QString &strInput);

    [[nodiscard]] SocketControl &socket(qsizetype index) const { return *m_sockets.at(index); }
    [[nodiscard]] const QStringList &entries() const { return m_entries; }
    [[nodiscard]] QString connectionCountText() const;

signals:
    void entryAppended(const QString &text);
    void entryChanged(int row, const QString &text);
    void connectionCountChanged(const QString &text);

private:
    void Sockets_ConnectionRequest(qint16 Index, qintptr requestID);
    void Sockets_DataArrival(qint16 Index);
    void Sockets_SendComplete(qint16 Index);
    void Sockets_Close(qint16 Index);
    void Sockets_Error(qint16 Index, const QString &Description);

    SocketControl *createElement();
    void setEntry(int row, const QString &text);
    [[nodiscard]] QString acceptedEntry(qint16 index) const;
    [[nodiscard]] static QString closedEntry(qint16 index);
    void sendAndWait(int index, const QByteArray &bytes);

    AppState &m_state;
    ErrorReports m_reports;
    RollDisplay &m_display;
    qint32 m_listenPort;
    qint16 m_slotLimit = MaxSocketCount;
    // Element 0 is the listener; elements are only ever added.
    QList<SocketControl *> m_sockets;
    // Each element's unfinished line, kept until its "~" arrives.
    QList<LineBuffer> m_lineBuffers;
    QStringList m_entries;
};
