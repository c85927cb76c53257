#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <vector>

/**
 * The table's lines as browsers get them, each numbered from 1 for the run of the host, the
 * newest kept as far back as the host's log keeps lines. A page that comes back says the newest
 * number it holds and gets the newer ones kept.
 *
 * A line's message is composed the first time a page needs it, then kept: a table with no page
 * at it pays for nothing but the text.
 */
class LineStore
{
public:
    using Composer = std::function<QByteArray(qint64 number, const QString &line)>;

    LineStore(qsizetype capacity, Composer compose);

    // Keeps the next line and returns its number.
    qint64 append(const QString &line);
    // The newest number, 0 before the first line.
    [[nodiscard]] qint64 latest() const { return m_latest; }
    // The oldest number kept; latest() + 1 while nothing is kept.
    [[nodiscard]] qint64 oldest() const;
    /**
     * @return the first number a page holding up to last gets: last + 1, or the oldest kept when
     * last is older than that or newer than latest(), from a run of the host before this one
     */
    [[nodiscard]] qint64 firstAfter(qint64 last) const;
    // A kept line's message, for oldest() <= number <= latest().
    [[nodiscard]] const QByteArray &message(qint64 number) const;

private:
    struct Kept
    {
        QString line;
        // Empty until a page first asks.
        QByteArray message;
    };

    Composer m_compose;
    mutable std::vector<Kept> m_ring;
    qint64 m_latest = 0;
};
