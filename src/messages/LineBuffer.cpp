/*
 * Cuts text that arrives in chunks into complete lines: take() walks a chunk from terminator to
 * terminator, and the kept text and the discard flag carry an unfinished line over to the next
 * call.
 */
#include "messages/LineBuffer.h"

#include "messages/RollLine.h"

QString LineBuffer::take(const QString &arrived)
{
    QString lines;
    const QStringView rest(arrived);
    qsizetype pos = 0;
    while (pos < rest.size()) {
        const qsizetype end = rest.indexOf(LineTerminator, pos);
        if (m_isDiscarding) {
            // The over-long line is already gone; skip to its end without keeping any of it.
            if (end < 0)
                return lines;
            m_isDiscarding = false;
            pos = end + 1;
            continue;
        }
        const qsizetype pieceLength = (end < 0 ? rest.size() : end) - pos;
        // The terminator is not counted: with 32760 characters kept, a piece of 7 still fits, and
        // one of 8 drops the whole line.
        if (m_kept.size() + pieceLength > MaxLineLength) {
            m_kept.clear();
            ++m_droppedLines;
            if (end < 0) {
                m_isDiscarding = true;
                return lines;
            }
            pos = end + 1;
            continue;
        }
        if (end < 0) {
            m_kept.append(rest.sliced(pos));
            return lines;
        }
        lines.append(m_kept);
        lines.append(rest.sliced(pos, end + 1 - pos));
        m_kept.clear();
        pos = end + 1;
    }
    return lines;
}

void LineBuffer::clear()
{
    m_kept.clear();
    m_isDiscarding = false;
    m_droppedLines = 0;
}
