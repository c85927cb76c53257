/*
 * Lets Qt Test handle the mode's menu state as a value: toString() spells out both sides when a
 * comparison fails, and the metatype lets a QVariant or a data column hold it.
 */
#pragma once

#include "ui/core/ModeMenus.h"

#include <QMetaType>
#include <QTest>

using Items = ModeMenus::Items;

// Prints both sides of a failed comparison of what the mode shows.
inline char *toString(const Items &items)
{
    // The returned text is heap-allocated, and the caller must delete[] it.
    return QTest::toString(QStringLiteral("caption \"%1\", server mode %2%3, connections %4, "
                                          "connect \"%5\" %6")
                                   .arg(items.caption)
                                   .arg(items.serverModeEnabled ? "enabled" : "disabled")
                                   .arg(items.serverModeChecked ? " checked" : "")
                                   .arg(items.connectionsEnabled ? "enabled" : "disabled")
                                   .arg(items.connectCaption)
                                   .arg(items.connectEnabled ? "enabled" : "disabled"));
}

Q_DECLARE_METATYPE(Items)
