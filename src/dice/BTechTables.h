#pragma once

#include <QString>

// The fixed tables that turn a BTech dice total into a body location or a critical-hit outcome.
enum class LocationTable {
    None,
    HitLocCtr,
    HitLocLt,
    HitLocRt,
    PunchCtr,
    PunchLt,
    PunchRt,
    KickCtr,
    Critical,
};

// The text the table gives for the rolled value; empty where the table has no row for it.
[[nodiscard]] QString LocationText(qint16 roll, LocationTable table);
