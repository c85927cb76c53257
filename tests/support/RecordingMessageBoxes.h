#pragma once

#include "app/MessageBoxes.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QList>
#include <QTimer>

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
        mostOpen = qMax(mostOpen, ++open);
        if (onShow)
            onShow(boxes.last());
        if (closeWhen)
            spinUntilClosed();
        --open;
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
    // When set, each box runs an event loop of its own, as a real modal box does, until this
    // holds; the user clicks OK only then.
    std::function<bool()> closeWhen;
    int open = 0;
    int mostOpen = 0;

private:
    void spinUntilClosed()
    {
        QEventLoop loop;
        QTimer poll;
        const QDeadlineTimer deadline(20000);
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (closeWhen() || deadline.hasExpired())
                loop.quit();
        });
        poll.start(0);
        loop.exec();
    }
};
