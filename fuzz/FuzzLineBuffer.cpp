// Splitting of a connection's stream into whole lines, with its kept unfinished line.
// Input: one byte that chooses the chunk sizes, then the stream; a byte 0xFF and the byte n
// after it stand for n * 512 characters 'x', so short inputs reach the line-length limit. The
// stream stops after room for two over-long lines, which is as far as it says anything new.
// The chunked result must match a plain split of the whole stream at every "~".
//
// A long stream is most of the time a run spends, so it is cheap here: kept as one byte per
// character, converted chunk by chunk, and checked line by line against views into it. Nothing
// copies the whole stream or the lines taken, and the harness's own blocks stay small enough
// for the sanitizer's allocator to reuse them, where larger ones are mapped afresh each time.

#include "FuzzCheck.h"
#include "messages/LineBuffer.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QLatin1StringView>
#include <QString>

#include <cstddef>
#include <cstdint>

namespace {

constexpr qsizetype MaxStream = 2 * (LineBuffer::MaxLineLength + 1) + 1024;

// Stretches are found by Qt's searches, not byte by byte: each comparison in a loop of ours is
// traced by the fuzzer.
QByteArray expandStream(QByteArrayView input)
{
    QByteArray stream;
    // Reserved at once: grown by doubling, a long stream would leave the allocator's small blocks.
    stream.reserve(qMin(MaxStream, input.size() + input.count('\xFF') * 255 * 512));
    while (!input.isEmpty() && stream.size() < MaxStream) {
        // A 0xFF as the last byte has no count after it and stands for itself.
        const qsizetype escape = input.chopped(1).indexOf('\xFF');
        if (escape != 0) {
            const QByteArrayView literal = input.first(escape < 0 ? input.size() : escape);
            stream.append(literal.first(qMin(literal.size(), MaxStream - stream.size())));
            input = input.sliced(literal.size());
        } else {
            const qsizetype run = qsizetype(std::uint8_t(input.at(1))) * 512;
            stream.append(qMin(run, MaxStream - stream.size()), 'x');
            input = input.sliced(2);
        }
    }
    return stream;
}

// The whole stream split at every "~": what a correct buffer hands back, line by line, and how
// it ends.
class WholeSplit
{
public:
    explicit WholeSplit(const QByteArray &stream)
        : m_stream(stream)
    {
        qsizetype start = 0;
        for (qsizetype end; (end = stream.indexOf('~', start)) >= 0; start = end + 1) {
            if (end - start > LineBuffer::MaxLineLength)
                ++m_dropped;
        }
        if (stream.size() - start > LineBuffer::MaxLineLength)
            ++m_dropped;
        else
            m_kept = stream.size() - start;
    }

    // The next whole line no longer than the limit, with its "~"; empty after the last.
    QLatin1StringView nextLine()
    {
        for (qsizetype end; (end = m_stream.indexOf('~', m_next)) >= 0;) {
            const QLatin1StringView line(m_stream.constData() + m_next, end + 1 - m_next);
            m_next = end + 1;
            if (line.size() - 1 <= LineBuffer::MaxLineLength)
                return line;
        }
        return {};
    }

    [[nodiscard]] int dropped() const { return m_dropped; }
    [[nodiscard]] qsizetype kept() const { return m_kept; }

private:
    const QByteArray &m_stream;
    qsizetype m_next = 0;
    int m_dropped = 0;
    qsizetype m_kept = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const QByteArray stream = expandStream(QByteArrayView(data + 1, qsizetype(size - 1)));
    WholeSplit expected(stream);
    // Chunk sizes from a small generator seeded by the first byte: up to 4,096 characters, or
    // small ones, up to 16 in a short stream and some thirty chunks for a long one (every chunk
    // costs a call and two blocks, and a hundred more over one run of 'x' say nothing new).
    std::uint32_t chunkSeed = data[0] * 2654435761u + 1;
    const qsizetype largest = data[0] % 2 ? 4096 : qMax<qsizetype>(16, stream.size() / 16);
    LineBuffer buffer;
    for (qsizetype pos = 0; pos < stream.size();) {
        chunkSeed = chunkSeed * 1664525u + 1013904223u;
        const qsizetype chunk =
                qMin(1 + qsizetype((chunkSeed >> 8) % std::uint32_t(largest)), stream.size() - pos);
        const QString taken = buffer.take(QString::fromLatin1(stream.constData() + pos, chunk));
        fuzzCheck(taken.isEmpty() || taken.endsWith(u'~'), "what is taken ends in a tilde");
        fuzzCheck(buffer.keptLength() <= LineBuffer::MaxLineLength, "the kept line is bounded");
        for (QStringView rest = taken; !rest.isEmpty();) {
            const QLatin1StringView line = expected.nextLine();
            fuzzCheck(!line.isEmpty() && rest.startsWith(line),
                      "the lines taken are the whole short lines, in order");
            rest = rest.sliced(line.size());
        }
        pos += chunk;
    }
    fuzzCheck(expected.nextLine().isEmpty(), "the lines taken are the whole short lines, in order");
    fuzzCheck(buffer.droppedLines() == expected.dropped(), "every over-long line is counted");
    fuzzCheck(buffer.keptLength() == expected.kept(), "the unfinished tail is kept");
    return 0;
}
