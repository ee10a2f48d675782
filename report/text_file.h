// A small text file read whole (the station file, the unit history), through the read-only file
// of the platform layer, so that a FIFO or a device in its place is refused, never waited on.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace report {

// Reads the file at `path` into `text`; false, and the reason naming the file in `error`, when it
// cannot be opened, is not a regular file or holds more than `most_bytes`.
bool read_text_file(const std::filesystem::path& path, std::size_t most_bytes, std::string& text, std::string& error);

} // namespace report
