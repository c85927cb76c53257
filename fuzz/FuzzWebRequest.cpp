// The web port's reading of a request head. Input: one byte that chooses the piece sizes, then
// the bytes of the connection. Read in pieces, the head must give what it gives read at once,
// and what it gives must hold no line end and stay within the bound.

#include "FuzzCheck.h"
#include "net/web/HttpRequestReader.h"

#include <QByteArrayView>

#include <cstddef>
#include <cstdint>

namespace {

bool holdsLineEnd(const QByteArray &text)
{
    return text.contains('\r') || text.contains('\n');
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const QByteArrayView stream(data + 1, qsizetype(size - 1));
    HttpRequestReader whole;
    const auto expected = whole.append(stream);

    HttpRequestReader pieces;
    std::uint32_t seed = data[0] * 2654435761u + 1;
    auto status = HttpRequestReader::Status::NeedMore;
    for (qsizetype pos = 0; pos < stream.size();) {
        seed = seed * 1664525u + 1013904223u;
        const qsizetype piece = qMin(1 + qsizetype((seed >> 8) % 64), stream.size() - pos);
        status = pieces.append(stream.sliced(pos, piece));
        pos += piece;
    }
    fuzzCheck(status == expected, "the pieces are read as the whole");
    using Status = HttpRequestReader::Status;
    if (expected == Status::Refused) {
        fuzzCheck(pieces.refusal() == whole.refusal(), "the pieces are refused as the whole");
        const int code = whole.refusal();
        fuzzCheck(code == 400 || code == 413 || code == 431, "a refusal is 400, 413 or 431");
    } else if (expected == Status::Complete) {
        const HttpRequest &request = whole.request();
        fuzzCheck(request.path == pieces.request().path && request.host == pieces.request().host
                          && request.origin == pieces.request().origin,
                  "the pieces read the same head");
        fuzzCheck(request.path.startsWith('/'), "a path starts with a slash");
        fuzzCheck(!holdsLineEnd(request.path) && !holdsLineEnd(request.host)
                          && !holdsLineEnd(request.origin.value_or(QByteArray())),
                  "no value holds a line end");
        fuzzCheck(stream.indexOf("\r\n\r\n") + 4 <= HttpRequestReader::MaxHeadSize,
                  "a complete head is within the bound");
    } else {
        fuzzCheck(stream.size() <= HttpRequestReader::MaxHeadSize, "an unfinished head is bounded");
    }
    return 0;
}
