/*
 * Runs one browser roll at a time through the roll command, with this object acting as its setup,
 * display and network at once. roll() points m_request at the request, the command calls back into
 * the overrides below, and what they gather in m_rolls is moved out as the result.
 */
#include "net/web/WebRoller.h"

#include "net/web/BrowserMessage.h"

#include <QJsonDocument>

WebRoller::WebRoller(RandomSource &random)
    : m_dice(random, m_state.PendingLocation)
    , m_command(m_state, m_dice, *this, *this)
{
    m_state.LinkMode = ModeClient;
    m_state.ClientConnected = true;
    m_command.setNetwork(this);
}

BrowserRolls WebRoller::roll(const BrowserRoll &request)
{
    m_request = &request;
    m_rolls = {};
    m_shown = {};
    m_command.run();
    // The getters read m_request unchecked, so they may be called only while run() is working.
    m_request = nullptr;
    return std::exchange(m_rolls, {});
}

qint32 WebRoller::repeatCount() const
{
    return m_request->repeat;
}

QString WebRoller::selectedDieType() const
{
    return m_request->dieType;
}

bool WebRoller::isLocalOnly() const
{
    return m_request->localOnly;
}

QString WebRoller::comment() const
{
    return m_request->comment;
}

QString WebRoller::userName()
{
    return m_request->name;
}

void WebRoller::appendLog(const QString &entry, LogSelection selection)
{
    // The count line of a repeated roll is the page's own to show; each roll ends with its entry.
    if (selection != LogSelection::Newest)
        return;
    // Taken for table rolls too, or their fields would show up in a later Local Only message.
    const QJsonObject shown = m_shown.take();
    if (!m_request->localOnly)
        return;
    const QJsonObject local{{"type", "local"}, {"text", entry}, {"shown", shown}};
    m_rolls.localMessages.append(QJsonDocument(local).toJson(QJsonDocument::Compact));
}
