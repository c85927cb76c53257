#include "net/session/HostSession.h"

#include "app/AppInfo.h"
#include "app/AppState.h"
#include "messages/Module1.h"
#include "net/session/PlayerName.h"
#include "net/session/TcpPlayer.h"
#include "net/socket/SocketControl.h"
#include "net/socket/WireText.h"

#include <QCoreApplication>

#include <optional>

namespace {

const QString Closed = QStringLiteral("CLOSED");
const QString Incoming = QStringLiteral("INCOMING");

} // namespace

HostSession::HostSession(AppState &state, MessageBoxes &messageBoxes, RollDisplay &display,
                         SocketContext &socketContext, QObject *parent)
    : QObject(parent)
    , m_state(state)
    , m_reports(messageBoxes)
    , m_display(display)
    , m_socketContext(socketContext)
    , m_listenPort(DicePort)
    , m_listener(createElement(0))
{
}

HostSession::~HostSession() = default;

SocketControl *HostSession::createElement(qint16 index)
{
    auto *socket = new SocketControl(m_socketContext, this);
    const auto guarded = [this, index](auto handler) {
        return [this, index, handler](auto &&...args) {
            runGuarded([&] { (this->*handler)(index, args...); },
                       [&](const QString &description) { Sockets_Error(index, description); });
        };
    };
    connect(socket, &SocketControl::ConnectionRequest, this,
            guarded(&HostSession::Sockets_ConnectionRequest));
    connect(socket, &SocketControl::DataArrival, this,
            [guarded](qint64) { guarded (&HostSession::Sockets_DataArrival)(); });
    connect(socket, &SocketControl::SendComplete, this,
            guarded(&HostSession::Sockets_SendComplete));
    connect(socket, &SocketControl::Closed, this, guarded(&HostSession::Sockets_Close));
    connect(socket, &SocketControl::Error, this,
            [this, index](const QString &description) { Sockets_Error(index, description); });
    return socket;
}

void HostSession::addSlot(SocketControl *socket, EntryKind kind, std::unique_ptr<Player> player)
{
    if (!player)
        player = std::make_unique<TcpPlayer>(*socket);
    m_slots.push_back({socket, std::move(player), {}, {}});
    m_state.SocketCount = qint16(m_slots.size());
    writeEntry(m_state.SocketCount, kind, entryText(m_state.SocketCount, kind));
    emit entryAppended(m_slots.back().entry);
    emit connectionCountChanged(connectionCountText());
}

void HostSession::appendFailedSlots(qint16 count)
{
    for (int n = 0; n < count && m_state.SocketCount < m_slotLimit; ++n)
        addSlot(createElement(qint16(m_state.SocketCount + 1)), EntryKind::Accepted);
}

void HostSession::startListening()
{
    m_listener->setLocalPort(m_listenPort);
    m_listener->setLocalAddress(m_listenAddress);
    m_listener->Listen();
}

bool HostSession::isListening() const
{
    return m_listener->State() == SocketControl::sckListening;
}

qint32 HostSession::listenPort() const
{
    return m_listener->LocalPort();
}

void HostSession::closeConnections()
{
    for (int k = 1; k <= m_state.SocketCount; ++k) {
        if (player(k).state() != SocketControl::sckClosed)
            player(k).close(Player::CloseReason::HostEnding);
    }
}

SocketControl &HostSession::socket(qsizetype index) const
{
    return index == 0 ? *m_listener : *m_slots.at(size_t(index - 1)).socket;
}

QStringList HostSession::entries() const
{
    QStringList entries;
    entries.reserve(m_slots.size());
    for (const Slot &slot : m_slots)
        entries.append(slot.entry);
    return entries;
}

QString HostSession::connectionCountText() const
{
    if (m_state.SocketCount == 0)
        return tr("Connections:");
    return tr("Connections:  %1").arg(m_state.SocketCount);
}

QString HostSession::entryText(qint16 index, EntryKind kind, const QString &name) const
{
    if (kind == EntryKind::Closed)
        return QStringLiteral("%1: %2").arg(index).arg(Closed);
    const Player &element = player(index);
    return QStringLiteral("%1: [%2,%3] %4")
            .arg(index)
            .arg(element.localPort())
            .arg(element.remotePort())
            .arg(kind == EntryKind::Accepted ? QStringLiteral("INCOMING!...") : name);
}

void HostSession::setEntry(qint16 index, EntryKind kind, const QString &name)
{
    writeEntry(index, kind, entryText(index, kind, name));
    emit entryChanged(index - 1, slot(index).entry);
}

void HostSession::writeEntry(qint16 index, EntryKind kind, const QString &entry)
{
    slot(index).entry = entry;
    // Free by what became of the slot, not by its text: a player may be named "CLOSED".
    if (kind == EntryKind::Closed)
        m_freeSlots.insert(index);
    else
        m_freeSlots.erase(index);
}

