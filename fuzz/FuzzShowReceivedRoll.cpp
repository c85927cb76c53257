// Reading received text into the roll display. Input: wire bytes, decoded as a socket does,
// up to the end of the eighth line. Any line must leave each field a piece of that line;
// showing a whole text at once must end as showing its lines one by one does.

#include "FuzzCheck.h"
#include "messages/Module1.h"
#include "messages/RollDisplay.h"
#include "net/socket/WireText.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>

namespace {

// Every case of the reading shows within a few lines, and each line costs some microseconds
// under the sanitizers whatever its length. libFuzzer rewards each new count of turns of a
// loop, so without a cap its inputs piled up a hundred lines that said nothing new.
constexpr int MaxLines = 8;

QString firstLines(QString text)
{
    qsizetype end = -1;
    for (int line = 0; line < MaxLines; ++line) {
        end = text.indexOf(u'~', end + 1);
        if (end < 0)
            return text;
    }
    text.truncate(end + 1);
    return text;
}

struct RecordingDisplay : RollDisplay
{
    void setResultCaption(const QString &text) override { result = text; }
    void setDieTypeCaption(const QString &text) override { dieType = text; }
    void setLastRoll(const QString &text) override { lastRoll = text; }
    void setLastComment(const QString &text) override { lastComment = text; }
    void appendLog(const QString &entry, LogSelection) override { log.append(entry); }

    bool operator==(const RecordingDisplay &other) const
    {
        return result == other.result && dieType == other.dieType && lastRoll == other.lastRoll
                && lastComment == other.lastComment && log == other.log;
    }

    QString result, dieType, lastRoll, lastComment;
    QStringList log;
};

void checkOneLine(const QString &line)
{
    RecordingDisplay display;
    ShowReceivedRoll(line, display);
    fuzzCheck(line.contains(display.dieType), "the die type is a piece of the line");
    fuzzCheck(line.contains(display.result), "the result is a piece of the line");
    fuzzCheck(line.contains(display.lastComment), "the comment is a piece of the line");
    fuzzCheck(line.startsWith(display.lastRoll), "Last Roll is the head of the line");
    fuzzCheck(display.log.isEmpty(), "reading a line logs nothing");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString text = firstLines(
            decodeWireText(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size))));
    checkOneLine(text);
    checkOneLine(text + u'~');

    RecordingDisplay atOnce;
    ShowReceivedText(text, atOnce);
    RecordingDisplay oneByOne;
    for (qsizetype start = 0, end; (end = text.indexOf(u'~', start)) >= 0; start = end + 1) {
        const QString line = text.mid(start, end + 1 - start);
        oneByOne.log.append(line.chopped(1));
        ShowReceivedRoll(line, oneByOne);
    }
    fuzzCheck(atOnce == oneByOne, "a whole text shows as its lines one by one do");
    return 0;
}
