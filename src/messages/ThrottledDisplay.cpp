#include "messages/ThrottledDisplay.h"

#include "messages/RollLog.h"

#include <algorithm>
#include <utility>

ThrottledDisplay::ThrottledDisplay(RollDisplay &shown, QObject *parent)
    : QObject(parent)
    , m_shown(shown)
    , m_clock([] { return std::chrono::steady_clock::now(); })
{
    m_frame.setObjectName(QStringLiteral("frame"));
    m_frame.setSingleShot(true);
    connect(&m_frame, &QTimer::timeout, this, &ThrottledDisplay::flush);
}

void ThrottledDisplay::setResultCaption(const QString &text)
{
    hold(m_held.result, text);
}

void ThrottledDisplay::setDieTypeCaption(const QString &text)
{
    hold(m_held.dieType, text);
}

void ThrottledDisplay::setLastRoll(const QString &text)
{
    hold(m_held.lastRoll, text);
}

void ThrottledDisplay::setLastComment(const QString &text)
{
    hold(m_held.lastComment, text);
}

void ThrottledDisplay::appendLog(const QString &entry, LogSelection selection)
{
    appendLogEntries(QStringList{entry}, selection);
}

void ThrottledDisplay::appendLogEntries(const QStringList &entries, LogSelection selection)
{
    if (entries.isEmpty())
        return;
    // Every entry that is held comes from received text, which selects its newest.
    flushUnlessReceiving();
    m_held.entries.append(entries);
    // The log keeps only its newest entries; holding more for a frame would let a flood of
    // short lines fill the memory before the log drops them.
    if (m_held.entries.size() > RollLog::MaxEntries)
        m_held.entries.remove(0, m_held.entries.size() - RollLog::MaxEntries);
    m_held.selectNewest = m_held.selectNewest || selection == LogSelection::Newest;
    flushUnlessReceiving();
}

void ThrottledDisplay::beginReceived()
{
    m_isReceiving = true;
}

void ThrottledDisplay::endReceived()
{
    m_isReceiving = false;
    // Passed on in a later pass, so the players get the text first, and at most once a frame.
    if (m_frame.isActive())
        return;
    using std::chrono::milliseconds;
    const milliseconds sinceShown =
            m_shownAt ? std::chrono::duration_cast<milliseconds>(m_clock() - *m_shownAt) : FrameMs;
    m_frame.start(std::clamp(FrameMs - sinceShown, milliseconds(0), FrameMs));
}

void ThrottledDisplay::hold(std::optional<QString> &field, const QString &text)
{
    field = text;
    flushUnlessReceiving();
}

void ThrottledDisplay::flushUnlessReceiving()
{
    if (!m_isReceiving)
        flush();
}

void ThrottledDisplay::flush()
{
    m_frame.stop();
    m_shownAt = m_clock();
    const Held held = std::exchange(m_held, {});
    if (held.result)
        m_shown.setResultCaption(*held.result);
    if (held.dieType)
        m_shown.setDieTypeCaption(*held.dieType);
    if (held.lastRoll)
        m_shown.setLastRoll(*held.lastRoll);
    if (held.lastComment)
        m_shown.setLastComment(*held.lastComment);
    if (!held.entries.isEmpty())
        m_shown.appendLogEntries(held.entries,
                                 held.selectNewest ? LogSelection::Newest : LogSelection::Keep);
}
