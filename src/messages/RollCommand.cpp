/*
 * Rolls the selected die as often as the setup asks. Each roll picks its form from the network and
 * the link mode, and its line is composed once. That one line is sent first, if its form calls for
 * it, and then supplies the last roll and the log entry.
 */
#include "messages/RollCommand.h"

#include "app/AppState.h"
#include "dice/DiceEngine.h"
#include "messages/RollDisplay.h"

#include <utility>

RollCommand::RollCommand(AppState &state, DiceEngine &dice, RollSetup &setup, RollDisplay &display)
    : m_state(state)
    , m_dice(dice)
    , m_setup(setup)
    , m_display(display)
{
}

void RollCommand::run()
{
    // Read once, so a change made while a host send waits cannot alter how many rolls this run
    // makes. The count is read again after the loop, before it is put back to 1.
    const qint32 repeat = m_setup.repeatCount();
    if (repeat != 1)
        m_display.appendLog(QStringLiteral("Rolling %1 times...").arg(repeat), LogSelection::Keep);
    for (qint32 i = 0; i < repeat; ++i)
        rollOnce();
    if (m_setup.repeatCount() > 1)
        m_setup.setRepeatCount(1);
}

LineForm RollCommand::chooseForm() const
{
    if (m_setup.isLocalOnly() || !m_network)
        return LineForm::Local;
    if (m_state.LinkMode == ModeClient && m_state.ClientConnected)
        return LineForm::Client;
    if (m_state.LinkMode == ModeHost)
        return LineForm::Host;
    return LineForm::Local;
}

void RollCommand::rollOnce()
{
    const QString dieType = m_setup.selectedDieType();
    const qint16 value = m_dice.RollDieType(dieType);
    // Take this roll's location at once: a second roll started while this one waits for a host
    // send must neither pick it up nor clear it.
    const QString location = std::exchange(m_state.PendingLocation, QString());
    const QString result = QString::number(value);
    m_display.setResultCaption(result);
    m_display.setDieTypeCaption(dieType);

    const LineForm form = chooseForm();
    const QString comment = m_setup.comment();
    // chooseForm gives Client or Host only when a network is set, so a null m_network is not
    // touched here or in the sends below.
    const QString userName = form == LineForm::Local ? QString() : m_network->userName();
    const QString line = composeRollLine(form, userName, dieType, result, location, comment);
    if (form == LineForm::Client)
        m_network->sendToHost(line);
    else if (form == LineForm::Host)
        m_network->sendToAll(line);

    m_display.setLastRoll(lastRollText(line));
    m_display.setLastComment(lastCommentText(location, comment));
    m_display.appendLog(line.chopped(1), LogSelection::Newest);
}
