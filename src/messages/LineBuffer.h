#pragma once

#include <QString>

/**
 * One connection's unfinished roll line. Data arrives in arbitrary chunks and only "~" ends a
 * line, so take() hands back the complete lines and keeps the rest for the next chunk. A line
 * longer than MaxLineLength is dropped whole, so a peer cannot make the buffer grow without bound.
 */
class LineBuffer
{
public:
    static constexpr qsizetype MaxLineLength = 32767;

    // The complete lines among the kept text and arrived, each with its "~", as received.
    [[nodiscard]] QString take(const QString &arrived);

    [[nodiscard]] qsizetype keptLength() const { return m_kept.size(); }
    // Counted when a line outgrows the limit, before its "~" arrives.
    [[nodiscard]] int droppedLines() const { return m_droppedLines; }

    // Forgets the kept text and the drop count: a reused connection starts afresh.
    void clear();

private:
    QString m_kept;
    bool m_isDiscarding = false;
    int m_droppedLines = 0;
};
