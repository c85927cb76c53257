#include "dice/DieSets.h"

const QStringList &GeneralDieSet()
{
    static const QStringList set{"1d20", "1d12", "1d10", "2d10", "1d8", "1d6", "2d6", "3d6", "1d4"};
    return set;
}

const QStringList &BTechDieSet()
{
    static const QStringList set{"1d6",        "2d6",        "HitLoc. Ctr", "HitLoc. Lt",
                                 "HitLoc. Rt", "Punch Ctr.", "Punch Lt",    "Punch Rt",
                                 "Kick Ctr.",  "Critical"};
    return set;
}
