#pragma once

#include <QString>

class RandomSource;
struct AppState;

// Turns a die-type text into a rolled value, leaving a BTech location in PendingLocation.
class DiceEngine
{
public:
    DiceEngine(RandomSource &random, AppState &state);

    // One die of 1 to sides; takes exactly one value from the random source.
    [[nodiscard]] qint16 RollSides(qint16 sides);

    // The dice the text names, summed; 0, with no draw, for a text that names no die type.
    [[nodiscard]] qint16 RollDieType(const QString &dieType);

private:
    RandomSource &m_random;
    AppState &m_state;
};
