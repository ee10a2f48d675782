// Reading a small text file whole, writing a file whole into place; see text_file.h.
#include "text_file.h"

#include "platform/new_file.h"
#include "platform/read_only_file.h"

#include <algorithm>
#include <cstdint>
#include <random>

namespace report {

// Reads files whole with a size bound, or only their two ends, through the platform's read-only
// file. It makes text fit to show: ill-formed UTF-8 is replaced, and a quoted piece has its bytes
// escaped. Bad lines are all counted while only the first five are kept. Writing runs through
// make_file_into_place: a maker fills a fresh temporary beside the target, and replace_file then
// renames it over the target. The string overload of write_file_into_place feeds the streaming
// one, which feeds make_file_into_place a new_file maker; prepare_output_folder refuses the log's
// own folder.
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
    // The text keeps only as many bytes as read_at reports, so a read that comes up short leaves
    // no trailing zero bytes.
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

bool read_file_ends(
    const std::filesystem::path& path, std::string& head, std::string& tail, std::int64_t& size, std::string& reason)
{
    read_only_file file;
    if (!file.open(path, reason))
        return false;
    size = file.current_size();
    head.resize(file.read_at(0, head.data(), head.size()));
    // With size 100 and a 64-byte tail the read starts at 36; with size 10 it starts at 0 and
    // takes all 10, so in a short file head and tail overlap.
    const std::int64_t tail_from = std::max<std::int64_t>(0, size - static_cast<std::int64_t>(tail.size()));
    tail.resize(file.read_at(tail_from, tail.data(), static_cast<std::size_t>(size - tail_from)));
    return true;
}

std::string valid_utf8(std::string_view text, bool& replaced)
{
    static constexpr std::string_view replacement = "\xef\xbf\xbd"; // U+FFFD
    std::string valid;
    valid.reserve(text.size());
    const auto byte = [&text](std::size_t at) { return static_cast<unsigned char>(text[at]); };
    std::size_t at = 0;
    while (at < text.size()) {
        const unsigned char lead = byte(at);
        if (lead < 0x80) {
            valid += static_cast<char>(lead);
            ++at;
            continue;
        }
        // The length a lead byte begins and the range its second byte must lie in, which refuses
        // overlong forms (E0, F0), surrogates (ED) and code points past U+10FFFF (F4).
        std::size_t length = 0;
        unsigned char low = 0x80, high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF)
            length = 2;
        else if (lead >= 0xE0 && lead <= 0xEF)
            length = 3;
        else if (lead >= 0xF0 && lead <= 0xF4)
            length = 4;
        if (lead == 0xE0)
            low = 0xA0;
        else if (lead == 0xED)
            high = 0x9F;
        else if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F;
        // As much of the sequence as is well formed; short of its length, that much is one U+FFFD.
        std::size_t taken = 1;
        // A lead byte of no valid length (80 to C1, F5 to FF) keeps length 0 and takes one byte;
        // "E2 82" at the very end stops at taken 2, not whole, and both bytes become one U+FFFD.
        while (length > 0 && taken < length && at + taken < text.size()) {
            const unsigned char next = byte(at + taken);
            if (next < (taken == 1 ? low : 0x80) || next > (taken == 1 ? high : 0xBF))
                break;
            ++taken;
        }
        const bool whole = length > 0 && taken == length;
        // U+FFFE and U+FFFF are UTF-8 but no characters of XML.
        const bool non_character = whole && lead == 0xEF && byte(at + 1) == 0xBF && byte(at + 2) >= 0xBE;
        if (whole && !non_character) {
            valid.append(text.substr(at, length));
        } else {
            valid += replacement;
            replaced = true;
        }
        // Only the bytes taken are skipped, so a byte that broke the sequence is looked at again
        // as a lead of its own.
        at += taken;
    }
    return valid;
}

std::string quoted_piece(std::string_view text, std::size_t most)
{
    std::string shown;
    for (const char c : text.substr(0, most)) {
        const auto value = static_cast<unsigned char>(c);
        // The backslash is escaped too, so every \x in a message stands for an escaped byte.
        if (value >= 0x20 && value < 0x7F && c != '\\') {
            shown += c;
        } else {
            static constexpr char hex[] = "0123456789abcdef";
            shown += c == '\\' ? std::string("\\\\") : std::string{'\\', 'x', hex[value >> 4], hex[value & 15]};
        }
    }
    if (text.size() > most)
        shown += "...";
    return shown;
}

void line_notes::add(std::int64_t line_number, std::string_view reason)
{
    ++count_;
    // The count goes on past the kept notes so that say and say_first can give the total.
    if (kept_.size() < kept_at_most)
        kept_.push_back("line " + std::to_string(line_number) + ": " + std::string(reason));
}

void line_notes::say(const std::string& file, const std::string& ending, const std::string& in_all,
    std::vector<std::string>& notes) const
{
    for (const std::string& note : kept_)
        notes.push_back(file + ": " + note + ending);
    if (count_ > static_cast<std::int64_t>(kept_.size()))
        notes.push_back(file + ": " + std::to_string(count_) + " lines " + in_all + " in all");
}

void line_notes::say_first(const std::string& file, std::vector<std::string>& notes) const
{
    if (kept_.empty())
        return;
    std::string note = file + ": " + kept_.front();
    // With count 3 this appends " (and 2 more lines)"; with count 2, " (and 1 more line)".
    if (count_ > 1)
        note += " (and " + std::to_string(count_ - 1) + " more line" + (count_ > 2 ? "s" : "") + ")";
    notes.push_back(std::move(note));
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
    // Only a failure where something already sat at the name is retried with a new one; any other
    // failure ends the call at once.
    for (int attempt = 0; attempt < 8; ++attempt) {
        char suffix[17];
        const std::uint64_t value = names();
        // Sixteen hex digits from the 64-bit value, lowest four bits first.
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
            // The error of the removal is ignored: the message reports the failed rename.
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
    // The creation's error is only kept for the message; success is judged by is_directory, so a
    // folder that already exists passes.
    std::filesystem::create_directories(out, folder_error);
    std::error_code kind_error;
    if (!std::filesystem::is_directory(out, kind_error)) {
        error = "cannot make the folder " + out.string()
            + (folder_error ? ": " + folder_error.message() : std::string(": something else is in its place"));
        return false;
    }
    std::filesystem::path log_folder = log.parent_path();
    // A log given as a bare file name lies in the current folder.
    if (log_folder.empty())
        log_folder = ".";
    std::error_code same_error;
    // An error while comparing the two leaves the result false and the folder accepted; `what` is
    // joined straight to "into", so it carries its own trailing space.
    if (std::filesystem::equivalent(out, log_folder, same_error)) {
        error = std::string("will not write ") + what + "into the log's own folder " + log_folder.string()
            + "; choose another with --out";
        return false;
    }
    return true;
}

} // namespace report
