// What a record of the log looks like when a kill or a power cut cut it short: the rule by which
// an append tells such a piece from text another program left, shared by both platforms and the
// tests' fakes. Pure logic, no system calls.
#pragma once

#include <cstddef>
#include <string_view>

// The longest line the log can hold, "<time stamp> <value>\r\n": a time stamp of at most 20
// characters, a space, a value of at most 11 characters ("-2147483648"), CR LF.
constexpr std::size_t longest_record_line = 20 + 1 + 11 + 2;

// True when `piece`, the bytes after the log's last LF (or the whole log when it holds none), is
// what a record of ours could have been cut to: digits, then at most one space after at least one
// digit, an optional '-' right after that space and more digits, then at most one CR; and shorter
// than a whole record line. "1765637000 12" and "1765637000 12345\r" are; "17971\r\n"'s LF, text,
// two spaces or a CR in the middle are not.
constexpr bool is_record_cut_short(std::string_view piece)
{
    if (piece.empty() || piece.size() >= longest_record_line)
        return false;
    if (piece.back() == '\r')
        piece.remove_suffix(1);
    const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
    std::size_t at = 0;
    while (at < piece.size() && is_digit(piece[at]))
        ++at;
    if (at == 0)
        return false;
    if (at < piece.size() && piece[at] == ' ') {
        ++at;
        if (at < piece.size() && piece[at] == '-')
            ++at;
        while (at < piece.size() && is_digit(piece[at]))
            ++at;
    }
    return at == piece.size();
}
