#pragma once

#include <QString>

class RandomSource;

// Turns a die-type text into a rolled value; a BTech location roll also leaves its location
// text in the string the engine is handed.
class DiceEngine
{
public:
    /**
     * Both are held by reference and must outlive the engine.
     * @param random the copy's one sequence; every die drawn takes its next value.
     * @param pendingLocation where a location roll leaves "<" + location text + ">"; every
     *        other text leaves it as it was, and clearing it is the caller's part.
     */
    DiceEngine(RandomSource &random, QString &pendingLocation);

    // One die of 1 to sides; takes exactly one value from the random source.
    [[nodiscard]] qint16 RollSides(qint16 sides);

    // The dice the text names, summed; 0, with no draw, for a text that names no die type.
    [[nodiscard]] qint16 RollDieType(const QString &dieType);

private:
    RandomSource &m_random;
    QString &m_pendingLocation;
};
