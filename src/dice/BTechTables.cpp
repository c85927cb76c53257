/*
 * Maps a dice total to fixed text. LocationText() picks the array for the table asked for and
 * passes it to lookUp() with the lowest total its dice can show, 2 for two dice and 1 for one;
 * lookUp() subtracts that to get the index. A total outside the rows gives an empty string, not an
 * error.
 */
#include "dice/BTechTables.h"

#include <array>

namespace {

constexpr const char *Head = "Head";
constexpr const char *CenterTorso = "Center Torso";
constexpr const char *CTorso = "C. Torso";
constexpr const char *CTorsoCrit = "C. Torso (critical)";
constexpr const char *LTorsoCrit = "L. Torso (critical)";
constexpr const char *RTorsoCrit = "R. Torso (critical)";
constexpr const char *LeftTorso = "Left Torso";
constexpr const char *RightTorso = "Right Torso";
constexpr const char *LeftArm = "Left Arm";
constexpr const char *RightArm = "Right Arm";
constexpr const char *LeftLeg = "Left Leg";
constexpr const char *RightLeg = "Right Leg";
constexpr const char *NoCrit = "No Crit";
constexpr const char *OneCrit = "1 Crit";
constexpr const char *TwoCrits = "2 Crits";
constexpr const char *ThreeCrits = "Head/Limb Off or 3 Crits";

// Two-dice tables, rows 2 to 12.
using TwoDiceTable = std::array<const char *, 11>;
// One-die tables, rows 1 to 6.
using OneDieTable = std::array<const char *, 6>;

// clang-format off
constexpr TwoDiceTable HitLocCtr{CTorsoCrit, RightArm, RightArm, RightLeg, RightTorso, CenterTorso,
                                 LeftTorso, LeftLeg, LeftArm, LeftArm, Head};
// A total of 7 is index 5: Left Torso here, Center Torso in HitLocCtr. HitLocRt is this table with
// left and right swapped, so a change to one needs its mirror in the other.
constexpr TwoDiceTable HitLocLt{LTorsoCrit, LeftLeg, LeftArm, LeftArm, LeftLeg, LeftTorso,
                                CTorso, RightTorso, RightArm, RightLeg, Head};
constexpr TwoDiceTable HitLocRt{RTorsoCrit, RightLeg, RightArm, RightArm, RightLeg, RightTorso,
                                CTorso, LeftTorso, LeftArm, LeftLeg, Head};
// Totals 2 to 7 give no critical, 8 and 9 one, 10 and 11 two, and 12 the last entry.
constexpr TwoDiceTable Critical{NoCrit, NoCrit, NoCrit, NoCrit, NoCrit, NoCrit,
                                OneCrit, OneCrit, TwoCrits, TwoCrits, ThreeCrits};
constexpr OneDieTable PunchCtr{LeftArm, LeftTorso, CTorso, RightTorso, RightArm, Head};
constexpr OneDieTable PunchLt{LeftTorso, LeftTorso, CTorso, LeftArm, LeftArm, Head};
constexpr OneDieTable PunchRt{RightTorso, RightTorso, CTorso, RightArm, RightArm, Head};
constexpr OneDieTable KickCtr{RightLeg, RightLeg, RightLeg, LeftLeg, LeftLeg, LeftLeg};
// clang-format on

template <std::size_t N>
QString lookUp(const std::array<const char *, N> &rows, qint16 roll, qint16 lowest)
{
    // Worked out in int, so a roll below the lowest gives a negative row that the next check
    // refuses. With two dice 12 is row 10, the last, and 13 is row 11, refused.
    const int row = roll - lowest;
    if (row < 0 || row >= int(N))
        return {};
    return QString::fromLatin1(rows[std::size_t(row)]);
}

} // namespace

QString LocationText(qint16 roll, LocationTable table)
{
    // There is no default case, so a compiler can warn when a new table is left out here.
    switch (table) {
    case LocationTable::HitLocCtr:
        return lookUp(HitLocCtr, roll, 2);
    case LocationTable::HitLocLt:
        return lookUp(HitLocLt, roll, 2);
    case LocationTable::HitLocRt:
        return lookUp(HitLocRt, roll, 2);
    case LocationTable::Critical:
        return lookUp(Critical, roll, 2);
    case LocationTable::PunchCtr:
        return lookUp(PunchCtr, roll, 1);
    case LocationTable::PunchLt:
        return lookUp(PunchLt, roll, 1);
    case LocationTable::PunchRt:
        return lookUp(PunchRt, roll, 1);
    case LocationTable::KickCtr:
        return lookUp(KickCtr, roll, 1);
    case LocationTable::None:
        break;
    }
    return {};
}
