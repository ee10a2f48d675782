// What every command shares; see command.h.
#include "commands/command.h"

#include "civil_time.h"

namespace report {

std::filesystem::path log_path_of(const command_line& line)
{
    // Only the first operand is read here; with none, the snapshot's path stands in.
    return line.operands.empty() ? default_snapshot_path() : std::filesystem::path(line.operands.front());
}

std::optional<log_file> open_log(const command_context& here, const std::filesystem::path& path, record& newest)
{
    std::string error;
    // The failure's status is dropped, so the caller learns of it only from the empty result.
    std::optional<log_file> log = open_log_with_records(path, newest, error, here.now);
    if (!log)
        here.failure(error);
    return log;
}

std::optional<std::int64_t> day_option(
    const command_line& line, const std::string& name, const command_context& here, int& status)
{
    const auto found = line.options.find(name);
    if (found == line.options.end())
        return std::nullopt;
    const std::optional<std::int64_t> day = parse_day(found->second);
    // A missing option and a wrong one both give nothing, so callers look at `status` to tell them
    // apart; only the wrong one sets it.
    if (!day)
        status = here.usage_error(name + " wants a day as YYYY-MM-DD, not '" + found->second + "'");
    return day;
}

} // namespace report
