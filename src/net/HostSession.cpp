#include "net/HostSession.h"

#include "app/AppInfo.h"
#include "app/AppState.h"
#include "messages/Module1.h"
#include "net/PlayerName.h"
#include "net/SocketControl.h"
#include "net/WireText.h"

#include <QCoreApplication>

#include <optional>

namespace {

const QString Closed = QStringLiteral("CLOSED");
const QString Incoming = QStringLiteral("INCOMING");

} // namespace

HostSession::HostSession(AppState &state, MessageBoxes &messageBoxes, RollDisplay &display,
                         QObject *parent)
    : QObject(parent)
    , m_state(state)
    , m_reports(messageBoxes)
    , m_display(display)
    , m_listenPort(DicePort)
{
    createElement();
}

HostSession::~HostSession() = default;

SocketControl *HostSession::createElement()
{
    const auto index = qint16(m_sockets.size());
    auto *socket = new SocketControl(this);
    m_sockets.append(socket);
    m_lineBuffers.append(LineBuffer());

    // A refusal of the control inside an event must not escape into Qt's event loop.
    const auto guarded = [this, index](auto handler) {
        return [this, index, handler](auto &&...args) {
            try {
                (this->*handler)(index, args...);
            } catch (const SocketControlError &error) {
                Sockets_Error(index, error.description());
            }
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

void HostSession::appendFailedSlots(qint16 count)
{
    for (int n = 0; n < count && m_state.SocketCount < m_slotLimit; ++n) {
        m_state.SocketCount = qint16(m_state.SocketCount + 1);
        createElement();
        m_entries.append(acceptedEntry(m_state.SocketCount));
        emit entryAppended(m_entries.last());
    }
    emit connectionCountChanged(connectionCountText());
}

void HostSession::startListening()
{
    SocketControl &listener = socket(0);
    listener.setLocalPort(m_listenPort);
    listener.Listen();
}

bool HostSession::isListening() const
{
    return socket(0).State() == SocketControl::sckListening;
}

qint32 HostSession::listenPort() const
{
    return socket(0).LocalPort();
}

void HostSession::closeConnections()
{
    for (qsizetype i = 1; i <= m_entries.size(); ++i) {
        if (socket(i).State() != SocketControl::sckClosed)
            socket(i).Close();
    }
}

QString HostSession::connectionCountText() const
{
    if (m_sockets.size() == 1)
        return tr("Connections:");
    return tr("Connections:  %1").arg(m_state.SocketCount);
}

QString HostSession::acceptedEntry(qint16 index) const
{
    const SocketControl &element = socket(index);
    return QStringLiteral("%1: [%2,%3] INCOMING!...")
            .arg(index)
            .arg(element.LocalPort())
            .arg(element.RemotePort());
}

QString HostSession::closedEntry(qint16 index)
{
    return QStringLiteral("%1: %2").arg(index).arg(Closed);
}

void HostSession::setEntry(int row, const QString &text)
{
    m_entries[row] = text;
    emit entryChanged(row, text);
}

void HostSession::Sockets_ConnectionRequest(qint16 Index, qintptr requestID)
{
    if (Index != 0)
        return;
    for (int row = 0; row < m_entries.size(); ++row) {
        if (!m_entries.at(row).contains(Closed))
            continue;
        const auto element = qint16(row + 1);
        SocketControl &reused = socket(element);
        try {
            if (reused.State() != SocketControl::sckClosed)
                reused.Close();
            reused.setLocalPort(0);
            reused.Listen();
            reused.Close();
            reused.Accept(requestID);
        } catch (const SocketControlError &error) {
            // The slot keeps its "CLOSED" entry and serves the next player.
            Sockets_Error(element, error.description());
            return;
        }
        m_lineBuffers[element].clear();
        setEntry(row, acceptedEntry(element));
        return;
    }
    // No element index is left: the request is refused and its connection closed.
    if (m_state.SocketCount >= m_slotLimit)
        return;

    m_state.SocketCount = qint16(m_state.SocketCount + 1);
    const qint16 element = m_state.SocketCount;
    SocketControl *created = createElement();
    std::optional<QString> failure;
    try {
        created->setLocalPort(0);
        created->Accept(requestID);
    } catch (const SocketControlError &error) {
        failure = error.description();
    }
    // The entry goes in before any box can open: a request handled while the box is up must
    // find entry e - 1 belonging to element e.
    const QString entry = failure ? closedEntry(element) : acceptedEntry(element);
    m_entries.append(entry);
    emit entryAppended(entry);
    emit connectionCountChanged(connectionCountText());
    if (failure)
        Sockets_Error(element, *failure);
}

void HostSession::Sockets_DataArrival(qint16 Index)
{
    QString arrived;
    socket(Index).GetData(arrived);
    // Only whole lines go on: an unfinished one waits here for its "~", so that no receiver
    // ever sees it spliced into another player's text.
    const QString text = m_lineBuffers[Index].take(arrived);
    if (text.isEmpty())
        return;

    const int row = Index - 1;
    if (m_entries.at(row).contains(Incoming)) {
        const SocketControl &element = socket(Index);
        setEntry(row,
                 QStringLiteral("%1: [%2,%3] %4")
                         .arg(Index)
                         .arg(element.LocalPort())
                         .arg(element.RemotePort())
                         .arg(playerName(text)));
    }
    ShowReceivedText(text, m_display);

    // Bound taken once: a player who joins while this text goes out does not get it.
    const QByteArray bytes = encodeWireText(text);
    // Wider than an element index, so the count can end at the last element without wrapping.
    const int count = m_state.SocketCount;
    for (int k = 1; k <= count; ++k) {
        if (k != Index && socket(k).State() == SocketControl::sckConnected)
            sendAndWait(k, bytes);
    }
}

void HostSession::SendToAll(const QString &strInput)
{
    const QByteArray bytes = encodeWireText(strInput);
    const int count = m_state.SocketCount;
    for (int k = 1; k <= count; ++k) {
        const qint16 state = socket(k).State();
        if (state == SocketControl::sckConnected) {
            sendAndWait(k, bytes);
        } else if (state != SocketControl::sckClosed) {
            m_reports.report(tr("Socket %1 is in state %2").arg(k).arg(state));
        }
    }
}

void HostSession::sendAndWait(int index, const QByteArray &bytes)
{
    m_state.SendDone = false;
    try {
        socket(index).SendData(bytes);
    } catch (const SocketControlError &error) {
        Sockets_Error(index, error.description());
        return;
    }
    // Events keep flowing while the send is out; the wait also ends when the element's
    // connection fails or closes, so a player who drops out never holds the host.
    while (!m_state.SendDone && socket(index).State() == SocketControl::sckConnected)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

void HostSession::Sockets_SendComplete(qint16)
{
    m_state.SendDone = true;
}

void HostSession::Sockets_Close(qint16 Index)
{
    setEntry(Index - 1, closedEntry(Index));
}

void HostSession::Sockets_Error(qint16 Index, const QString &Description)
{
    // Closed before the box opens, so nothing more comes from it while the box is up.
    socket(Index).Close();
    m_reports.report(tr("Socket %1 Errored with: %2").arg(Index).arg(Description));
}
