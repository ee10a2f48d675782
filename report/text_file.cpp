// Reading a small text file whole; see text_file.h.
#include "text_file.h"

#include "platform/read_only_file.h"

namespace report {

bool read_text_file(const std::filesystem::path& path, std::size_t most_bytes, std::string& text, std::string& error)
{
    read_only_file file;
    std::string reason;
    if (!file.open(path, reason)) {
        error = "cannot read " + path.string() + ": " + reason;
        return false;
    }
    const std::int64_t size = file.current_size();
    if (size > static_cast<std::int64_t>(most_bytes)) {
        error = path.string() + " holds more than " + std::to_string(most_bytes) + " bytes: not a file of this kind";
        return false;
    }
    text.assign(static_cast<std::size_t>(size), '\0');
    text.resize(file.read_at(0, text.data(), text.size()));
    return true;
}

} // namespace report
