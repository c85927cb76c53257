/*
 * Turns the events of one socket to the host into shown rolls, message boxes and signals. Arriving
 * text passes through the line buffer, and whatever lines it completes go to the display; outgoing
 * lines go straight to the socket. The buffer and the flag that limits send reports to one belong
 * to a single connection, so both are reset when the next one is made.
 */
#include "net/session/ClientSession.h"

#include "app/AppInfo.h"
#include "app/MessageBoxes.h"
#include "messages/Module1.h"

ClientSession::ClientSession(MessageBoxes &messageBoxes, RollDisplay &display,
                             SocketContext &socketContext, QObject *parent)
    : QObject(parent)
    , m_messageBoxes(messageBoxes)
    , m_reports(messageBoxes)
    , m_display(display)
    , m_winsock1(socketContext)
    , m_remotePort(DicePort)
{
    connect(&m_winsock1, &SocketControl::Connected, this, &ClientSession::Winsock1_Connect);
    // An error caught while arriving text is read or shown ends the connection through
    // Winsock1_Error, just as an error of the socket itself does.
    connect(&m_winsock1, &SocketControl::DataArrival, this, [this](qint64) {
        runGuarded([this] { Winsock1_DataArrival(); },
                   [this](const QString &description) { Winsock1_Error(description); });
    });
    connect(&m_winsock1, &SocketControl::Closed, this, &ClientSession::Winsock1_Close);
    connect(&m_winsock1, &SocketControl::Error, this, &ClientSession::Winsock1_Error);
}

void ClientSession::connectTo(const QString &host)
{
    m_winsock1.setRemoteHost(host);
    m_winsock1.setRemotePort(m_remotePort);
    m_winsock1.Connect();
}

void ClientSession::close()
{
    m_winsock1.Close();
}

void ClientSession::send(const QString &line)
{
    try {
        m_winsock1.SendData(line);
    } catch (const SocketControlError &error) {
        if (m_sendFailureReported)
            return;
        // Set before the box opens, so that a line sent while the box is up cannot open a second
        // one.
        m_sendFailureReported = true;
        m_messageBoxes.show(tr("This roll was not sent: the connection to the host is lost (%1). "
                               "Your rolls are shown and logged here only until you choose "
                               "Disconnect! and connect again.")
                                    .arg(error.description()),
                            MessageBoxes::Icon::Exclamation);
    }
}

void ClientSession::Winsock1_Connect()
{
    // Half a line left from an earlier connection would otherwise be joined to the first text of
    // this one.
    m_lineBuffer.clear();
    m_sendFailureReported = false;
    emit connectionMade();
}

void ClientSession::Winsock1_DataArrival()
{
    QString arrived;
    m_winsock1.GetData(arrived);
    // Only whole lines are shown; an unfinished one waits for the rest of it.
    const QString text = m_lineBuffer.take(arrived);
    // Empty when the arrival completed no line.
    if (!text.isEmpty())
        ShowReceivedText(text, m_display);
}

void ClientSession::Winsock1_Close()
{
    m_messageBoxes.show(tr("Connection Closed!"));
    emit closedByHost();
    m_winsock1.Close();
}

void ClientSession::Winsock1_Error(const QString &Description)
{
    // Closed before the report, so the socket is already down while the user reads it and when
    // failed() goes out.
    m_winsock1.Close();
    m_reports.report(tr("Client Winsock Errored with: %1").arg(Description));
    emit failed();
}
