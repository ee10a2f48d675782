// Which units recorded a stretch's records; see recording_units.h.
#include "recording_units.h"

#include "civil_time.h"
#include "quiet_day_curve.h"
#include "station_setup.h"

#include <algorithm>

namespace report {

namespace {

// Whether the log holds a record dated in [from, end): read from near `from` up to the first one,
// on this thread (the reading is a chunk or two: a thread reading ahead would cost more).
bool holds_record_in(const log_file& log, std::int64_t from, std::int64_t end)
{
    rejected_lines counted_elsewhere;
    bool found = false;
    // The scan's own count of rejected lines is kept here and thrown away, so this probe adds
    // nothing to any reported count.
    scan_stretch_batches(
        log, from, end, counted_elsewhere,
        [&](const record_batch& batch) {
            // A batch may hold records outside [from, end), since reading starts near `from`; only
            // a record inside the range counts.
            for (std::size_t i = 0; i < batch.size && !found; ++i)
                found = batch.records[i].time >= from && batch.records[i].time < end;
            // Returning false once a record is found ends the read after this batch.
            return !found;
        },
        [] {}, false);
    return found;
}

} // namespace

std::optional<recording_units> recording_units::with_tables(
    station_setup& setup, std::int64_t from, std::int64_t end, std::string& error)
{
    // Each part starts with no table and no file; a part whose unit has no calibration stays that
    // way and is reported later by calibrated() or missing_table() only if it has records.
    recording_units units = without_tables(setup, from, end);
    for (std::size_t part = 0; part < units.parts(); ++part) {
        units.table_files_[part] = setup.calibration_of(units.spans_[part].unit);
        if (!units.table_files_[part])
            continue;
        // A file that is named but fails to load fails the whole stretch, with `error` set by the
        // setup.
        units.tables_[part] = setup.table(*units.table_files_[part], error);
        if (units.tables_[part] == nullptr)
            return std::nullopt;
    }
    return units;
}

std::optional<std::vector<recording_units>> recording_units::of_window(
    station_setup& setup, std::int64_t day, std::string& error)
{
    std::vector<recording_units> days;
    // Reaches back at least farthest_reach_days, so a curve can take days before its window
    // without reading again: with before = 14 and after = 0 this gives day - 30 to day, 31
    // entries.
    const std::int64_t first = day - std::max(setup.window.before, farthest_reach_days);
    for (std::int64_t each = first; each <= day + setup.window.after; ++each) {
        std::optional<recording_units> units = with_tables(setup, day_start(each), day_start(each + 1), error);
        if (!units)
            return std::nullopt;
        days.push_back(std::move(*units));
    }
    return days;
}

recording_units recording_units::without_tables(const station_setup& setup, std::int64_t from, std::int64_t end)
{
    recording_units units;
    // Without a unit history the stretch is one part with no unit (nullptr).
    units.spans_
        = setup.units.empty() ? std::vector<unit_span>{unit_span{from, end, nullptr}} : setup.units.spans(from, end);
    // tables_, table_files_ and records_ run parallel to spans_, one entry per part; records_
    // stays zero until count() or find_recording_parts() fills it.
    units.tables_.assign(units.spans_.size(), nullptr);
    units.table_files_.assign(units.spans_.size(), std::nullopt);
    units.records_.assign(units.spans_.size(), 0);
    return units;
}

std::size_t recording_units::part_of(std::int64_t time) const
{
    if (spans_.size() == 1)
        return 0;
    // The first span ending after `time`: with ends 100 and 200, time 150 gives part 1, and time
    // 200 or later gives 2, clamped to the last part; a time before the first span gives part 0.
    const auto after = std::upper_bound(
        spans_.begin(), spans_.end(), time, [](std::int64_t at, const unit_span& span) { return at < span.end; });
    return std::min(static_cast<std::size_t>(after - spans_.begin()), spans_.size() - 1);
}

void recording_units::count(std::span<const timed_value> records, std::int64_t base)
{
    // In time order, each part holds the records up to the first at or after its end: a search per
    // part rather than a step per record (a day is counted for every day of a curve's window).
    auto from = records.begin();
    for (std::size_t part = 0; part < spans_.size(); ++part) {
        // Records' seconds are offsets from `base`, while span ends are absolute, so ends are
        // shifted by `base`; the records must be in time order, and the last part takes all the
        // rest.
        const auto to = part + 1 == spans_.size()
            ? records.end()
            : std::lower_bound(from, records.end(), spans_[part].end - base,
                [](const timed_value& each, std::int64_t end) { return each.second < end; });
        // Adds to the part's count, so repeated calls add up across calls.
        records_[part] += static_cast<std::size_t>(to - from);
        from = to;
    }
}

void recording_units::find_recording_parts(const log_file& log)
{
    // Neighbouring parts of one unit (the logger restarted on it) are looked at as one.
    struct group {
        std::size_t first;
        std::size_t last;
    };
    std::vector<group> groups;
    for (std::size_t part = 0; part < spans_.size(); ++part) {
        if (!groups.empty() && same_unit(spans_[groups.back().last].unit, spans_[part].unit))
            groups.back().last = part;
        else
            groups.push_back({part, part});
    }
    bool any = false;
    if (groups.size() >= 2) {
        for (const group& each : groups) {
            // One read of the log per group, and only when there are two or more groups to choose
            // between; a found record marks every part of the group with 1, a presence rather than
            // a count.
            if (!holds_record_in(log, spans_[each.first].from, spans_[each.last].end))
                continue;
            any = true;
            for (std::size_t part = each.first; part <= each.last; ++part)
                records_[part] = 1;
        }
    }
    // One unit, or records found only far out of time order: every part counts.
    if (!any)
        records_.assign(spans_.size(), 1);
}

std::size_t recording_units::main_part() const
{
    // Most records wins, ties go to the longer span, and further ties to the earlier part.
    const auto length = [this](std::size_t part) { return spans_[part].end - spans_[part].from; };
    std::size_t main = 0;
    for (std::size_t part = 1; part < records_.size(); ++part)
        if (records_[part] > records_[main] || (records_[part] == records_[main] && length(part) > length(main)))
            main = part;
    return main;
}

std::size_t recording_units::main_part_of(
    std::span<const timed_value> records, std::int64_t base, std::int64_t from, std::int64_t end) const
{
    if (spans_.size() == 1)
        return 0;
    const auto first_at = [&records](std::int64_t second) {
        return std::lower_bound(records.begin(), records.end(), second,
            [](const timed_value& each, std::int64_t at) { return each.second < at; });
    };
    std::size_t best = 0;
    // Starting below zero lets a part with no records in [from, end) still be chosen when it is
    // the only overlapping one; with no overlapping part at all, part 0 is returned.
    std::ptrdiff_t most = -1;
    for (std::size_t part = 0; part < spans_.size(); ++part) {
        const std::int64_t low = std::max(from, spans_[part].from - base);
        const std::int64_t high = std::min(end, spans_[part].end - base);
        // Parts that have no records at all, or that do not overlap [from, end) once shifted by
        // `base`, are skipped.
        if (low >= high || records_[part] == 0)
            continue;
        const std::ptrdiff_t count = first_at(high) - first_at(low);
        // A strict comparison, so the earlier part keeps a tie.
        if (count > most) {
            most = count;
            best = part;
        }
    }
    return best;
}

bool recording_units::calibrated() const
{
    // A part without records needs no table.
    for (std::size_t part = 0; part < spans_.size(); ++part)
        if (records_[part] > 0 && tables_[part] == nullptr)
            return false;
    return true;
}

std::string recording_units::missing_table(const std::string& stretch) const
{
    for (std::size_t part = 0; part < spans_.size(); ++part) {
        // Checks for a table file rather than a loaded table: a file that failed to load has
        // already failed with_tables().
        if (records_[part] == 0 || table_files_[part])
            continue;
        const unit_identity* unit = spans_[part].unit;
        if (unit == nullptr)
            return "no calibration table for the records of " + stretch
                + " before the unit history's first line: give calibration in the station file, or --calibration";
        return "no calibration table for unit " + unit->serial + ", which recorded part of " + stretch
            + ": give calibration or calibration." + unit->serial + " in the station file, or --calibration";
    }
    // Empty when every part with records has a table file.
    return std::string();
}

std::string recording_units::serial_text() const
{
    std::string serial;
    for (std::size_t part = 0; part < spans_.size(); ++part) {
        const unit_identity* unit = spans_[part].unit;
        // Parts with no records or no unit are passed over, so the text is empty when no such part
        // remains.
        if (records_[part] == 0 || unit == nullptr)
            continue;
        if (serial.empty())
            serial = unit->serial;
        else if (serial != unit->serial)
            return "mixed";
    }
    return serial;
}

bool recording_units::simulated() const
{
    for (std::size_t part = 0; part < spans_.size(); ++part)
        if (records_[part] > 0 && spans_[part].unit != nullptr && spans_[part].unit->simulated())
            return true;
    return false;
}

std::vector<std::filesystem::path> recording_units::sources() const
{
    std::vector<std::filesystem::path> found;
    // The distinct table files of parts with records, in part order.
    for (std::size_t part = 0; part < spans_.size(); ++part)
        if (records_[part] > 0 && table_files_[part]
            && std::find(found.begin(), found.end(), *table_files_[part]) == found.end())
            found.push_back(*table_files_[part]);
    return found;
}

record_powers::record_powers(const recording_units& units, std::vector<const std::vector<double>*> by_part)
    : by_part_(std::move(by_part))
{
    // The span ends are kept in part order, matching by_part_, so a record's time can be matched
    // to its part's powers.
    for (std::size_t part = 0; part < units.parts(); ++part)
        part_ends_.push_back(units.span(part).end);
}

} // namespace report
