#pragma once

#include "app/MessageBoxes.h"

#include <QList>

// Records every message box instead of showing it.
class RecordingMessageBoxes : public MessageBoxes
{
public:
    struct Box
    {
        QString text;
        Icon icon;
        QString title;
    };

    void show(const QString &text, Icon icon, const QString &title) override
    {
        boxes.append({text, icon, title});
    }

    [[nodiscard]] QStringList texts() const
    {
        QStringList result;
        for (const Box &box : boxes)
            result.append(box.text);
        return result;
    }

    QList<Box> boxes;
};