void HostSession::Sockets_ConnectionRequest(qint16 Index, qintptr requestID)
{
    if (Index != 0)
        return;
    if (!m_freeSlots.empty()) {
        const qint16 element = *m_freeSlots.begin();
        SocketControl &reused = socket(element);
        try {
            if (reused.State() != SocketControl::sckClosed)
                reused.Close();
            reused.setLocalPort(0);
            // The control this one stands in for takes a reused element through a listen and
            // a close before it accepts; kept, so a reused slot behaves as it always has.
            reused.Listen();
            reused.Close();
            reused.Accept(requestID);
        } catch (const SocketControlError &error) {
            // The slot keeps its "CLOSED" entry and serves the next player.
            Sockets_Error(element, error.description());
            return;
        }
        slot(element).unfinished.clear();
        // The slot may have served another kind of player last.
        slot(element).player = std::make_unique<TcpPlayer>(reused);
        setEntry(element, EntryKind::Accepted);
        return;
    }
    // No element index is left: the request is refused and its connection closed.
    if (m_state.SocketCount >= m_slotLimit)
        return;

    const auto element = qint16(m_state.SocketCount + 1);
    SocketControl *created = createElement(element);
    std::optional<QString> failure;
    try {
        created->setLocalPort(0);
        created->Accept(requestID);
    } catch (const SocketControlError &error) {
        failure = error.description();
    }
    // The slot goes in before any box can open: a request handled while the box is up must
    // find entry e - 1 belonging to element e.
    addSlot(created, failure ? EntryKind::Closed : EntryKind::Accepted);
    if (failure)
        Sockets_Error(element, *failure);
}

void HostSession::Sockets_DataArrival(qint16 Index)
{
    QString arrived;
    socket(Index).GetData(arrived);
    // Only whole lines go on: an unfinished one waits here for its "~", so that no receiver
    // ever sees it spliced into another player's text.
    const QString text = slot(Index).unfinished.take(arrived);
    if (!text.isEmpty())
        carryText(Index, text);
}

void HostSession::carryText(qint16 Index, const QString &text)
{
    // The slot takes its player's name now; the connections window hears of it after the
    // relay, since redrawing its list would keep every player waiting.
    const bool naming = slot(Index).entry.contains(Incoming);
    if (naming)
        writeEntry(Index, EntryKind::Named, entryText(Index, EntryKind::Named, playerName(text)));

    // The players get the text before this window shows it: the sends go out when the last
    // arrival of the pass has run, before the display work that showing posts.
    // Bound taken once: a player who joins while this text goes out does not get it.
    emit textCarried(text);
    const QByteArray bytes = encodeWireText(text);
    // Wider than an element index, so the count can end at the last element without wrapping.
    const int count = m_state.SocketCount;
    for (int k = 1; k <= count; ++k) {
        if (k != Index && player(k).state() == SocketControl::sckConnected)
            sendAndWait(k, bytes);
    }
    if (naming)
        emit entryChanged(Index - 1, slot(Index).entry);
    ShowReceivedText(text, m_display);
}

void HostSession::SendToAll(const QString &strInput)
{
    emit textCarried(strInput);
    const QByteArray bytes = encodeWireText(strInput);
    const int count = m_state.SocketCount;
    for (int k = 1; k <= count; ++k) {
        const qint16 state = player(k).state();
        if (state == SocketControl::sckConnected) {
            sendAndWait(k, bytes);
        } else if (state != SocketControl::sckClosed) {
            m_reports.report(tr("Socket %1 is in state %2").arg(k).arg(state));
        }
    }
}

qint16 HostSession::addPlayer(std::unique_ptr<Player> joining)
{
    if (!m_freeSlots.empty()) {
        const qint16 element = *m_freeSlots.begin();
        // The element's own connection is over; it waits for a TCP player to reuse it.
        SocketControl &unused = socket(element);
        if (unused.State() != SocketControl::sckClosed)
            unused.Close();
        slot(element).unfinished.clear();
        slot(element).player = std::move(joining);
        setEntry(element, EntryKind::Accepted);
        return element;
    }
    if (m_state.SocketCount >= m_slotLimit)
        return 0;
    // The element is made all the same, so that a TCP player can reuse the slot later.
    const auto element = qint16(m_state.SocketCount + 1);
    addSlot(createElement(element), EntryKind::Accepted, std::move(joining));
    return element;
}

void HostSession::playerTextArrived(qint16 index, const QString &text)
{
    carryText(index, text);
}

void HostSession::playerSendComplete(qint16 index)
{
    Sockets_SendComplete(index);
}

void HostSession::playerClosed(qint16 index)
{
    Sockets_Close(index);
}

void HostSession::sendAndWait(int index, const QByteArray &bytes)
{
    m_state.SendDone = false;
    try {
        player(index).send(bytes);
    } catch (const SocketControlError &error) {
        Sockets_Error(qint16(index), error.description());
        return;
    }
    // Kept as the relay's order expects; a TCP player's socket control reports SendComplete, or
    // ends the connection, before its send returns, so the loop never spins.
    while (!m_state.SendDone && player(index).state() == SocketControl::sckConnected)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

void HostSession::Sockets_SendComplete(qint16)
{
    m_state.SendDone = true;
}

void HostSession::Sockets_Close(qint16 Index)
{
    setEntry(Index, EntryKind::Closed);
}

void HostSession::Sockets_Error(qint16 Index, const QString &Description)
{
    // Closed before the box opens, so nothing more comes from it while the box is up.
    if (Index == 0)
        m_listener->Close();
    else
        player(Index).close(Player::CloseReason::Failed);
    m_reports.report(tr("Socket %1 Errored with: %2").arg(Index).arg(Description));
}
