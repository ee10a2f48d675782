// Reading which unit recorded when; see unit_history.h.
#include "unit_history.h"

#include "command_line.h"
#include "text_file.h"

#include <algorithm>
#include <array>
#include <utility>

namespace report {

unit_history unit_history::parse(std::string_view text, line_notes& left_out, line_notes& not_utf8)
{
    unit_history history;
    std::int64_t number = 0;
    while (!text.empty()) {
        ++number;
        const std::size_t end = text.find('\n');
        if (end == std::string_view::npos)
            break; // still being written
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        const auto wrong = [&](const char* reason) { left_out.add(number, reason); };
        const std::size_t space = line.find(' ');
        const std::optional<std::int64_t> time
            = space == std::string_view::npos ? std::nullopt : parse_integer(line.substr(0, space), 0, 999999999999999);
        if (!time) {
            wrong("not a time stamp, one space and the unit's seven texts");
            continue;
        }
        std::array<std::string, 7> texts;
        std::string_view rest = line.substr(space + 1);
        std::size_t count = 0;
        bool control = false;
        bool replaced = false;
        for (;; ++count) {
            const std::size_t tab = rest.find('\t');
            const std::string_view field = rest.substr(0, tab);
            control = control
                || std::any_of(field.begin(), field.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
            if (count < texts.size())
                texts[count] = valid_utf8(field, replaced);
            if (tab == std::string_view::npos)
                break;
            rest.remove_prefix(tab + 1);
        }
        if (count + 1 != texts.size()) {
            wrong("not seven tab-separated texts after the time stamp");
            continue;
        }
        if (control) {
            wrong("a control character in the unit's texts");
            continue;
        }
        if (replaced)
            not_utf8.add(number, "text that is not UTF-8, shown with U+FFFD in its place");
        history.periods_.push_back(unit_period{*time,
            unit_identity{std::move(texts[0]), std::move(texts[1]), std::move(texts[2]), std::move(texts[3]),
                std::move(texts[4]), std::move(texts[5]), std::move(texts[6])}});
    }
    // In time order; of lines with the same time stamp the later one stands.
    std::stable_sort(history.periods_.begin(), history.periods_.end(),
        [](const unit_period& a, const unit_period& b) { return a.from < b.from; });
    return history;
}

std::optional<unit_history> unit_history::of_log(
    const std::filesystem::path& log, std::vector<std::string>& notes, std::string& error)
{
    const std::filesystem::path path = log.parent_path() / unit_history_file_name;
    std::error_code ignored;
    if (!std::filesystem::exists(std::filesystem::symlink_status(path, ignored)))
        return unit_history{};
    std::string text;
    if (!read_text_file(path, 16 * 1024 * 1024, text, error))
        return std::nullopt;
    line_notes left_out;
    line_notes not_utf8;
    unit_history history = parse(text, left_out, not_utf8);
    left_out.say(path.string(), "; left out", "left out", notes);
    not_utf8.say_first(path.string(), notes);
    return history;
}

const unit_identity* unit_history::unit_at(std::int64_t time) const
{
    const auto after = std::upper_bound(periods_.begin(), periods_.end(), time,
        [](std::int64_t moment, const unit_period& period) { return moment < period.from; });
    return after == periods_.begin() ? nullptr : &std::prev(after)->unit;
}

std::vector<unit_span> unit_history::spans(std::int64_t from, std::int64_t end) const
{
    std::vector<unit_span> found;
    std::int64_t at = from;
    while (at < end) {
        const auto after = std::upper_bound(periods_.begin(), periods_.end(), at,
            [](std::int64_t moment, const unit_period& period) { return moment < period.from; });
        const std::int64_t next = after == periods_.end() ? end : std::min(end, after->from);
        found.push_back(unit_span{at, next, after == periods_.begin() ? nullptr : &std::prev(after)->unit});
        at = next;
    }
    return found;
}

} // namespace report
