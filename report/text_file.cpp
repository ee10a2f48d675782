// Reading a small text file whole, writing a file whole into place; see text_file.h.
#include "text_file.h"

#include "platform/new_file.h"
#include "platform/read_only_file.h"

#include <cstdint>
#include <random>

namespace report {

bool read_small_file(const std::filesystem::path& path, std::size_t most_bytes, std::string& text, std::string& reason)
{
    read_only_file file;
    if (!file.open(path, reason))
        return false;
    const std::int64_t size = file.current_size();
    if (size > static_cast<std::int64_t>(most_bytes)) {
        reason = "it holds more than " + std::to_string(most_bytes) + " bytes: not a file of this kind";
        return false;
    }
    text.assign(static_cast<std::size_t>(size), '\0');
    text.resize(file.read_at(0, text.data(), text.size()));
    return true;
}

bool read_text_file(const std::filesystem::path& path, std::size_t most_bytes, std::string& text, std::string& error)
{
    std::string reason;
    if (read_small_file(path, most_bytes, text, reason))
        return true;
    error = "cannot read " + path.string() + ": " + reason;
    return false;
}

bool write_file_into_place(const std::filesystem::path& target, const std::string& bytes, std::string& error)
{
    return write_file_into_place(
        target, [&bytes](const file_bytes_sink& put) { return put(bytes); }, error);
}

bool write_file_into_place(const std::filesystem::path& target,
    const std::function<bool(const file_bytes_sink& put)>& make, std::string& error)
{
    return make_file_into_place(
        target,
        [&make](const std::filesystem::path& temporary, bool& existed, std::string& reason) {
            new_file file;
            // A maker that stops or throws leaves `file` unfinished, and it removes itself.
            return file.create(temporary, existed, reason)
                && make([&](std::string_view bytes) { return file.write(bytes.data(), bytes.size(), reason); })
                && file.finish(reason);
        },
        error);
}

bool make_file_into_place(const std::filesystem::path& target, const file_maker& make, std::string& error)
{
    // One sequence of names per thread: the export writes several files at once.
    thread_local std::mt19937_64 names{std::random_device{}()};
    for (int attempt = 0; attempt < 8; ++attempt) {
        char suffix[17];
        const std::uint64_t value = names();
        for (int i = 0; i < 16; ++i)
            suffix[i] = "0123456789abcdef"[(value >> (i * 4)) & 15];
        suffix[16] = '\0';
        const std::filesystem::path temporary
            = target.parent_path() / ("." + target.filename().string() + "." + suffix + ".partial");
        bool existed = false;
        std::string reason;
        if (!make(temporary, existed, reason)) {
            if (existed)
                continue;
            error = "cannot write " + temporary.string() + ": " + reason;
            return false;
        }
        if (!replace_file(temporary, target, reason)) {
            std::error_code ignored;
            std::filesystem::remove(temporary, ignored);
            error = "cannot put " + target.string() + " in place: " + reason;
            return false;
        }
        return true;
    }
    error = "cannot write beside " + target.string() + ": every temporary name tried was taken";
    return false;
}

bool prepare_output_folder(
    const std::filesystem::path& out, const std::filesystem::path& log, const char* what, std::string& error)
{
    std::error_code folder_error;
    std::filesystem::create_directories(out, folder_error);
    if (!std::filesystem::is_directory(out)) {
        error = "cannot make the folder " + out.string()
            + (folder_error ? ": " + folder_error.message() : std::string(": something else is in its place"));
        return false;
    }
    std::filesystem::path log_folder = log.parent_path();
    if (log_folder.empty())
        log_folder = ".";
    std::error_code same_error;
    if (std::filesystem::equivalent(out, log_folder, same_error)) {
        error = std::string("will not write ") + what + "into the log's own folder " + log_folder.string()
            + "; choose another with --out";
        return false;
    }
    return true;
}

} // namespace report
