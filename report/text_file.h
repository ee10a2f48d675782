// A small text file read whole (the station file, the unit history, a calibration table, the plots'
// manifest), through the read-only file of the platform layer, so that a FIFO or a device in its
// place is refused, never waited on, and its size bounded; and a file the report writes (a plot,
// the index, an export) put whole into place. Every file the report reads but the log comes in
// here.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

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
