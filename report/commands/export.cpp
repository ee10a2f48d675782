// `riometer-report export`: one self-describing file per UTC day (netCDF-4 or CSV) with the
// station's metadata, for archives and the programs scientists read them with. Here the command
// line and the days it asks for; a day's content in export_day.*, the files in flight in
// export_pipeline.*, the formats in csv_writer.cpp and netcdf_writer.cpp.
#include "commands/command.h"

#include "civil_time.h"
#include "command_line.h"
#include "export_content.h"
#include "export_day.h"
#include "export_pipeline.h"
#include "log_reading.h"
#include "station_setup.h"
#include "text_file.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace report {

namespace {

// The help printed for --help; read_request keeps its ranges and exclusions, run_export its exit
// statuses.
const char* const export_help
    = R"(Usage: riometer-report export [--day DAY | --last N | --from DAY --to DAY] [--out DIR]
                              [--format netcdf|csv] [--force] [--station FILE]
                              [--longitude DEG [--days N] [--centred]] [--calibration FILE] [LOG]

Writes the files of each UTC day for archives: DIR/CODE-YYYYMMDD.nc (netCDF-4, CF-1.8 and
ACDD-1.3 attributes) or DIR/CODE-YYYYMMDD.csv, CODE the station's code ('riometer' without a
station file). Each holds the day's records (time and raw value), and, with a calibration, the
power in dBm; with a longitude too and enough days before, the quiet-day curve and the absorption
in dB with its flags, and then DIR/CODE-YYYYMMDD-10s.nc (or .csv) holds the absorption in each
10-second interval of the day. The station file (station.txt
beside the log, or --station) names the station, where it is and its calibration tables; the
unit history (riometer_HLV.units beside the log) says which unit recorded, and data of the
simulated unit are marked SIMULATED. Prints one line for each file it wrote.

  --day DAY        this day (YYYY-MM-DD), also while it is still in progress
  --last N         the last N days up to the newest record (1 to 3660)
  --from DAY, --to DAY   the days from one to the other (either alone: to or from the log's end)
                   Without any of these: every complete day of the log not yet exported to DIR,
                   for a daily scheduled run. A day still in progress is written only with --day.
  --out DIR        the folder for the files (made if missing); by default the working
                   directory. Never the log's own folder.
  --format F       netcdf (the default where the build has it) or csv
  --force          replace a day's files that exist; without it a day whose CODE-YYYYMMDD file
                   exists is left alone. A day counts as done only when that file is a whole
                   file of this export (a regular file, not a link, complete at both ends);
                   anything else there (a folder, a FIFO, a link, an empty or cut file) is
                   said, the day is not written and the command ends with status 1, unless
                   --force writes the day over it
  --station FILE   the station file (see docs/station-file.md)
  --longitude DEG, --days N, --centred, --calibration FILE   as for 'riometer-report absorption';
                   given here they win over the station file

Exit status: 0 done, 1 the log, the station file or a calibration could not be read, a file
could not be written, or something else stood where a day's file goes, 2 a wrong command line.
)";

// What the command line asks for.
struct export_request {
    // Days are day numbers as parse_day gives them, stepped by one in run_export's loop; `last` is
    // a count of days, not a day.
    std::optional<std::int64_t> named_day, from, to, last;
    bool force = false;
    bool csv = false;
    std::filesystem::path log;
    // Relative to the working directory; --out replaces it in read_request.
    std::filesystem::path folder = ".";

    // Days asked for by name or number: those that are not written get a note.
    bool chosen() const { return named_day || last || from || to; }
};

