// What every command knows of the station behind a log, read once in the same way for all: the
// station file (--station, else station.txt beside the log), the unit history beside the log, and
// the sky's options, which win over the station file: --longitude, --days, --centred and
// --calibration. Also the calibration table a unit's records take, each table loaded once (which
// units recorded a stretch is recording_units.h's).
#pragma once

#include "calibration.h"
#include "command_context.h"
#include "command_line.h"
#include "quiet_day_curve.h"
#include "recording_units.h"
#include "station_file.h"
#include "unit_history.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace report {

// The options read here, for the lists of options a command knows.
inline const std::vector<std::string> station_options = {"--station", "--longitude", "--days", "--calibration"};
inline const std::vector<std::string> station_switches = {"--centred"};

class station_setup {
public:
    station_description station;
    unit_history units;
    std::optional<double> longitude; // --longitude, else the station file's
    qdc_window window = window_of(default_qdc_days, false);
    std::optional<std::filesystem::path> calibration_given; // --calibration: the table of every unit

    // The station's code, or "riometer" without one (it names files).
    std::string code() const;
    // The file of the calibration table a unit's records take, or nothing.
    std::optional<std::filesystem::path> calibration_of(const unit_identity* unit) const;
    // Some table is known for some unit (so a command can offer calibrated output).
    bool any_calibration() const;

    // The table in a file, loaded the first time it is asked for; nullptr, and the reason, when
    // it cannot be read.
    const calibration* table(const std::filesystem::path& path, std::string& error);

    // Reads every table the station file names (its `calibration` and each unit's), as a command
    // that uses them would; false, and the first one's reason, when one cannot be read or is wrong.
    bool read_every_table(std::string& error);

    // Each record's power through its own unit's table, for the units of a stretch (with their
    // tables); each table's power of every raw value is made the first time it is asked for.
    record_powers powers_of(const recording_units& stretch);

private:
    std::map<std::filesystem::path, calibration> tables_;
    std::map<const calibration*, std::vector<double>> powers_;
};

// How reading the setup went: 0 done, 1 a file could not be read, 2 a wrong command line.
struct setup_result {
    int status = 0;
    std::string message;
};

// Reads the setup of the log at `log` from the command line's options. Lines of the unit history
// that were left out are added to `notes`.
setup_result read_station_setup(
    const command_line& line, const std::filesystem::path& log, station_setup& setup, std::vector<std::string>& notes);

// The same for a command: the status to end it with when the setup cannot be read, said in one
// line, else nothing. Lines of the unit history that were left out are noted on standard error.
std::optional<int> read_setup(
    const command_context& here, const command_line& line, const std::filesystem::path& log, station_setup& setup);

} // namespace report
