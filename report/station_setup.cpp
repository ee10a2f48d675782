// The station's setup shared by every command; see station_setup.h.
#include "station_setup.h"

#include <algorithm>

namespace report {

// The fallback name is used whenever the description's code is empty, which includes having no
// station file at all.
std::string station_setup::code() const
{
    return station.code.empty() ? std::string("riometer") : station.code;
}

// A --calibration path wins for every unit, over both the unit's own table and the station's. With
// a null unit the empty serial is looked up.
std::optional<std::filesystem::path> station_setup::calibration_of(const unit_identity* unit) const
{
    if (calibration_given)
        return calibration_given;
    return station.calibration_for(unit != nullptr ? unit->serial : std::string());
}

// Only asks whether some table is named. It can be true when none of the named files can be read,
// since reading is left to table().
bool station_setup::any_calibration() const
{
    return calibration_given || station.calibration || !station.unit_calibrations.empty();
}

// Caches by the path exactly as given, so two spellings of one file load it twice. A failed load
// caches nothing, so a later call tries the file again. The returned pointer stays valid because a
// std::map never moves its elements on insertion.
const calibration* station_setup::table(const std::filesystem::path& path, std::string& error)
{
    auto known = tables_.find(path);
    if (known == tables_.end()) {
        std::optional<calibration> loaded = calibration::load(path, error);
        if (!loaded)
            return nullptr;
        known = tables_.emplace(path, std::move(*loaded)).first;
    }
    return &known->second;
}

// Stops at the first table that cannot be read, leaving the earlier ones cached. The --calibration
// table is not among them; read_station_setup reads that one as soon as it is given.
bool station_setup::read_every_table(std::string& error)
{
    if (station.calibration && table(*station.calibration, error) == nullptr)
        return false;
    for (const auto& [serial, path] : station.unit_calibrations)
        if (table(path, error) == nullptr)
            return false;
    return true;
}

// Powers are cached under each table's address, so one vector is built per table and shared by
// later stretches. This relies on each table staying at its address while this setup lives. A part
// with no table gets a null entry in its place, so `by_part` lines up with the stretch's parts.
record_powers station_setup::powers_of(const recording_units& stretch)
{
    std::vector<const std::vector<double>*> by_part;
    for (std::size_t part = 0; part < stretch.parts(); ++part) {
        const calibration* const table = stretch.table(part);
        if (table == nullptr) {
            by_part.push_back(nullptr);
            continue;
        }
        auto found = powers_.find(table);
        if (found == powers_.end())
            found = powers_.emplace(table, table->power_of_every_value()).first;
        by_part.push_back(&found->second);
    }
    return record_powers(stretch, std::move(by_part));
}

// The steps run in order: station file, longitude, days, centred, calibration, unit history. The
// first failure returns, and the later members of `setup` keep whatever they held. Status 1 is for
// a file, 2 for the command line.
setup_result read_station_setup(
    const command_line& line, const std::filesystem::path& log, station_setup& setup, std::vector<std::string>& notes)
{
    const auto option = [&line](const char* name) { return option_value(line, name); };
    std::string error;
    std::optional<std::filesystem::path> station_path;
    if (const std::optional<std::string> given = option("--station"))
        station_path = *given;
    std::optional<station_description> station = station_of_log(log, station_path, error, notes);
    if (!station)
        return {1, error};
    setup.station = std::move(*station);

    // The file's longitude is the default. A --longitude that does not parse is a command-line
    // error even when the file held a good one.
    setup.longitude = setup.station.longitude;
    if (const std::optional<std::string> text = option("--longitude")) {
        setup.longitude = parse_decimal(*text, -180.0, 180.0);
        if (!setup.longitude)
            return {2, "--longitude wants degrees east from -180 to 180 (west negative), not '" + *text + "'"};
    }
    int days = default_qdc_days;
    if (const std::optional<std::string> text = option("--days")) {
        const std::optional<std::int64_t> count = parse_integer(*text, fewest_qdc_days, most_qdc_days);
        if (!count)
            return {2,
                "--days wants a number of days from " + std::to_string(fewest_qdc_days) + " to "
                    + std::to_string(most_qdc_days) + ", not '" + *text + "'"};
        // The range is checked first, so a bad number is reported before a missing longitude.
        if (!setup.longitude)
            return {
                2, "--days is for the quiet-day curve, which needs the longitude (--longitude or the station file)"};
        days = static_cast<int>(*count);
    }
    // Only the switch's presence counts.
    const bool centred = line.switches.count("--centred") != 0;
    if (centred && !setup.longitude)
        return {2, "--centred is for the quiet-day curve, which needs the longitude (--longitude or the station file)"};
    // Without --days the window keeps default_qdc_days, with --centred still applied.
    setup.window = window_of(days, centred);
    if (const std::optional<std::string> given = option("--calibration")) {
        // Read at once, so a wrong table is said before any work.
        setup.calibration_given = std::filesystem::path(*given);
        if (setup.table(*setup.calibration_given, error) == nullptr)
            return {1, error};
    }

    // Read after every option has been checked, so a wrong command line is reported before the
    // history is opened.
    std::optional<unit_history> units = unit_history::of_log(log, notes, error);
    if (!units)
        return {1, error};
    setup.units = std::move(*units);
    return {};
}

std::optional<int> read_setup(
    const command_context& here, const command_line& line, const std::filesystem::path& log, station_setup& setup)
{
    std::vector<std::string> notes;
    const setup_result result = read_station_setup(line, log, setup, notes);
    // Status 2 becomes a usage error and any other non-zero status a failure. Notes are said only
    // after success, so a failed setup reports its one message alone.
    if (result.status == 2)
        return here.usage_error(result.message);
    if (result.status != 0)
        return here.failure(result.message);
    for (const std::string& note : notes)
        here.note(note);
    // Nothing tells the caller to go on with the command.
    return std::nullopt;
}

} // namespace report
