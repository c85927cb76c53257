#pragma once

#include "messages/RollDisplay.h"

#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>
#include <optional>

/**
 * A roll display in front of another that holds what received text writes and passes it on,
 * together and in order, at most once every FrameMs: a busy table's players get their text
 * before the window lays it out and draws it, and a flood costs the window a frame's work a
 * frame. Anything written outside received text passes on what is held first, so the display
 * behind sees every write in the order it was made. Of the log it holds no more than the newest
 * RollLog::MaxEntries entries, all that the log would keep.
 */
class ThrottledDisplay : public QObject, public RollDisplay
{
    Q_OBJECT

public:
    // Twenty updates a second still read as live, and the players are not kept waiting behind
    // the drawing of each one.
    static constexpr std::chrono::milliseconds FrameMs{50};
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    explicit ThrottledDisplay(RollDisplay &shown, QObject *parent = nullptr);

    // Tests move the time by hand.
    void setClock(Clock clock) { m_clock = std::move(clock); }

    void setResultCaption(const QString &text) override;
    void setDieTypeCaption(const QString &text) override;
    void setLastRoll(const QString &text) override;
    void setLastComment(const QString &text) override;
    void appendLog(const QString &entry, LogSelection selection) override;
    void appendLogEntries(const QStringList &entries, LogSelection selection) override;
    void beginReceived() override;
    void endReceived() override;

    // Passes on what is held. The frame's timer calls it, tests call it instead of waiting, and
    // the owner calls it before it changes the display behind in a way of its own.
    void flush();

private:
    struct Held
    {
        std::optional<QString> result;
        std::optional<QString> dieType;
        std::optional<QString> lastRoll;
        std::optional<QString> lastComment;
        QStringList entries;
        bool selectNewest = false;
    };

    // Holds a caption's new text; written outside received text, passes it on at once, after
    // what is held.
    void hold(std::optional<QString> &field, const QString &text);
    // Passes on at once what is written outside received text, after what is held.
    void flushUnlessReceiving();

    RollDisplay &m_shown;
    Clock m_clock;
    Held m_held;
    bool m_isReceiving = false;
    std::optional<std::chrono::steady_clock::time_point> m_shownAt;
    // A child, so a test finds it by name.
    QTimer m_frame{this};
};
