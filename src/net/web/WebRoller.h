#pragma once

#include "app/AppState.h"
#include "dice/DiceEngine.h"
#include "messages/RollCommand.h"
#include "messages/RollDisplay.h"

#include <QByteArrayList>
#include <QJsonObject>

class RandomSource;
struct BrowserRoll;

// The fields of the roll display that one roll or one line writes, as the page's "shown".
class ShownFields : public RollDisplay
{
public:
    void setResultCaption(const QString &text) override { m_fields[u"result"] = text; }
    void setDieTypeCaption(const QString &text) override { m_fields[u"dieType"] = text; }
    void setLastRoll(const QString &text) override { m_fields[u"lastRoll"] = text; }
    void setLastComment(const QString &text) override { m_fields[u"lastComment"] = text; }
    void appendLog(const QString &, LogSelection) override { }
    // The fields written since the last take, and none after it.
    [[nodiscard]] QJsonObject take() { return std::exchange(m_fields, {}); }

private:
    QJsonObject m_fields;
};

// What a browser's roll gave: its lines for the table, or its Local Only messages.
struct BrowserRolls
{
    // Each with its "~", composed in the client form with the browser's user name.
    QString lines;
    QByteArrayList localMessages;
};

/**
 * Rolls for a browser as a client copy of the program would: the window's own roll command,
 * with the host's dice engine, in the client form with the browser's user name, or the local
 * form for Local Only.
 */
class WebRoller : private RollSetup, private RollDisplay, private RollNetwork
{
public:
    explicit WebRoller(RandomSource &random);

    [[nodiscard]] BrowserRolls roll(const BrowserRoll &request);

private:
    qint32 repeatCount() const override;
    void setRepeatCount(qint32) override { }
    QString selectedDieType() const override;
    bool isLocalOnly() const override;
    QString comment() const override;

    void setResultCaption(const QString &text) override { m_shown.setResultCaption(text); }
    void setDieTypeCaption(const QString &text) override { m_shown.setDieTypeCaption(text); }
    void setLastRoll(const QString &text) override { m_shown.setLastRoll(text); }
    void setLastComment(const QString &text) override { m_shown.setLastComment(text); }
    void appendLog(const QString &entry, LogSelection selection) override;

    QString userName() override;
    void sendToHost(const QString &line) override { m_rolls.lines += line; }
    void sendToAll(const QString &line) override { m_rolls.lines += line; }

    // The state the roll command reads: a client copy, connected.
    AppState m_state;
    DiceEngine m_dice;
    RollCommand m_command;
    const BrowserRoll *m_request = nullptr;
    ShownFields m_shown;
    BrowserRolls m_rolls;
};