// Reads the command line into `request` and the station's setup; the status to end with (0 after
// --help, 1 or 2 when it is wrong), or nothing when the command goes on.
std::optional<int> read_request(const command_context& here, const std::vector<std::string>& arguments,
    export_request& request, station_setup& setup)
{
    command_line line;
    if (const std::optional<int> done = read_command_line(here, arguments,
            {"--day", "--last", "--from", "--to", "--out", "--format", "--station", "--longitude", "--days",
                "--calibration"},
            export_help, line, {"--centred", "--force"}))
        return *done;
    const auto option = [&line](const char* name) { return option_value(line, name); };
    // The format defaults to what the build offers. A --format netcdf in a build without netCDF is
    // a usage error, not a quiet switch to CSV.
    request.csv = !netcdf_available();
    if (const std::optional<std::string> format = option("--format")) {
        if (*format == "csv")
            request.csv = true;
        else if (*format == "netcdf" && netcdf_available())
            request.csv = false;
        else if (*format == "netcdf")
            return here.usage_error(netcdf_unavailable_reason());
        else
            return here.usage_error("--format wants netcdf or csv, not '" + *format + "'");
    }
    // The three day options share one parse and one message through this table, each entry bound
    // by reference to its field. The first wrong one ends the reading.
    const struct {
        const char* name;
        std::optional<std::int64_t>& into;
    } day_options[] = {{"--day", request.named_day}, {"--from", request.from}, {"--to", request.to}};
    for (const auto& each : day_options)
        if (const std::optional<std::string> text = option(each.name)) {
            each.into = parse_day(*text);
            if (!each.into)
                return here.usage_error(std::string(each.name) + " wants a day as YYYY-MM-DD, not '" + *text + "'");
        }
    if (const std::optional<std::string> text = option("--last")) {
        // Bounded to 1..3660 here, so days_asked's newest_day - last + 1 stays within that many
        // days of the newest record.
        request.last = parse_integer(*text, 1, 3660);
        if (!request.last)
            return here.usage_error("--last wants a number of days from 1 to 3660, not '" + *text + "'");
    }
    // --from or --to alone is allowed; only when both are given is their order checked below.
    if (request.named_day && (request.last || request.from || request.to))
        return here.usage_error("--day excludes --last, --from and --to");
    if (request.last && (request.from || request.to))
        return here.usage_error("--last excludes --from and --to");
    if (request.from && request.to && *request.from > *request.to)
        return here.usage_error("--from " + day_name(*request.from) + " comes after --to " + day_name(*request.to));
    // Read as a switch, so it takes no value.
    request.force = line.switches.count("--force") != 0;
    request.folder = option("--out").value_or(".");
    request.log = log_path_of(line);
    // The station setup is read last, so a wrong command line is refused before any file is read;
    // its result, a status or nothing, becomes this function's.
    return read_setup(here, line, request.log, setup);
}

// The first and last day asked for: by default every day of the log (the first record's day is
// read only then, and for an open --from).
std::pair<std::int64_t, std::int64_t> days_asked(
    const export_request& request, const log_file& log, const record& newest)
{
    // Starting from the newest record makes first_day equal newest_day whenever the log is not
    // scanned.
    record first = newest;
    // Only a request without --day, --last or --from needs the log's first day, so only then is
    // the log read from its start. The callback returns false, ending the scan at the first record
    // it sees.
    if (!request.named_day && !request.last && !request.from) {
        rejected_lines first_rejected;
        scan_forward(log, scan_start{}, first_rejected, [&first](const record& found, std::int64_t) {
            first = found;
            return false;
        });
    }
    const std::int64_t newest_day = day_of(newest.time);
    // The min keeps a first record stamped after the newest from starting the range past
    // newest_day.
    const std::int64_t first_day = std::min(day_of(first.time), newest_day);
    if (request.named_day)
        return {*request.named_day, *request.named_day};
    if (request.last)
        return {newest_day - *request.last + 1, newest_day};
    return {request.from.value_or(first_day), request.to.value_or(newest_day)};
}

} // namespace

