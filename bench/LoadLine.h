#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// What a load client's roll line is for: a fan-out sample or a line of the sustained load.
enum class LoadLineKind : char { Sample = 'F', Load = 'L' };
// Who rolled its face, told by the first letter of the sender's name: a TCP player writes the
// whole line, while the host rolls for a browser player and composes the line around its comment.
enum class LoadRoller : char { Sender = 'P', Host = 'W' };

/**
 * One roll line a load client sends, in a form the host takes as any player's roll:
 *   "P12 Rolled 2d6 for a 7 : L123@1f3a#0a1b2c3d~"
 * The sender's name comes first, so the host names its slot "P12". After the colon: the kind,
 * the sequence number, the send time in hex nanoseconds, and a check over everything before
 * the '#', so a receiver can tell a corrupted or spliced line from a whole one.
 * A browser player, named "W12", sends only the comment; the host rolls the face, so its line's
 * check covers the name and the comment, "W12 : L123@1f3a", and any face of 2d6 is taken.
 */
struct LoadLine
{
    LoadLineKind kind = LoadLineKind::Load;
    std::uint32_t sender = 0;
    std::uint64_t seq = 0;
    std::uint64_t sentNs = 0;
    LoadRoller roller = LoadRoller::Sender;

    friend bool operator==(const LoadLine &, const LoadLine &) = default;
};

// A 32-bit check of the text, to tell a damaged line from a whole one.
[[nodiscard]] std::uint32_t loadLineCheck(std::string_view text);

// Appends the line of a sender that rolls itself, '~' included.
void appendLoadLine(std::string &out, const LoadLine &line);

// The comment a line rolled by the host carries, check included: "L123@1f3a#0a1b2c3d".
[[nodiscard]] std::string loadComment(const LoadLine &line);

// A whole line, '~' included; nothing when it is not exactly what appendLoadLine writes.
[[nodiscard]] std::optional<LoadLine> parseLoadLine(std::string_view text);

// Hands each whole line at the front of a receive buffer, "~" included, to take, and keeps
// only the unfinished rest.
template <typename Take>
void takeWholeLines(std::string &in, Take &&take)
{
    std::size_t start = 0;
    for (std::size_t end; (end = in.find('~', start)) != std::string::npos; start = end + 1)
        take(std::string_view(in).substr(start, end + 1 - start));
    in.erase(0, start);
}
