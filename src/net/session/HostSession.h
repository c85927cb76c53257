#pragma once

#include "app/ErrorReports.h"
#include "messages/LineBuffer.h"
#include "net/session/Player.h"

#include <QHostAddress>
#include <QObject>
#include <QStringList>

#include <limits>
#include <memory>
#include <set>
#include <vector>

class MessageBoxes;
class RollDisplay;
class SocketControl;
struct AppState;
struct SocketContext;

/**
 * Host mode: element 0 listens, every player gets a connection element of their own, each
 * player's complete roll lines are shown here and relayed unchanged to every other player, and
 * the host's own lines go to all. The connection list holds one entry per element created. The
 * relay reaches each slot's player through Player, so it serves any kind of connection alike.
 */
class HostSession : public QObject
{
    Q_OBJECT

public:
    // Element indexes are 16-bit; the last element a player can get.
    static constexpr qint16 MaxSocketCount = std::numeric_limits<qint16>::max();

    HostSession(AppState &state, MessageBoxes &messageBoxes, RollDisplay &display,
                SocketContext &socketContext, QObject *parent = nullptr);
    ~HostSession() override;

    // The port element 0 listens on; tests pick a free one instead of DicePort.
    void setListenPort(qint32 port) { m_listenPort = port; }
    // The address element 0 listens on; every address of the machine unless set.
    void setListenAddress(const QHostAddress &address) { m_listenAddress = address; }
    [[nodiscard]] QHostAddress listenAddress() const { return m_listenAddress; }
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

    /**
     * A player of another kind than the listener's joins the slot list as a TCP player would:
     * the first "CLOSED" entry, or a new element within the slot bound, its entry "INCOMING!...".
     * It then reports its events by the element index returned, until it reports its close.
     * @return the element index, or 0 when no index is left and the player must be turned away
     */
    [[nodiscard]] qint16 addPlayer(std::unique_ptr<Player> joining);
    // Complete lines the player composed, each with its "~": named, relayed and shown exactly as
    // a TCP player's text. Every other player gets them; the player itself does not.
    void playerTextArrived(qint16 index, const QString &text);
    void playerSendComplete(qint16 index);
    void playerClosed(qint16 index);

    // Element 0 is the listener, elements 1 to SocketCount the players' connections.
    [[nodiscard]] SocketControl &socket(qsizetype index) const;
    // What the host's connections share, players of other kinds included.
    [[nodiscard]] SocketContext &socketContext() const { return m_socketContext; }
    // The connection list: entry e - 1 belongs to element e.
    [[nodiscard]] QStringList entries() const;
    [[nodiscard]] QString connectionCountText() const;

signals:
    void entryAppended(const QString &text);
    void entryChanged(int row, const QString &text);
    void connectionCountChanged(const QString &text);
    // Complete lines the table carries, before they are relayed: a player's, or the host's own.
    void textCarried(const QString &text);

private:
    // What a connection element is to the host; elements are only ever added.
    struct Slot
    {
        // The slot's element of the socket array, kept for the run.
        SocketControl *socket;
        // The player in the slot, as the relay reaches it.
        std::unique_ptr<Player> player;
        // The unfinished line, kept until its "~" arrives.
        LineBuffer unfinished;
        QString entry;
    };
    enum class EntryKind { Accepted, Named, Closed };

    void Sockets_ConnectionRequest(qint16 Index, qintptr requestID);
    void Sockets_DataArrival(qint16 Index);
    void Sockets_SendComplete(qint16 Index);
    void Sockets_Close(qint16 Index);
    void Sockets_Error(qint16 Index, const QString &Description);

    SocketControl *createElement(qint16 index);
    // Makes socket element SocketCount + 1, with its entry.
    void addSlot(SocketControl *socket, EntryKind kind, std::unique_ptr<Player> player = {});
    // Names the slot from a first text, relays the text to every other player and shows it.
    void carryText(qint16 Index, const QString &text);
    [[nodiscard]] Slot &slot(qint16 index) { return m_slots[size_t(index - 1)]; }
    [[nodiscard]] Player &player(int index) const { return *m_slots[size_t(index - 1)].player; }
    [[nodiscard]] QString entryText(qint16 index, EntryKind kind, const QString &name = {}) const;
    void setEntry(qint16 index, EntryKind kind, const QString &name = {});
    // Every change of an entry goes through here, so the free slots stay in step with the list.
    void writeEntry(qint16 index, EntryKind kind, const QString &entry);
    void sendAndWait(int index, const QByteArray &bytes);

    AppState &m_state;
    ErrorReports m_reports;
    RollDisplay &m_display;
    SocketContext &m_socketContext;
    qint32 m_listenPort;
    QHostAddress m_listenAddress{QHostAddress::Any};
    qint16 m_slotLimit = MaxSocketCount;
    SocketControl *m_listener;
    // Element e is m_slots[e - 1]; SocketCount says how many there are.
    std::vector<Slot> m_slots;
    // The slots a joining player may take, lowest first: a join finds one without reading the
    // whole list.
    std::set<qint16> m_freeSlots;
};
