#pragma once

#include "messages/RollDisplay.h"

// A roll display that only counts the lines it would log: a host under a long load measures
// itself, not a log that grows with every line.
class CountingDisplay : public RollDisplay
{
public:
    void setResultCaption(const QString &) override { }
    void setDieTypeCaption(const QString &) override { }
    void setLastRoll(const QString &) override { }
    void setLastComment(const QString &) override { }
    void appendLog(const QString &, LogSelection) override { ++lines; }

    qint64 lines = 0;
};
