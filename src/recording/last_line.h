// How an append ends a file that does not end with a line end: the rule by which a record of the
// log that a kill or a power cut cut short is told from text another program left, and what the
// append then does about either. Pure logic, no system calls: both platforms and the tests' fakes
// call it on the file's last bytes.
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

// How an append treats a file that ends mid-line: always with CR LF first, or, for the log,
// cutting back a piece that a record cut short could be.
enum class mid_line { end_it, cut_back_record_piece };

// What an append did about a file that did not end with a line end. `line_end_added`: CR LF was
// written before the line, so a piece of foreign text stays a line of its own. `record_piece_cut`:
// the file ended in what a record cut short could be; it was cut back to its last LF and the line
// written there, and `piece` holds the bytes cut off, without their CR, for the console to show.
struct last_line_mend {
    enum class kind { none, line_end_added, record_piece_cut };
    kind done = kind::none;
    char piece[longest_record_line] = {}; // NUL-terminated
};

// Decides how an append that must start a line of its own deals with the end of the file, from
// `tail`: the file's last longest_record_line bytes, or all of it when it is shorter (a longer last
// line then shows no LF in them and is never a record's piece). Fills in `mend` and returns how
// many bytes to cut off the end of the file before the line is written: the record's piece, CR
// included, or 0. Nothing is cut or added when the file is empty or ends with LF.
inline std::size_t plan_last_line_mend(std::string_view tail, mid_line handling, last_line_mend& mend)
{
    mend = {};
    if (tail.empty() || tail.back() == '\n')
        return 0;
    const std::size_t last_line_end = tail.rfind('\n');
    std::string_view piece = last_line_end == std::string_view::npos ? tail : tail.substr(last_line_end + 1);
    if (handling != mid_line::cut_back_record_piece || !is_record_cut_short(piece)) {
        mend.done = last_line_mend::kind::line_end_added;
        return 0;
    }
    const std::size_t cut = piece.size();
    if (piece.back() == '\r')
        piece.remove_suffix(1);
    mend.done = last_line_mend::kind::record_piece_cut;
    mend.piece[piece.copy(mend.piece, sizeof mend.piece - 1)] = '\0';
    return cut;
}
