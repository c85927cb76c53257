#pragma once

#include "dice/BTechTables.h"

#include <QStringList>

#include <array>
#include <string_view>

// The die lists that offer a die type, as bits of DieType::lists.
struct DieList
{
    static constexpr quint8 General = 0x1;
    static constexpr quint8 BTech = 0x2;
};

struct DieType
{
    const char *text;
    int dice;
    qint16 sides;
    LocationTable table;
    quint8 lists;
};

// Every die type the engine rolls, and no other: the dice a text names, the table its total is
// looked up in, and the lists that offer it. Each list shows its rows in this order. No two texts
// are equal (DieSets.cpp checks it as it builds), so the order in which the engine compares them
// cannot change a roll.
// clang-format off
inline constexpr std::array<DieType, 17> DieTypes{{
        {"1d20",        1,  20, LocationTable::None,      DieList::General},
        {"1d12",        1,  12, LocationTable::None,      DieList::General},
        {"1d10",        1,  10, LocationTable::None,      DieList::General},
        // A percentile roll: one hundred-sided die, never two ten-sided ones summed.
        {"2d10",        1, 100, LocationTable::None,      DieList::General},
        {"1d8",         1,   8, LocationTable::None,      DieList::General},
        {"1d6",         1,   6, LocationTable::None,      DieList::General | DieList::BTech},
        {"2d6",         2,   6, LocationTable::None,      DieList::General | DieList::BTech},
        {"3d6",         3,   6, LocationTable::None,      DieList::General},
        {"1d4",         1,   4, LocationTable::None,      DieList::General},
        {"HitLoc. Ctr", 2,   6, LocationTable::HitLocCtr, DieList::BTech},
        {"HitLoc. Lt",  2,   6, LocationTable::HitLocLt,  DieList::BTech},
        {"HitLoc. Rt",  2,   6, LocationTable::HitLocRt,  DieList::BTech},
        {"Punch Ctr.",  1,   6, LocationTable::PunchCtr,  DieList::BTech},
        {"Punch Lt",    1,   6, LocationTable::PunchLt,   DieList::BTech},
        {"Punch Rt",    1,   6, LocationTable::PunchRt,   DieList::BTech},
        {"Kick Ctr.",   1,   6, LocationTable::KickCtr,   DieList::BTech},
        {"Critical",    2,   6, LocationTable::Critical,  DieList::BTech},
}};
// clang-format on

// Where a die type stands in a list, counting from 0; -1 where the list does not offer it.
[[nodiscard]] constexpr int listPosition(quint8 list, std::string_view text)
{
    int position = 0;
    for (const DieType &type : DieTypes) {
        if ((type.lists & list) == 0)
            continue;
        if (text == type.text)
            return position;
        ++position;
    }
    return -1;
}

// The die-type texts each list offers, in list order.
[[nodiscard]] const QStringList &GeneralDieSet();
[[nodiscard]] const QStringList &BTechDieSet();

// The entry selected on loading a list: "2d6" in both.
constexpr int GeneralDefaultIndex = listPosition(DieList::General, "2d6");
constexpr int BTechDefaultIndex = listPosition(DieList::BTech, "2d6");
static_assert(GeneralDefaultIndex >= 0 && BTechDefaultIndex >= 0);
