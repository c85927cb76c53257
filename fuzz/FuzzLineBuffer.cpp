// Splitting of a connection's stream into whole lines, with its kept unfinished line.
// Input: one byte that chooses the chunk sizes, then the stream; a byte 0xFF and the byte n
// after it stand for n * 512 characters 'x', so short inputs reach the line-length limit. The
// stream stops at a few times that limit, which is as far as it says anything new.
// The chunked result must match a plain split of the whole stream at every "~".

#include "FuzzCheck.h"
#include "messages/LineBuffer.h"

#include <QStringList>

#include <cstddef>
#include <cstdint>

namespace {

constexpr qsizetype MaxStream = 2 * (LineBuffer::MaxLineLength + 1);

QString expandStream(const std::uint8_t *data, std::size_t size)
{
    QString stream;
    for (std::size_t i = 0; i < size && stream.size() < MaxStream; ++i) {
        if (data[i] == 0xFF && i + 1 < size)
            stream.append(QString(qsizetype(data[++i]) * 512, u'x'));
        else
            stream.append(QChar(data[i]));
    }
    return stream;
}

struct Expected
{
    QString lines;
    int dropped = 0;
    qsizetype kept = 0;
};

Expected splitWhole(const QString &stream)
{
    Expected expected;
    const QStringList pieces = stream.split(u'~');
    for (qsizetype i = 0; i + 1 < pieces.size(); ++i) {
        if (pieces.at(i).size() > LineBuffer::MaxLineLength)
            ++expected.dropped;
        else
            expected.lines += pieces.at(i) + u'~';
    }
    if (pieces.last().size() > LineBuffer::MaxLineLength)
        ++expected.dropped;
    else
        expected.kept = pieces.last().size();
    return expected;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const QString stream = expandStream(data + 1, size - 1);
    // Chunk sizes from a small generator seeded by the first byte: up to 4,096 characters, or
    // small ones, a few hundred chunks for a long stream.
    std::uint32_t chunkSeed = data[0] * 2654435761u + 1;
    const qsizetype largest = data[0] % 2 ? 4096 : qMax<qsizetype>(16, stream.size() / 256);
    LineBuffer buffer;
    QString lines;
    for (qsizetype pos = 0; pos < stream.size();) {
        chunkSeed = chunkSeed * 1664525u + 1013904223u;
        const qsizetype chunk = 1 + qsizetype((chunkSeed >> 8) % std::uint32_t(largest));
        const QString taken = buffer.take(stream.mid(pos, chunk));
        fuzzCheck(taken.isEmpty() || taken.endsWith(u'~'), "what is taken ends in a tilde");
        fuzzCheck(buffer.keptLength() <= LineBuffer::MaxLineLength, "the kept line is bounded");
        lines += taken;
        pos += chunk;
    }
    const Expected expected = splitWhole(stream);
    fuzzCheck(lines == expected.lines, "the lines taken are the whole short lines, in order");
    fuzzCheck(buffer.droppedLines() == expected.dropped, "every over-long line is counted");
    fuzzCheck(buffer.keptLength() == expected.kept, "the unfinished tail is kept");
    return 0;
}
