// A small text file read whole (the station file, the unit history, a calibration table, the plots'
// manifest), through the read-only file of the platform layer, so that a FIFO or a device in its
// place is refused, never waited on, and its size bounded; its text made fit to show and to write
// (valid UTF-8), its bad lines counted with a few named, and a piece of a line quoted short; and a
// file the report writes (a plot, the index, an export) put whole into place. Every file the
// report reads but the log comes in here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace report {

// Takes the next line off `text` (the station file, a calibration table) and gives it without
// its '#' comment.
inline std::string_view take_line_without_comment(std::string_view& text)
{
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    return line.substr(0, line.find('#'));
}

// Reads the file at `path` into `text`; false, and why in `reason`, when it cannot be opened (the
// system's words), is not a regular file or holds more than `most_bytes`.
bool read_small_file(const std::filesystem::path& path, std::size_t most_bytes, std::string& text, std::string& reason);

// The same with the reason naming the file in `error`: "cannot read PATH: REASON".
bool read_text_file(const std::filesystem::path& path, std::size_t most_bytes, std::string& text, std::string& error);

// The two ends of a file of any size, for telling what it is without reading it whole: its first
// `head.size()` bytes (fewer in a shorter file), its last `tail.size()` bytes and its size. False,
// and why in `reason`, as read_small_file.
bool read_file_ends(
    const std::filesystem::path& path, std::string& head, std::string& tail, std::int64_t& size, std::string& reason);

// `text` as valid UTF-8 that XML takes too, for what goes into SVG, HTML, CSV and netCDF: each
// piece that is not UTF-8 (a stray byte, a sequence cut short, an overlong form, a surrogate) and
// the non-characters U+FFFE and U+FFFF become one U+FFFD. `replaced` is set when anything was.
std::string valid_utf8(std::string_view text, bool& replaced);

// A piece of a file's line for a message: at most `most` bytes of it, printable ASCII as it is,
// every other byte as \xHH (a backslash as \\), and "..." when it was cut. A message never
// carries a whole line of whatever file it was given.
std::string quoted_piece(std::string_view text, std::size_t most = 40);

// What was wrong with a file's lines, bounded whatever the file holds: every line counted, the
// first few kept, so that a file of a million bad lines costs no more to read than one of five.
class line_notes {
public:
    static constexpr std::size_t kept_at_most = 5;

    // Notes line `line_number` with its reason.
    void add(std::int64_t line_number, std::string_view reason);
    std::int64_t count() const { return count_; }
    // "line N: reason" of the first few.
    const std::vector<std::string>& kept() const { return kept_; }
    // The notes as said, each naming `file` and ending in `ending` ("; left out"), then the count
    // in all when some went unnamed ("PATH: 1200 lines left out in all"); `in_all` is what that
    // count says of the lines ("left out").
    void say(const std::string& file, const std::string& ending, const std::string& in_all,
        std::vector<std::string>& notes) const;
    // The first note alone, naming `file`, and how many more lines there were: for what is said
    // once of a file ("PATH: line 3: ... (and 2 more lines)"); nothing without a note.
    void say_first(const std::string& file, std::vector<std::string>& notes) const;

private:
    std::int64_t count_ = 0;
    std::vector<std::string> kept_;
};

// Puts `bytes` at `target` through a temporary file beside it with a random name, made new and
// exclusively (nothing already there, a planted link or a FIFO, is opened or followed), then
// renamed over `target`, so a reader (a web server) never sees half a file. False with the reason
// in `error`; the temporary file is then gone.
bool write_file_into_place(const std::filesystem::path& target, const std::string& bytes, std::string& error);

// Where a file's bytes go as they are made: false once they could not be written, and the maker
// then stops.
using file_bytes_sink = std::function<bool(std::string_view bytes)>;

// The same for a file too large to be held whole: `make` hands its bytes to the sink a piece at a
// time, and returns false when it stopped because the sink did.
bool write_file_into_place(const std::filesystem::path& target,
    const std::function<bool(const file_bytes_sink& put)>& make, std::string& error);

// Makes a whole file at the temporary name it is given: creates it new and exclusively, fills it
// and puts it on the disk. False with the reason when it cannot, `existed` then saying whether
// something was already in the place; whatever it made is then gone.
using file_maker = std::function<bool(const std::filesystem::path& temporary, bool& existed, std::string& reason)>;

// The same for a file that a library makes itself (the netCDF library writes its own): `make`
// makes it under the temporary name, which is then renamed over `target`.
bool make_file_into_place(const std::filesystem::path& target, const file_maker& make, std::string& error);

// Makes the folder `out` the report writes into, if missing, and refuses it when it is the folder
// of `log`: this program never writes beside the log. False with the reason in `error`, which
// names what would have been written (`what`: "plots " or nothing).
bool prepare_output_folder(
    const std::filesystem::path& out, const std::filesystem::path& log, const char* what, std::string& error);

} // namespace report
