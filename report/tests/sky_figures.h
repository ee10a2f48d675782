// Measuring the quiet-day curve and the absorption of a synthetic station against its truth, as
// both report/tools/qdc_figures and the sky tests do: the station written to a folder as a
// station leaves it (the log, the unit history, station.txt naming each unit's table), the truth
// of each 10-second interval, and one day's figures from `qdc` and `absorption` run on it.
#pragma once

#include "synthetic_log.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace report_test {

inline constexpr std::int64_t figure_resolution = 10; // seconds: absorption's default intervals

// The truth of one interval, added up from its records.
struct interval_truth {
    double absorption_sum = 0;
    int records = 0;
    std::uint16_t kinds = 0; // interference_kind
    bool clipped = false;
    bool scintillating = false;
};

// A station's folder and the truth of its log.
struct written_station {
    synthetic_sky sky;
    std::filesystem::path log;
    std::vector<interval_truth> truth; // every interval of the log's days
    std::vector<int> records_per_day;
};
written_station write_station(const synthetic_sky& sky, const std::filesystem::path& folder);

// A running account of errors: RMS and worst.
struct tally {
    double squares = 0;
    double worst = 0;
    std::int64_t count = 0;
    void add(double error);
    void add(const tally& other);
    double rms() const;
};

// Of how many, how many hit.
struct share {
    std::int64_t hits = 0;
    std::int64_t all = 0;
    void add(bool hit);
    void add(const share& other);
    double percent() const;
};

// The kinds of interference with their names, in the order the figures list them.
const std::vector<std::pair<std::uint16_t, const char*>>& interference_kinds();

// One day's figures.
struct day_figures {
    std::string failure;         // why qdc or absorption failed; empty when both ran
    std::string method;          // qdc's line saying how the curve was made
    tally qdc;                   // the curve's bins against the quiet sky as the receiver gave it that day
    tally absorption;            // intervals flagged 0 against the truth
    tally peaks;                 // the interval at each event's peak (of 30 minutes or more), when flagged 0
    double false_absorption = 0; // the worst mean error over 10 minutes of quiet intervals flagged 0, signed
    share clipped;               // intervals holding a clipped record, flagged c (or left out)
    std::map<std::uint16_t, share> interference; // by kind: flagged i (or left out)
    share quiet_flagged;                         // clean quiet intervals with any flag
    std::int64_t listed = 0;                     // intervals absorption listed
};

// Runs riometer-report with these arguments; its status, standard output and standard error.
using report_runner = std::function<int(const std::vector<std::string>& arguments, std::string& out, std::string& err)>;
// riometer-report of this build, in process.
report_runner this_report();

// Day `day` (counted from the log's first) with a curve from `window_days` days (centred or
// before the day). `debug` prints each interference interval left unflagged, each quiet one
// flagged and each flagged 0 whose absorption is 0.3 dB off or more.
day_figures measure_day(const written_station& station, int day, int window_days, bool centred,
    const report_runner& run, bool debug = false);

} // namespace report_test
