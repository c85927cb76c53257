#include "LoadLine.h"

#include <charconv>
#include <cinttypes>
#include <cstdio>

namespace {

constexpr std::string_view Rolled = " Rolled 2d6 for a ";
constexpr std::string_view Separator = " : ";

// The face shown is a function of the sequence number, so it is covered by the check too.
std::uint64_t faceFor(std::uint64_t seq)
{
    return 2 + seq % 11;
}

// Reads an unsigned number that fills the text up to `stop` (to its end when `stop` is empty)
// and takes both off. Leading zeros and empty fields are refused, so only the spelling
// appendLoadLine writes is read back.
bool readNumber(std::string_view &text, std::string_view stop, int base, std::uint64_t &value)
{
    const std::size_t end = stop.empty() ? text.size() : text.find(stop);
    if (end == std::string_view::npos || end == 0 || (end > 1 && text.front() == '0'))
        return false;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + end, value, base);
    if (ec != std::errc() || ptr != text.data() + end)
        return false;
    text.remove_prefix(end + stop.size());
    return true;
}

} // namespace

std::uint32_t loadLineCheck(std::string_view text)
{
    std::uint32_t hash = 2166136261u;
    for (const char c : text) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 16777619u;
    }
    return hash;
}

void appendLoadLine(std::string &out, const LoadLine &line)
{
    char buffer[128];
    const int length = std::snprintf(
            buffer, sizeof buffer,
            "P%" PRIu32 " Rolled 2d6 for a %" PRIu64 " : %c%" PRIu64 "@%" PRIx64, line.sender,
            faceFor(line.seq), static_cast<char>(line.kind), line.seq, line.sentNs);
    const std::string_view body(buffer, static_cast<std::size_t>(length));
    std::snprintf(buffer + length, sizeof buffer - static_cast<std::size_t>(length),
                  "#%08" PRIx32 "~", loadLineCheck(body));
    out.append(buffer, static_cast<std::size_t>(length) + 10);
}

std::optional<LoadLine> parseLoadLine(std::string_view text)
{
    // "#" + 8 hex digits + "~" close every line.
    if (text.size() < 10 || text.back() != '~' || text[text.size() - 10] != '#')
        return std::nullopt;
    const std::string_view body = text.substr(0, text.size() - 10);
    std::uint64_t check = 0;
    const std::string_view tail = text.substr(text.size() - 9);
    const auto [ptr, ec] = std::from_chars(tail.data(), tail.data() + 8, check, 16);
    if (ec != std::errc() || ptr != tail.data() + 8 || check != loadLineCheck(body))
        return std::nullopt;

    LoadLine line;
    std::uint64_t sender = 0;
    std::uint64_t face = 0;
    std::string_view rest = body;
    if (!rest.starts_with('P'))
        return std::nullopt;
    rest.remove_prefix(1);
    if (!readNumber(rest, Rolled, 10, sender) || sender > UINT32_MAX
        || !readNumber(rest, Separator, 10, face) || rest.empty())
        return std::nullopt;
    const char kind = rest.front();
    if (kind != static_cast<char>(LoadLineKind::Sample)
        && kind != static_cast<char>(LoadLineKind::Load))
        return std::nullopt;
    rest.remove_prefix(1);
    if (!readNumber(rest, "@", 10, line.seq) || !readNumber(rest, {}, 16, line.sentNs)
        || face != faceFor(line.seq))
        return std::nullopt;
    line.kind = static_cast<LoadLineKind>(kind);
    line.sender = static_cast<std::uint32_t>(sender);
    return line;
}
