/*
 * Finds the row whose text matches exactly, sums its dice one draw at a time and, where the row
 * has a table, overwrites the pending location with the total's text.
 */
#include "dice/DiceEngine.h"

#include "dice/BTechTables.h"
#include "dice/DieSets.h"
#include "dice/RandomSource.h"

#include <cmath>

DiceEngine::DiceEngine(RandomSource &random, QString &pendingLocation)
    : m_random(random)
    , m_pendingLocation(pendingLocation)
{
}

qint16 DiceEngine::RollSides(qint16 sides)
{
    // Exact in double: r has at most 24 significant bits and sides at most 7.
    const double sum = double(float(sides)) * double(m_random.next()) + 1.0;
    // With 6 sides a draw of 0.5 gives 4; a draw stays below 1, so 7 is never reached.
    return qint16(std::floor(sum));
}

qint16 DiceEngine::RollDieType(const QString &dieType)
{
    for (const DieType &type : DieTypes) {
        if (dieType != QLatin1String(type.text))
            continue;
        qint16 total = 0;
        for (int die = 0; die < type.dice; ++die)
            total = qint16(total + RollSides(type.sides));
        if (type.table != LocationTable::None)
            m_pendingLocation = u'<' + LocationText(total, type.table) + u'>';
        return total;
    }
    return 0;
}
