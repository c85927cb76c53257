#pragma once

#include "messages/RollLine.h"

#include <QString>

class DiceEngine;
class RollDisplay;
struct AppState;

// What the roll command reads from the roll setup, afresh in every repetition.
class RollSetup
{
public:
    virtual ~RollSetup() = default;

    [[nodiscard]] virtual qint32 repeatCount() const = 0;
    virtual void setRepeatCount(qint32 count) = 0;
    [[nodiscard]] virtual QString selectedDieType() const = 0;
    [[nodiscard]] virtual bool isLocalOnly() const = 0;
    [[nodiscard]] virtual QString comment() const = 0;
};

// Where a roll line goes when this copy is a client or the host.
class RollNetwork
{
public:
    virtual ~RollNetwork() = default;

    [[nodiscard]] virtual QString userName() = 0;
    // Hands the line to the client connection and returns at once.
    virtual void sendToHost(const QString &line) = 0;
    // Sends the line to every connected player, each send waited for.
    virtual void sendToAll(const QString &line) = 0;
};

/**
 * "Roll!": rolls the selected die type as often as the repeat count says, shows and logs every
 * roll and announces it as one roll line to the host, to every player, or to nobody.
 */
class RollCommand
{
public:
    RollCommand(AppState &state, DiceEngine &dice, RollSetup &setup, RollDisplay &display);

    // Without a network every line stays local, whatever the mode.
    void setNetwork(RollNetwork *network) { m_network = network; }

    void run();

private:
    void rollOnce();
    [[nodiscard]] LineForm chooseForm() const;

    AppState &m_state;
    DiceEngine &m_dice;
    RollSetup &m_setup;
    RollDisplay &m_display;
    RollNetwork *m_network = nullptr;
};