int run_export(const command_context& here, const std::vector<std::string>& arguments)
{
    export_request request;
    export_settings settings;
    if (const std::optional<int> done = read_request(here, arguments, request, settings.setup))
        return *done;
    settings.csv = request.csv;

    std::string error;
    record newest;
    std::optional<log_file> log = open_log_with_records(request.log, newest, error, here.now);
    if (!log)
        return here.failure(error);
    if (!prepare_output_folder(request.folder, request.log, "", error))
        return here.failure(error);
    // The range is empty, and the loop below runs no day, when --to falls before the first
    // record's day or --from after the newest's.
    const auto [low, high] = days_asked(request, *log, newest);
    const std::int64_t today = day_of(here.now);

    rejected_lines rejected;
    quiet_day_reading::known_days known;
    export_pipeline pipeline(here);
    std::vector<std::string> not_written; // days with something else in the place of their file
    for (std::int64_t day = low; day <= high; ++day) {
        // Without --day, today and any later day are skipped with a note. The pipeline is settled
        // before each note, so what earlier days' writes say comes first, and a failed write among
        // them ends the command with status 1.
        if (!request.named_day && day >= today) {
            if (!pipeline.settle())
                return 1;
            here.note(day_name(day) + " is still in progress: written only when named with --day");
            continue;
        }
        // The records file is put in place after the 10-second file: with it there, the day is done.
        const std::filesystem::path target = request.folder / file_name_of(settings, day, export_part::records);
        const std::filesystem::path intervals_target
            = request.folder / file_name_of(settings, day, export_part::intervals);
        std::string found;
        // `found` receives the words that name what stands at the target when it is not a whole
        // export, for the notes below.
        const day_file there = day_file_state(target, day, settings.csv, found);
        if (there == day_file::done && !request.force) {
            if (!pipeline.settle())
                return 1;
            // A scheduled run without day options stays silent about days already done.
            if (request.chosen())
                here.note(target.string() + " exists: left alone (--force replaces it)");
            continue;
        }
        if (there == day_file::other) {
            // Not a day done, nor one to be written over unasked: somebody else's file, or a copy
            // cut short.
            if (!pipeline.settle())
                return 1;
            // Left alone without --force, the day is listed for the closing failure, so the
            // command ends with status 1 though the other days are written.
            if (!request.force) {
                here.note(target.string() + " is " + found + ", not a whole export of the day: left alone");
                not_written.push_back(day_name(day));
                continue;
            }
            here.note(target.string() + " is " + found + ", not a whole export of the day: written over (--force)");
        }
        // Shared, because the write runs on a thread through the lambda below and must outlive
        // this pass of the loop.
        auto content = std::make_shared<export_content>();
        auto columns = std::make_shared<record_columns>();
        std::ostringstream held; // what the day says, said after the days before are settled
        // Only the error stream goes to `held`; the day's notes and failures are said later, in
        // day order, through the pipeline or the branches below.
        const command_context holding{here.out, held, "export", here.now};
        bool made = false;
        // On an exception the pipeline is settled and the day's held words are said before
        // rethrowing, so nothing the day said is lost.
        try {
            made = make_content(holding, settings, *log, day, rejected, known, *content, *columns);
        } catch (...) {
            pipeline.settle();
            here.err << held.str();
            throw;
        }
        // The status is already 1 here, so settle's result is not looked at.
        if (!made) {
            pipeline.settle();
            here.err << held.str();
            return 1;
        }
        // Only a day named with --day must have records; any other empty day is passed over below,
        // its notes queued in order.
        if (content->time.empty() && request.named_day) {
            if (!pipeline.settle())
                return 1;
            here.err << held.str();
            return here.failure("no record dated " + day_name(day) + " in " + request.log.string());
        }
        // make_room precedes any day with records being handed to the pipeline; when it fails, the
        // command stops with status 1 after saying what the day held.
        if (!pipeline.make_room()) {
            pipeline.settle();
            here.err << held.str();
            return 1;
        }
        if (content->time.empty()) {
            pipeline.add_notes(held.str());
            continue;
        }
        std::string written;
        // The 10-second file's line comes first, as that file is put in place before the records
        // file. A day of 86400 seconds in 10-second intervals gives 8640.
        if (content->with_sky)
            written = "wrote " + intervals_target.string() + " ("
                + std::to_string(seconds_per_day / content->interval_seconds) + " intervals)\n";
        written += "wrote " + target.string() + " (" + std::to_string(content->time.size()) + " records)\n";
        // The lambda copies the shared pointers and paths, keeping the content alive on the worker
        // after this pass ends. The held notes and the wrote lines are handed over for the
        // pipeline to print.
        pipeline.write_on_a_thread(
            held.str(), std::move(written), [content, columns, target, intervals_target, csv = settings.csv]() {
                return finish_and_write(*columns, *content, target, intervals_target, csv);
            });
    }
    // Waits for every write still in flight; a failure among them ends with 1 before the rejected
    // lines are reported.
    if (!pipeline.settle())
        return 1;
    // Rejected lines are counted over all days and reported once, after every day is written.
    rejected.report(here.err);
    // The days are joined with commas: two left alone give "A, B", with A and B their day names.
    if (!not_written.empty()) {
        std::string days;
        for (const std::string& day : not_written)
            days += (days.empty() ? "" : ", ") + day;
        return here.failure(
            "not written, something else stands where their file goes: " + days + " (--force writes over it)");
    }
    return 0;
}

} // namespace report
