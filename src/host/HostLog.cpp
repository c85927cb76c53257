/*
 * Turns rolls, player entries, router news and message boxes into single lines of stamp, kind and
 * escaped text. Rolls and events go to the output device and boxes to the errors device, each
 * through line(), which reads the clock and keeps the last stamp. Escaping holds an entry to its
 * own line: a newline inside a text leaves as \x0a, so the only real one is what logLine() adds.
 */
#include "host/HostLog.h"

#include <QCoreApplication>
#include <QIODevice>
#include <QLocale>

#include <algorithm>
#include <cstdlib>

namespace {

bool isEscapedAsByte(char16_t unit)
{
    // The ASCII controls, DEL and the controls from 0x80 to 0x9F; each fits the two digits of \x.
    return unit < 0x20 || (unit >= 0x7F && unit <= 0x9F);
}

// Line and paragraph separators, and every character with the Bidi_Control property.
bool isEscapedAsUnit(char16_t unit)
{
    return unit == 0x061C || unit == 0x200E || unit == 0x200F || (unit >= 0x2028 && unit <= 0x202E)
            || (unit >= 0x2066 && unit <= 0x2069);
}

QString hex(char16_t unit, int digits)
{
    return QStringLiteral("%1").arg(unit, digits, 16, QLatin1Char('0'));
}

QString eventName(HostLog::Event event)
{
    switch (event) {
    case HostLog::Event::Roll:
        return QStringLiteral("roll");
    case HostLog::Event::Player:
        return QStringLiteral("player");
    case HostLog::Event::Router:
        break;
    }
    // Router returns here, after the switch, so that every path gives a name.
    return QStringLiteral("router");
}

QString logLine(const QString &stamp, const QString &kind, const QString &text)
{
    return stamp + u' ' + kind + u' ' + escapedForLog(text) + u'\n';
}

} // namespace

QString escapedForLog(const QString &text)
{
    // Most lines need nothing escaped: they go out as they are, without a copy.
    const auto plain = [](QChar c) {
        const char16_t unit = c.unicode();
        return unit != u'\\' && !isEscapedAsByte(unit) && !isEscapedAsUnit(unit)
                && !QChar::isSurrogate(unit);
    };
    // The test sees one unit at a time and so cannot tell a paired surrogate from a lone one; a
    // text with either goes through the loop below.
    if (std::all_of(text.cbegin(), text.cend(), plain))
        return text;
    QString escaped;
    escaped.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text.at(i).unicode();
        // The backslash is doubled so that a text spelling out \x0a cannot be mistaken for an
        // escaped newline.
        if (unit == u'\\') {
            escaped += QStringLiteral("\\\\");
        } else if (isEscapedAsByte(unit)) {
            escaped += QStringLiteral("\\x") + hex(unit, 2);
        } else if (QChar::isHighSurrogate(unit) && i + 1 < text.size()
                   && text.at(i + 1).isLowSurrogate()) {
            // A proper pair is one character and is kept whole; the increment steps over its low
            // half.
            escaped += text.at(i);
            escaped += text.at(++i);
        } else if (isEscapedAsUnit(unit) || QChar::isSurrogate(unit)) {
            escaped += QStringLiteral("\\u") + hex(unit, 4);
        } else {
            escaped += text.at(i);
        }
    }
    return escaped;
}

QString logTimestamp(const QDateTime &time)
{
    const int offset = time.offsetFromUtc();
    // The sign is taken off first and written once: -12600 seconds is 210 minutes, shown as
    // -03:30.
    const int minutes = std::abs(offset) / 60;
    return QLocale::c().toString(time, QStringLiteral("yyyy-MM-dd'T'HH:mm:ss"))
            + (offset < 0 ? u'-' : u'+')
            + QStringLiteral("%1:%2")
                      .arg(minutes / 60, 2, 10, QLatin1Char('0'))
                      .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

HostLog::HostLog(QIODevice &output, QIODevice &errors, Clock clock, LocalTime localTime)
    : m_output(output)
    , m_errors(errors)
    , m_clock(std::move(clock))
    , m_localTime(std::move(localTime))
{
}

QDateTime HostLog::localDateTime(qint64 secondsSinceEpoch)
{
    return QDateTime::fromSecsSinceEpoch(secondsSinceEpoch);
}

void HostLog::write(Event event, const QString &text)
{
    m_output.write(line(eventName(event), text).toUtf8());
}

void HostLog::appendLog(const QString &entry, LogSelection)
{
    write(Event::Roll, entry);
}

void HostLog::appendLogEntries(const QStringList &entries, LogSelection)
{
    // Joined first, so a batch reaches the device in one write.
    QString lines;
    for (const QString &entry : entries)
        lines += line(eventName(Event::Roll), entry);
    m_output.write(lines.toUtf8());
}

void HostLog::show(const QString &text, Icon, const QString &)
{
    m_errors.write(line(QStringLiteral("error"), text).toUtf8());
}

QString HostLog::line(const QString &kind, const QString &text)
{
    const qint64 second = m_clock();
    // Lines within one second share a formatted stamp. Testing for a different second, not a later
    // one, also renews it when the clock is set back.
    if (second != m_stampSecond) {
        m_stampSecond = second;
        m_stamp = logTimestamp(m_localTime(second));
    }
    return logLine(m_stamp, kind, text);
}

LogStream::DroppedNotice HostLog::droppedNotice() const
{
    // Copies the two functions instead of capturing this, so the notice can still be made after
    // the log is destroyed, and leaves the kept stamp alone.
    return [clock = m_clock, localTime = m_localTime](qint64 lines) {
        const QString text = lines == 1
                ? QCoreApplication::translate("HostLog",
                                              "1 line of the log was dropped: the output was not "
                                              "read.")
                : QCoreApplication::translate("HostLog",
                                              "%1 lines of the log were dropped: the output was "
                                              "not read.")
                          .arg(lines);
        return logLine(logTimestamp(localTime(clock())), QStringLiteral("log"), text).toUtf8();
    };
}
