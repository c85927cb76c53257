#include "LoadLine.h"

#include <algorithm>
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace {

constexpr std::string_view Rolled = " Rolled 2d6 for a ";
constexpr std::string_view Separator = " : ";

// The face shown is a function of the sequence number, so it is covered by the check too.
std::uint64_t faceFor(std::uint64_t seq)
{
    return 2 + seq % 11;
}

template <int Base>
int digitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (Base == 16 && c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Reads an unsigned number and the `stop` that must follow it (the end of the text when `stop`
// is empty), and takes both off. Leading zeros and empty fields are refused, so only the
// spelling appendLoadLine writes is read back. One pass, since every copy of every line
// comes through here.
template <int Base>
bool readNumber(std::string_view &text, std::string_view stop, std::uint64_t &value)
{
    value = 0;
    std::size_t length = 0;
    for (int digit; length < text.size() && (digit = digitValue<Base>(text[length])) >= 0;
         ++length) {
        if (__builtin_mul_overflow(value, std::uint64_t(Base), &value)
            || __builtin_add_overflow(value, std::uint64_t(digit), &value))
            return false;
    }
    if (length == 0 || (length > 1 && text.front() == '0'))
        return false;
    text.remove_prefix(length);
    if (stop.empty() ? !text.empty() : !text.starts_with(stop))
        return false;
    text.remove_prefix(stop.size());
    return true;
}

// Over what a browser sender knows of its line: its name and its comment.
std::uint32_t hostRolledCheck(std::string_view name, std::string_view comment)
{
    std::string signedText;
    signedText.reserve(name.size() + Separator.size() + comment.size());
    signedText.append(name).append(Separator).append(comment);
    return loadLineCheck(signedText);
}

} // namespace

std::uint32_t loadLineCheck(std::string_view text)
{
    // Eight bytes a step, since every copy is checked. Each step is a bijection of the state,
    // so a change that keeps the length always changes the 64-bit state (the length seeds it); the
    // 32 bits kept miss a change 1 time in 2^32.
    constexpr std::uint64_t Multiplier = 0x9e3779b97f4a7c15u;
    std::uint64_t state = text.size();
    while (!text.empty()) {
        std::uint64_t word = 0;
        const std::size_t length = std::min<std::size_t>(text.size(), sizeof word);
        std::memcpy(&word, text.data(), length);
        text.remove_prefix(length);
        state = (state ^ word) * Multiplier;
        state ^= state >> 29;
    }
    return std::uint32_t(state ^ (state >> 32));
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

std::string loadComment(const LoadLine &line)
{
    char buffer[96];
    const int length = std::snprintf(buffer, sizeof buffer, "%c%" PRIu64 "@%" PRIx64,
                                     static_cast<char>(line.kind), line.seq, line.sentNs);
    const std::string_view comment(buffer, static_cast<std::size_t>(length));
    char name[16];
    const int nameLength = std::snprintf(name, sizeof name, "%c%" PRIu32,
                                         static_cast<char>(line.roller), line.sender);
    std::snprintf(buffer + length, sizeof buffer - static_cast<std::size_t>(length), "#%08" PRIx32,
                  hostRolledCheck(std::string_view(name, std::size_t(nameLength)), comment));
    return std::string(buffer, static_cast<std::size_t>(length) + 9);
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
    if (ec != std::errc() || ptr != tail.data() + 8)
        return std::nullopt;

    LoadLine line;
    std::uint64_t sender = 0;
    std::uint64_t face = 0;
    std::string_view rest = body;
    if (rest.empty()
        || (rest.front() != static_cast<char>(LoadRoller::Sender)
            && rest.front() != static_cast<char>(LoadRoller::Host)))
        return std::nullopt;
    line.roller = static_cast<LoadRoller>(rest.front());
    rest.remove_prefix(1);
    if (!readNumber<10>(rest, Rolled, sender) || sender > UINT32_MAX)
        return std::nullopt;
    const std::string_view name = body.substr(0, body.size() - rest.size() - Rolled.size());
    if (!readNumber<10>(rest, Separator, face) || rest.empty())
        return std::nullopt;
    const std::string_view comment = rest;
    const char kind = rest.front();
    if (kind != static_cast<char>(LoadLineKind::Sample)
        && kind != static_cast<char>(LoadLineKind::Load))
        return std::nullopt;
    rest.remove_prefix(1);
    if (!readNumber<10>(rest, "@", line.seq) || !readNumber<16>(rest, {}, line.sentNs))
        return std::nullopt;
    const bool whole = line.roller == LoadRoller::Sender
            ? face == faceFor(line.seq) && check == loadLineCheck(body)
            : face >= 2 && face <= 12 && check == hostRolledCheck(name, comment);
    if (!whole)
        return std::nullopt;
    line.kind = static_cast<LoadLineKind>(kind);
    line.sender = static_cast<std::uint32_t>(sender);
    return line;
}
