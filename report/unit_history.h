// Which unit recorded when: the logger writes a line to riometer_HLV.units beside the log each time
// it opens a unit, and that unit recorded from then until the next line. Read only; without the
// file nothing is known of the units and nothing changes.
//
// A line:   1765637000 SIMULATED DAQ\tSIM-00000\t01Jan26\tUSB 2.0 (simulated)\t1\t1.0.0-sim\tSimulated unit\r\n
//           ^ time stamp (seconds since 1970, UTC), one space, then seven texts separated by tabs:
//           model, serial number, calibration date, USB/driver text, hardware version, driver
//           library version, description; CR LF (LF alone too).
// The last line without its line end is still being written and is skipped; any other line that
// does not have this form is left out, counted and the first few named in the notes. Text that is
// not UTF-8 (a serial number in another encoding) is kept with U+FFFD in its place, said once.
#pragma once

#include "text_file.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace report {

struct unit_identity {
    std::string model;
    std::string serial;
    std::string calibration_date;
    std::string usb;
    std::string hardware;
    std::string driver;
    std::string description;

    // The logger's simulated unit, whose data are not the sky's.
    bool simulated() const { return model == "SIMULATED DAQ" || serial.rfind("SIM-", 0) == 0; }
};

// Whether two units are one (the logger restarted on it): the same serial number, both the
// simulated unit or neither; no unit known is the same only as no unit known.
inline bool same_unit(const unit_identity* a, const unit_identity* b)
{
    return a == b || (a != nullptr && b != nullptr && a->serial == b->serial && a->simulated() == b->simulated());
}

// A unit and the time it recorded from.
struct unit_period {
    std::int64_t from = 0;
    unit_identity unit;
};

// A unit's share of a stretch of time.
struct unit_span {
    std::int64_t from = 0; // within the stretch asked for
    std::int64_t end = 0;
    const unit_identity* unit = nullptr;
};

class unit_history {
public:
    // The periods in `text`, in time order; the lines left out in `left_out`, those whose texts
    // were not UTF-8 in `not_utf8`.
    static unit_history parse(std::string_view text, line_notes& left_out, line_notes& not_utf8);

    // The history beside a log (riometer_HLV.units in the log's folder): an empty one when the file
    // is not there; nothing, and the reason, when it is there but cannot be read. What was wrong
    // with its lines is added to `notes`, a few lines however many there were.
    static std::optional<unit_history> of_log(
        const std::filesystem::path& log, std::vector<std::string>& notes, std::string& error);

    bool empty() const { return periods_.empty(); }
    const std::vector<unit_period>& periods() const { return periods_; }

    // The unit that recorded at `time`; nothing before the first line.
    const unit_identity* unit_at(std::int64_t time) const;

    // The units of [from, end) in time order, with their parts of it; a part before the first line
    // has no unit.
    std::vector<unit_span> spans(std::int64_t from, std::int64_t end) const;

private:
    std::vector<unit_period> periods_;
};

inline constexpr std::string_view unit_history_file_name = "riometer_HLV.units";

} // namespace report
