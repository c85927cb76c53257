#include "dice/DiceEngine.h"

#include "dice/BTechTables.h"
#include "dice/RandomSource.h"

#include <array>
#include <cmath>

namespace {

struct DieType
{
    const char *text;
    qint16 sides;
    int dice;
    LocationTable table;
};

// Matched in this order, exactly. "2d10" is a percentile roll: one hundred-sided die.
constexpr std::array<DieType, 17> DieTypes{{
        {"1d20", 20, 1, LocationTable::None},
        {"1d12", 12, 1, LocationTable::None},
        {"1d10", 10, 1, LocationTable::None},
        {"2d10", 100, 1, LocationTable::None},
        {"1d8", 8, 1, LocationTable::None},
        {"1d6", 6, 1, LocationTable::None},
        {"2d6", 6, 2, LocationTable::None},
        {"3d6", 6, 3, LocationTable::None},
        {"1d4", 4, 1, LocationTable::None},
        {"HitLoc. Ctr", 6, 2, LocationTable::HitLocCtr},
        {"HitLoc. Rt", 6, 2, LocationTable::HitLocRt},
        {"HitLoc. Lt", 6, 2, LocationTable::HitLocLt},
        {"Punch Ctr.", 6, 1, LocationTable::PunchCtr},
        {"Punch Lt", 6, 1, LocationTable::PunchLt},
        {"Punch Rt", 6, 1, LocationTable::PunchRt},
        {"Kick Ctr.", 6, 1, LocationTable::KickCtr},
        {"Critical", 6, 2, LocationTable::Critical},
}};

} // namespace

DiceEngine::DiceEngine(RandomSource &random, QString &pendingLocation)
    : m_random(random)
    , m_pendingLocation(pendingLocation)
{
}

qint16 DiceEngine::RollSides(qint16 sides)
{
    // Exact in double: r has at most 24 significant bits and sides at most 7.
    const double sum = double(float(sides)) * double(m_random.next()) + 1.0;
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
