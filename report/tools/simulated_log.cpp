// Writes a log as the logger would on the simulated unit, for pictures and trials of
// riometer-report: a record every 1.1 s from 00:00 UTC of a day on, for a number of days, each
// value the simulated unit's first sample of a block (simulator/riometer_signal.cpp) taken at the
// record's time. The signal model's clock runs with the time stamps here (a real unit's sky does
// not wait for the logger's pauses), so its sky repeats every sidereal day of the log.
//   simulated_log FIRST_DAY DAYS LOG      e.g. simulated_log 2025-03-01 15 riometer_HLV.out
//   simulated_log --identity              the simulated unit's seven identity texts, tab-separated,
//                                         as a line of the unit history holds them after its time
#include "civil_time.h"
#include "riometer_signal.h"
#include "unit_identity.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

namespace {

// The info codes of the identity texts in the order the logger shows them and writes them into
// the unit history: model, serial number, calibration date, USB version, hardware version, driver
// version, description.
constexpr std::array<std::uint32_t, 7> unit_history_order = {3, 4, 5, 1, 2, 0, 6};

void print_identity()
{
    std::string line;
    for (const std::uint32_t code : unit_history_order)
        line += (line.empty() ? "" : "\t") + std::string(simulator::identity_texts[code]);
    std::printf("%s\n", line.c_str());
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && std::string(argv[1]) == "--identity") {
        print_identity();
        return 0;
    }
    const std::optional<std::int64_t> first_day = argc == 4 ? report::parse_day(argv[1]) : std::nullopt;
    const long days = argc == 4 ? std::strtol(argv[2], nullptr, 10) : 0;
    if (!first_day || days < 1 || days > 400) {
        std::fprintf(stderr,
            "usage: simulated_log FIRST_DAY DAYS LOG  (FIRST_DAY as YYYY-MM-DD, 1 to 400 days)\n"
            "       simulated_log --identity\n");
        return 2;
    }
    std::ofstream log(argv[3], std::ios::binary | std::ios::trunc);
    constexpr std::uint64_t seed = 0x52494F4D45544552ULL; // the simulated unit's own
    const std::int64_t start = report::day_start(*first_day);
    const std::int64_t end = start + days * report::seconds_per_day;
    std::string block;
    for (std::uint64_t n = 0;; ++n) {
        const double seconds = static_cast<double>(n) * 1.1;
        const std::int64_t time = start + static_cast<std::int64_t>(n * 11 / 10);
        if (time >= end)
            break;
        std::array<std::int16_t, 1> sample{};
        simulator::generate_block(seed, n, seconds, 1.0, sample);
        block += std::to_string(time) + " " + std::to_string(sample[0]) + "\r\n";
        if (block.size() > (1u << 20)) {
            log << block;
            block.clear();
        }
    }
    log << block;
    log.close();
    if (!log) {
        std::fprintf(stderr, "simulated_log: cannot write %s\n", argv[3]);
        return 1;
    }
    return 0;
}
