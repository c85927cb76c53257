#pragma once

#include "app/MessageBoxes.h"

#include <QList>

#include <functional>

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
        if (onShow)
            onShow(boxes.last());
    }

    [[nodiscard]] QStringList texts() const
    {
        QStringList result;
        for (const Box &box : boxes)
            result.append(box.text);
        return result;
    }

    QList<Box> boxes;
    // Runs while the box would be up, to see what the program has done before it.
    std::function<void(const Box &)> onShow;
};
