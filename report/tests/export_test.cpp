// `export` read back the way an archive's users read it: the netCDF files with the library's own
// ncdump and with Python's netCDF4, the CSV files with Python's csv module and pandas (through
// export_read_back.py), against the log, the station file and the unit history they came from:
// a calibrated day with its sky, the day boundaries, a gap, a day without calibration, a day with
// two units one of which is simulated, and which days a run writes and leaves alone.
#include "report_test_support.h"

#include "calibration.h"
#include "case_name.h"
#include "end_to_end/child_process.h"
#include "export_content.h"
#include "platform/fifo.h"
#include "platform/new_file.h"
#include "synthetic_log.h"
#include "text_file.h"
#include "text_format.h"
#include "test_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <functional>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

namespace {

using namespace std::chrono_literals;
using report::record;
using report_test::log_of;
using report_test::run_report;
using report_test::start_of;

// What a file holds, as export_read_back.py prints it.
struct read_back {
    struct row {
        std::int64_t epoch = 0;
        std::string time_utc;
        std::string raw, power, qdc, absorption, flags; // "-" where the file has no such column
    };
    std::string output;
    std::vector<std::string> variables;       // "name dtype dimension"
    std::map<std::string, std::string> units; // of each variable that has them
    std::map<std::string, std::string> attributes;
    std::string columns;
    std::string pandas;
    std::vector<row> rows;
    std::vector<std::vector<std::string>> intervals; // epoch raw_mean power qdc absorption flags
};

std::string run_tool(
    const std::string& program, const std::vector<std::string>& arguments, const std::filesystem::path& folder)
{
    end_to_end::launch_options options;
    options.program = program;
    options.working_directory = folder;
    options.on_terminal = false;
    options.arguments = arguments;
    end_to_end::child_process tool(options);
    const std::optional<int> status = tool.wait_exit(60s);
    if (!status || end_to_end::exit_code(*status) != 0)
        throw std::runtime_error(program
            + " failed (Debian packages netcdf-bin, nco, udunits-bin, python3-netcdf4, python3-pandas, python3-xarray, "
              "python3-dask): "
            + tool.output());
    return tool.output();
}

// Reads files in one run of Python (its start and pandas' import take longer than the reading).
std::vector<read_back> read_with_python(const std::vector<std::filesystem::path>& files)
{
    std::vector<std::string> arguments = {RIOMETER_EXPORT_READER};
    for (const std::filesystem::path& file : files)
        arguments.push_back(file.string());
    std::istringstream lines(run_tool("/usr/bin/python3", arguments, files.front().parent_path()));
    std::vector<read_back> results;
    for (std::string line; std::getline(lines, line);) {
        const std::size_t space = line.find(' ');
        const std::string kind = line.substr(0, space);
        const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
        if (kind == "file") {
            results.emplace_back();
            continue;
        }
        if (results.empty()) {
            ADD_FAILURE() << "the reader says: " << line;
            continue;
        }
        read_back& result = results.back();
        result.output += line + "\n";
        if (kind == "variable") {
            result.variables.push_back(rest);
        } else if (kind == "attribute" || kind == "units") {
            const std::size_t equals = rest.find('=');
            (kind == "units" ? result.units : result.attributes)[rest.substr(0, equals)] = rest.substr(equals + 1);
        } else if (kind == "columns") {
            result.columns = rest;
        } else if (kind == "pandas") {
            result.pandas = rest;
        } else if (kind == "row") {
            std::istringstream fields(rest);
            read_back::row row;
            fields >> row.epoch >> row.time_utc >> row.raw >> row.power >> row.qdc >> row.absorption >> row.flags;
            result.rows.push_back(row);
        } else if (kind == "interval") {
            std::istringstream fields(rest);
            std::vector<std::string> values(6);
            for (std::string& value : values)
                fields >> value;
            result.intervals.push_back(values);
        } else {
            ADD_FAILURE() << "the reader says: " << line;
        }
    }
    if (results.size() != files.size())
        throw std::runtime_error("the reader read " + std::to_string(results.size()) + " of the files");
    return results;
}

read_back read_with_python(const std::filesystem::path& file)
{
    return read_with_python(std::vector<std::filesystem::path>{file}).front();
}

std::string iso(std::int64_t epoch)
{
    const std::int64_t day = report::day_of(epoch);
    const std::int64_t second = epoch - report::day_start(day);
    char clock[16];
    std::snprintf(clock, sizeof clock, "T%02d:%02d:%02dZ", static_cast<int>(second / 3600),
        static_cast<int>(second / 60 % 60), static_cast<int>(second % 60));
    return report::day_name(day) + clock;
}

// The records of a day as the file must hold them: in time order.
std::vector<record> day_records(std::vector<record> records, std::int64_t day)
{
    std::erase_if(records, [day](const record& each) { return report::day_of(each.time) != day; });
    std::stable_sort(records.begin(), records.end(), [](const record& a, const record& b) { return a.time < b.time; });
    return records;
}

void expect_rows_are_the_records(const read_back& file, const std::vector<record>& records)
{
    ASSERT_EQ(file.rows.size(), records.size()) << file.output.substr(0, 2000);
    for (std::size_t i = 0; i < records.size(); ++i) {
        ASSERT_EQ(file.rows[i].epoch, records[i].time) << "row " << i;
        ASSERT_EQ(file.rows[i].time_utc, iso(records[i].time)) << "row " << i;
        ASSERT_EQ(file.rows[i].raw, std::to_string(records[i].value)) << "row " << i;
    }
}

double number(const std::string& text)
{
    return text == "nan" || text == "-" || text == "masked" ? std::nan("") : std::stod(text);
}

// The intervals of a 10-second file that have records: the others are missing throughout.
std::vector<std::vector<std::string>> intervals_with_records(const read_back& file)
{
    std::vector<std::vector<std::string>> found;
    for (const std::vector<std::string>& interval : file.intervals) {
        if (interval[5] != "masked")
            found.push_back(interval);
        else if (!std::all_of(interval.begin() + 1, interval.end(),
                     [](const std::string& value) { return value == "masked" || value == "nan"; }))
            ADD_FAILURE() << "an interval without flags has values: " << interval[0];
    }
    return found;
}

// The variables of an `ncdump -h` header, in the order it lists them.
std::vector<std::string> variables_in_order(const std::string& header)
{
    std::vector<std::string> names;
    bool among_variables = false;
    for (const std::string& line : report_test::lines_of(header)) {
        if (line.starts_with("variables:") || line.starts_with("// global attributes:")) {
            among_variables = line.starts_with("variables:");
            continue;
        }
        // "\tint64 time(time) ;"; a variable's attributes are indented twice.
        const std::size_t space = line.find(' ');
        if (among_variables && line.starts_with("\t") && !line.starts_with("\t\t") && space != std::string::npos)
            names.push_back(line.substr(space + 1, line.find_first_of("( ", space + 1) - space - 1));
    }
    return names;
}

constexpr std::int64_t now_in_the_future = 2000000000;

// The lines `absorption` prints for its intervals, each split into its six columns.
std::vector<std::vector<std::string>> interval_lines(const std::string& printed)
{
    std::vector<std::vector<std::string>> lines;
    for (const std::string& line : report_test::lines_of(printed)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields(line);
        std::vector<std::string> values(6);
        for (std::string& value : values)
            fields >> value;
        lines.push_back(values);
    }
    return lines;
}

// ---- A calibrated day with its sky, in both formats.

constexpr double longitude = 19.2;

class export_sky : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        scratch = new report_test::scratch_folders;
        report_test::synthetic_sky sky;
        sky.first_day = *report::parse_day("2026-04-23");
        sky.days = 8;
        sky.longitude = longitude;
        sky.quiet_dbm = [](double lst) { return -100.0 + 1.5 * std::sin(lst / 24 * 6.283185307179586); };
        sky.events = {{start_of("2026-04-30") + 10 * 3600, 3.0, 3600}};
        sky.bursts = {{start_of("2026-04-30") + 15 * 3600, start_of("2026-04-30") + 15 * 3600 + 300, 8.0}};
        records = new std::vector<record>(report_test::synthetic_records(sky));
        write_file(log(), log_of(*records));
        write_file(scratch->work() / "receiver.cal", report_test::calibration_fixture());
        write_file(scratch->work() / "station.txt",
            "code = TST\nname = Test station\nlatitude = 69.58\nlongitude = 19.2\nfrequency_mhz = 38.2\n"
            "beam = widebeam\ncalibration = receiver.cal\n");
        write_file(scratch->work() / "riometer_HLV.units",
            std::to_string(start_of("2026-04-01")) + " STATION ADC\tAB123\t01Jan25\tUSB 2.0\t1\t2.1\tStation unit\r\n");
    }
    static void TearDownTestSuite()
    {
        delete records;
        delete scratch;
    }
    static std::filesystem::path log() { return scratch->work() / "riometer_HLV.out"; }
    static std::filesystem::path out() { return scratch->aux() / "archive"; }
    // The day with its sky as netCDF, out()/TST-20260430.nc.
    static void export_the_day()
    {
        const auto run = run_report(
            {"export", "--day", "2026-04-30", "--days", "7", "--out", out().string(), "--force", log().string()},
            now_in_the_future);
        ASSERT_EQ(run.status, 0) << run.err;
    }

    static report_test::scratch_folders* scratch;
    static std::vector<record>* records;
};
report_test::scratch_folders* export_sky::scratch = nullptr;
std::vector<record>* export_sky::records = nullptr;

TEST_F(export_sky, netcdf_holds_the_cf_variables_and_the_station_metadata_that_ncdump_shows)
{
    const auto run = run_report(
        {"export", "--day", "2026-04-30", "--days", "7", "--out", out().string(), "--force", log().string()},
        now_in_the_future);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out,
        "wrote " + (out() / "TST-20260430-10s.nc").string() + " (8640 intervals)\nwrote "
            + (out() / "TST-20260430.nc").string() + " ("
            + std::to_string(day_records(*records, *report::parse_day("2026-04-30")).size()) + " records)\n");
    // What both files say: one time series of the station, with the station file's metadata.
    const std::vector<const char*> both = {"int64 time(time) ;",
        "time:units = \"seconds since 1970-01-01 00:00:00 UTC\" ;", "time:calendar = \"standard\" ;",
        "time:standard_name = \"time\" ;", "string station(station) ;", "station:cf_role = \"timeseries_id\" ;",
        "double latitude(station) ;", "latitude:units = \"degrees_north\" ;", "double longitude(station) ;",
        "float power(station, time) ;", "power:units = \"dBm\" ;", "power:_FillValue = NaNf ;",
        "power:coordinates = \"latitude longitude\" ;", "float absorption(station, time) ;",
        "absorption:units = \"dB\" ;", "ubyte flags(station, time) ;", "flags:flag_masks = 1UB, 2UB, 4UB, 8UB ;",
        "flags:flag_meanings = \"clipped interference partial_interval thin_quiet_day_curve\" ;",
        ":Conventions = \"CF-1.8, ACDD-1.3\" ;", ":featureType = \"timeSeries\" ;",
        ":keywords = ", ":station_code = \"TST\" ;", ":station_name = \"Test station\" ;",
        ":geospatial_lat_min = 69.58 ;", ":geospatial_lat_max = 69.58 ;", ":geospatial_lon_min = 19.2 ;",
        ":geospatial_lon_max = 19.2 ;", ":frequency_mhz = 38.2 ;", ":beam = \"widebeam\" ;",
        ":unit_serial = \"AB123\" ;", ":unit_model = \"STATION ADC\" ;", ":simulated = \"no\" ;",
        ":calibration_source = \"receiver.cal\" ;", ":calibration_1_file = \"receiver.cal\" ;",
        ":calibration_1_units = \"AB123\" ;", ":qdc_method = ",
        ":qdc_days = \"2026-04-23 2026-04-24 2026-04-25 2026-04-26 2026-04-27 2026-04-28 2026-04-29\" ;",
        ":date_created = \"2033-05-18T03:33:20Z\" ;", ":history = \"made by riometer-report ",
        ":product_version = ", ":software_version = \"riometer-report ", ":_Format = \"netCDF-4\" ;"};
    const struct {
        const char* name;
        std::vector<const char*> own;
        std::vector<std::string> variables; // in the order they were made, as docs/export.md lists them
    } files[] = {
        {"TST-20260430.nc",
            {"short raw(station, time) ;", "raw:_NoFill = \"true\" ;",
                "absorption:long_name = \"cosmic noise absorption\" ;", ":time_coverage_start = \"2026-04-30T00:00:0",
                ":time_coverage_end = \"2026-04-30T23:59:5", ":time_coverage_resolution = \"PT1S\" ;"},
            {"time", "station", "latitude", "longitude", "raw", "power", "qdc", "absorption", "flags"}},
        {"TST-20260430-10s.nc",
            {"time = 8640 ;", "float raw_mean(station, time) ;", "flags:_FillValue = 255UB ;",
                ":time_coverage_start = \"2026-04-30T00:00:00Z\" ;", ":time_coverage_end = \"2026-05-01T00:00:00Z\" ;",
                ":time_coverage_duration = \"P1D\" ;", ":time_coverage_resolution = \"PT10S\" ;"},
            {"time", "station", "latitude", "longitude", "raw_mean", "power", "qdc", "absorption", "flags"}},
    };
    for (const auto& file : files) {
        const std::string header = run_tool(RIOMETER_NCDUMP, {"-h", "-s", (out() / file.name).string()}, out());
        std::vector<const char*> expected = both;
        expected.insert(expected.end(), file.own.begin(), file.own.end());
        for (const char* each : expected)
            EXPECT_NE(header.find(each), std::string::npos) << file.name << ": " << each << "\n" << header;
        // Nothing the station file does not give: no id without a naming authority, no people.
        for (const char* left_out : {"raw:_FillValue", ":id =", ":naming_authority", ":license", ":institution",
                 ":creator_name", ":creator_email", ":creator_url", "main/", "/receiver.cal"})
            EXPECT_EQ(header.find(left_out), std::string::npos) << file.name << ": " << left_out << "\n" << header;
        EXPECT_EQ(variables_in_order(header), file.variables) << file.name;
    }
}

// The station file's keys of who stands behind the data become the ACDD attributes of both files,
// the naming authority also each file's id.
TEST_F(export_sky, the_station_file_s_people_and_terms_are_the_files_acdd_attributes)
{
    const auto folder = scratch->aux() / "acdd";
    std::filesystem::create_directories(folder);
    write_file(folder / "station.txt",
        "code = TST\nlongitude = 19.2\ncalibration = " + (scratch->work() / "receiver.cal").string()
            + "\ninstitution = Example Observatory\nlicense = CC-BY-4.0\ncreator_name = Riometer group\n"
              "creator_email = riometer@example.org\ncreator_url = https://example.org/riometer\n"
              "naming_authority = org.example\n");
    for (const char* format : {"netcdf", "csv"}) {
        const auto run = run_report({"export", "--day", "2026-04-30", "--days", "7", "--format", format, "--station",
                                        (folder / "station.txt").string(), "--out", folder.string(), log().string()},
            now_in_the_future);
        ASSERT_EQ(run.status, 0) << run.err;
    }
    const std::vector<read_back> files = read_with_python({folder / "TST-20260430.nc", folder / "TST-20260430-10s.nc",
        folder / "TST-20260430.csv", folder / "TST-20260430-10s.csv"});
    const char* const ids[] = {"org.example:TST-20260430", "org.example:TST-20260430-10s"};
    for (std::size_t which = 0; which < files.size(); ++which) {
        const std::map<std::string, std::string>& attributes = files[which].attributes;
        EXPECT_EQ(attributes.at("id"), ids[which % 2]) << which;
        for (const auto& [name, value] : std::map<std::string, std::string>{{"naming_authority", "org.example"},
                 {"institution", "Example Observatory"}, {"license", "CC-BY-4.0"}, {"creator_name", "Riometer group"},
                 {"creator_email", "riometer@example.org"}, {"creator_url", "https://example.org/riometer"}})
            EXPECT_EQ(attributes.at(name), value) << which << ": " << name;
        EXPECT_EQ(attributes.count("geospatial_lat_min"), 0u) << "no latitude was given";
    }
}

// A file records no time of its making but `date_created`: the same day exported again, in a
// later second of the clock, gives the same bytes; exported at a later time it reads the same to
// ncdump but for that attribute (its bytes differ there and in the checksum of the block that
// holds it). So an archive can tell a changed day from a day exported again.
TEST_F(export_sky, a_day_exported_again_differs_only_in_date_created)
{
    const auto export_at = [](std::int64_t now, const char* folder) {
        const auto out = scratch->aux() / folder;
        EXPECT_EQ(
            run_report(
                {"export", "--day", "2026-04-30", "--days", "7", "--out", out.string(), "--force", log().string()}, now)
                .status,
            0);
        return out / "TST-20260430.nc";
    };
    const std::time_t started = std::time(nullptr);
    const auto first = export_at(now_in_the_future, "first");
    while (std::time(nullptr) <= started) // the clock's next second, as a time of making would show
        std::this_thread::sleep_for(10ms);
    const auto again = export_at(now_in_the_future, "again");
    const auto later = export_at(now_in_the_future + 1, "later");
    EXPECT_TRUE(read_file(first) == read_file(again));

    std::string dump = run_tool(RIOMETER_NCDUMP, {"-s", first.string()}, scratch->aux());
    const std::string created = ":date_created = \"2033-05-18T03:33:20Z\" ;";
    const std::size_t at = dump.find(created);
    ASSERT_NE(at, std::string::npos) << dump.substr(0, 3000);
    EXPECT_GT(dump.size(), 1000000u); // the data too
    dump.replace(at, created.size(), ":date_created = \"2033-05-18T03:33:21Z\" ;");
    EXPECT_TRUE(dump == run_tool(RIOMETER_NCDUMP, {"-s", later.string()}, scratch->aux()));
}

// What archives do to their files: add an attribute in place with the NCO tools, and open a file
// for changing with netCDF4-python to add a variable. Both need the file laid out as the netCDF
// library lays out its own.
TEST_F(export_sky, a_netcdf_file_is_changed_in_place_as_archives_change_theirs)
{
    ASSERT_NO_FATAL_FAILURE(export_the_day());
    const auto changed = scratch->aux() / "changed";
    std::filesystem::create_directories(changed);
    for (const char* name : {"by-nco.nc", "by-python.nc"})
        std::filesystem::copy_file(
            out() / "TST-20260430.nc", changed / name, std::filesystem::copy_options::overwrite_existing);

    run_tool(RIOMETER_NCATTED, {"-a", "license,global,c,c,CC-BY", (changed / "by-nco.nc").string()}, changed);
    const std::string header = run_tool(RIOMETER_NCDUMP, {"-h", (changed / "by-nco.nc").string()}, changed);
    EXPECT_NE(header.find(":license = \"CC-BY\" ;"), std::string::npos) << header;

    run_tool("/usr/bin/python3", {RIOMETER_EXPORT_READER, "--append", (changed / "by-python.nc").string()}, changed);
    const read_back file = read_with_python(changed / "by-python.nc");
    EXPECT_EQ(file.attributes.at("checked_by"), "a reader");
    EXPECT_EQ(file.variables.back(), "checked uint8 station,time");
    expect_rows_are_the_records(file, day_records(*records, *report::parse_day("2026-04-30")));
}

// Every units attribute read by UDUNITS-2, as CF readers read them (cf_units, MetPy, Panoply), means
// what it says: the same unit as its meaning spelt another way. The decibel of a ratio is the
// exception that CF's standard names make: "dB", which UDUNITS-2 does not know.
TEST_F(export_sky, every_units_attribute_means_to_udunits_what_the_file_says)
{
    ASSERT_NO_FATAL_FAILURE(export_the_day());
    const std::vector<read_back> files = read_with_python({out() / "TST-20260430.nc", out() / "TST-20260430-10s.nc"});
    const std::map<std::string, std::string> meanings = {
        {"seconds since 1970-01-01 00:00:00 UTC", "s since 1970-01-01T00:00:00Z"},
        {"1", "1"},
        {"dBm", "0.1 lg(re 1 mW)"},
        {"degrees_north", "degree"},
        {"degrees_east", "degree"},
    };
    // UDUNITS-2's own account of a unit, or what it says when it cannot read it.
    const auto definition = [](const std::string& units) {
        try {
            return run_tool(RIOMETER_UDUNITS2, {"-A", "-H", units, "-W", ""}, scratch->aux());
        } catch (const std::runtime_error& failed) {
            return std::string("not a unit: ") + failed.what();
        }
    };
    std::map<std::string, std::string> every; // "file variable" or "file attribute" -> units
    for (std::size_t which = 0; which < files.size(); ++which) {
        const std::string file = which == 0 ? "records " : "intervals ";
        for (const auto& [name, units] : files[which].units)
            every[file + name] = units;
        for (const char* name : {"geospatial_lat_units", "geospatial_lon_units"})
            every[file + name] = files[which].attributes.at(name);
    }
    EXPECT_EQ(every.size(), 18u);
    for (const auto& [name, units] : every) {
        if (units == "dB") {
            EXPECT_NE(name.find(" absorption"), std::string::npos) << name;
            continue;
        }
        const auto meaning = meanings.find(units);
        ASSERT_NE(meaning, meanings.end()) << name << ": units \"" << units << "\" not known to this test";
        EXPECT_EQ(definition(units), definition(meaning->second)) << name << ": " << units;
    }
    EXPECT_EQ(every.at("intervals absorption"), "dB");
    EXPECT_EQ(every.at("records power"), "dBm");
    EXPECT_EQ(every.at("intervals latitude"), "degrees_north");
}

TEST_F(export_sky, python_reads_the_log_s_records_their_power_and_absorption_and_the_csv_holds_the_same)
{
    ASSERT_NO_FATAL_FAILURE(export_the_day());
    ASSERT_EQ(run_report({"export", "--day", "2026-04-30", "--days", "7", "--out", out().string(), "--force",
                             "--format", "csv", log().string()},
                  now_in_the_future)
                  .status,
        0);
    const std::vector<read_back> files = read_with_python({out() / "TST-20260430.nc", out() / "TST-20260430.csv",
        out() / "TST-20260430-10s.nc", out() / "TST-20260430-10s.csv"});
    const read_back& netcdf = files[0];
    const read_back& csv = files[1];
    const std::vector<record> expected = day_records(*records, *report::parse_day("2026-04-30"));
    expect_rows_are_the_records(netcdf, expected);
    expect_rows_are_the_records(csv, expected);
    EXPECT_EQ(csv.columns, "time_utc,epoch_seconds,raw,power_dbm,qdc_dbm,absorption_db,flags");
    EXPECT_EQ(csv.pandas, std::to_string(expected.size()) + " " + csv.columns);

    std::string error;
    const std::optional<report::calibration> table
        = report::calibration::parse(report_test::calibration_fixture(), error);
    ASSERT_TRUE(table) << error;
    std::size_t absorbing = 0;
    std::size_t interference = 0;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const std::optional<double> power = table->dbm(expected[i].value);
        for (const read_back* file : {&netcdf, &csv}) {
            const read_back::row& row = file->rows[i];
            ASSERT_NEAR(number(row.power), *power, 0.0015) << row.time_utc;
            ASSERT_NEAR(number(row.absorption), number(row.qdc) - number(row.power), 0.0025) << row.time_utc;
            ASSERT_EQ(row.flags, netcdf.rows[i].flags) << row.time_utc;
        }
        // The 3 dB event at 10:00 and the 8 dB burst at 15:00 show where they were made.
        const std::int64_t second = expected[i].time - start_of("2026-04-30");
        if (second >= 10 * 3600 - 300 && second < 10 * 3600 + 300)
            absorbing += number(netcdf.rows[i].absorption) > 2.0 ? 1 : 0;
        if (second >= 15 * 3600 + 60 && second < 15 * 3600 + 240)
            interference += (std::stoi(netcdf.rows[i].flags) & 2) != 0 ? 1 : 0;
    }
    EXPECT_GT(absorbing, 400u);
    EXPECT_GT(interference, 120u);
    // The CSV says what the netCDF file says: the same attributes, and every interval the same.
    for (const std::size_t which : {0u, 2u}) {
        std::map<std::string, std::string> same = files[which + 1].attributes;
        same.erase("columns"); // the CSV's own description of its columns
        EXPECT_EQ(same, files[which].attributes) << which;
    }
    const read_back& netcdf_intervals = files[2];
    const read_back& csv_intervals = files[3];
    ASSERT_EQ(netcdf_intervals.intervals.size(), 8640u);
    ASSERT_EQ(csv_intervals.intervals.size(), 8640u);
    for (std::size_t i = 0; i < 8640; ++i) {
        const std::vector<std::string>& from_netcdf = netcdf_intervals.intervals[i];
        const std::vector<std::string>& from_csv = csv_intervals.intervals[i];
        ASSERT_EQ(from_csv[0], from_netcdf[0]) << i;
        for (std::size_t column = 1; column < 5; ++column) {
            const double a = number(from_netcdf[column]);
            const double b = number(from_csv[column]);
            ASSERT_TRUE(std::isnan(a) == std::isnan(b)
                && (std::isnan(a) || report::fixed(a, column == 1 ? 2 : 3) == report::fixed(b, column == 1 ? 2 : 3)))
                << "interval " << i << ", column " << column << ": " << from_netcdf[column] << " against "
                << from_csv[column];
        }
        ASSERT_EQ(from_csv[5], from_netcdf[5]) << i;
    }
}

TEST_F(export_sky, the_ten_second_absorption_is_what_the_absorption_command_prints)
{
    ASSERT_NO_FATAL_FAILURE(export_the_day());
    const read_back file = read_with_python(out() / "TST-20260430-10s.nc");
    // Every interval of the day, so that days and stations share one grid.
    ASSERT_EQ(file.intervals.size(), 8640u);
    for (std::size_t i = 0; i < file.intervals.size(); ++i)
        ASSERT_EQ(std::stoll(file.intervals[i][0]), start_of("2026-04-30") + 10 * static_cast<std::int64_t>(i));
    const std::vector<std::vector<std::string>> with_records = intervals_with_records(file);
    const auto printed = run_report({"absorption", "--day", "2026-04-30", "--days", "7", "--longitude", "19.2",
        "--calibration", (scratch->work() / "receiver.cal").string(), log().string()});
    ASSERT_EQ(printed.status, 0) << printed.err;
    const std::vector<std::vector<std::string>> lines = interval_lines(printed.out);
    ASSERT_EQ(with_records.size(), lines.size());
    EXPECT_GT(lines.size(), 8000u);
    const std::string letters = "cipq";
    for (std::size_t i = 0; i < lines.size(); ++i) {
        ASSERT_EQ(std::stoll(with_records[i][0]), start_of("2026-04-30") + std::stoll(lines[i][0]));
        for (std::size_t column = 1; column < 5; ++column)
            ASSERT_NEAR(number(with_records[i][column]), std::stod(lines[i][column]), 0.01) << i;
        unsigned bits = 0;
        for (const char letter : lines[i][5])
            bits |= letter == '0' ? 0u : 1u << letters.find(letter);
        ASSERT_EQ(std::stoul(with_records[i][5]), bits) << i;
    }
}

// ---- Many days and stations joined, as docs/export.md reads them.

// Whether this python3 has xarray and Dask; the reason to skip when not.
std::optional<std::string> without_xarray()
{
    try {
        run_tool("/usr/bin/python3", {"-c", "import xarray, dask"}, std::filesystem::temp_directory_path());
        return std::nullopt;
    } catch (const std::runtime_error&) {
        return std::string("SKIP: python3 has no xarray or Dask (Debian packages python3-xarray, python3-dask)");
    }
}

// Two stations, three days each, their records and 10-second files in an archive laid out as
// docs/export.md's examples read it (HLV/HLV-20260501.nc, ...). Every Python block of that page
// runs on it, one after the other as a reader would paste them: xarray's open_mfdataset with its
// defaults joins a station's days along time, every record once and in order, and the 10-second
// files of both stations along station and time; Dask computes each station's daily maximum
// absorption, which is the one the files hold.
TEST(export_join, the_recipes_of_the_export_page_join_days_and_stations_and_compute_with_dask)
{
    if (const std::optional<std::string> why = without_xarray())
        GTEST_SKIP() << *why;
    report_test::scratch_folders scratch;
    const auto archive = scratch.aux() / "archive";
    const struct {
        const char* code;
        double event_db;
        const char* station;
    } stations[] = {
        {"HLV", 3.0, "code = HLV\nname = Halley\nlatitude = -75.58\nlongitude = 19.2\n"},
        {"KIL", 5.0, "code = KIL\nname = Kilpisjarvi\nlatitude = 69.05\nlongitude = 19.2\n"},
    };
    std::vector<std::vector<record>> logged;
    for (const auto& station : stations) {
        report_test::synthetic_sky sky;
        sky.first_day = *report::parse_day("2026-04-24");
        sky.days = 10;
        sky.longitude = longitude;
        sky.quiet_dbm = [](double lst) { return -100.0 + 1.5 * std::sin(lst / 24 * 6.283185307179586); };
        for (const char* day : {"2026-05-01", "2026-05-02", "2026-05-03"})
            sky.events.push_back({start_of(day) + 10 * 3600, station.event_db, 3600});
        logged.push_back(report_test::synthetic_records(sky));
        const auto folder = scratch.work() / station.code;
        std::filesystem::create_directories(folder);
        write_file(folder / "riometer_HLV.out", log_of(logged.back()));
        write_file(folder / "receiver.cal", report_test::calibration_fixture());
        write_file(folder / "station.txt", std::string(station.station) + "calibration = receiver.cal\n");
        write_file(folder / "riometer_HLV.units",
            std::to_string(start_of("2026-04-01")) + " STATION ADC\tAB123\t01Jan25\tUSB 2.0\t1\t2.1\tStation\r\n");
        for (const char* format : {"netcdf", "csv"}) {
            const auto run
                = run_report({"export", "--from", "2026-05-01", "--to", "2026-05-03", "--days", "7", "--format", format,
                                 "--out", (archive / station.code).string(), (folder / "riometer_HLV.out").string()},
                    now_in_the_future);
            ASSERT_EQ(run.status, 0) << run.err;
        }
    }

    const std::filesystem::path page
        = std::filesystem::path(RIOMETER_EXPORT_READER).parent_path() / "../../docs/export.md";
    std::vector<std::string> printed = report_test::lines_of(
        run_tool("/usr/bin/python3", {RIOMETER_EXPORT_READER, "--run-code", page.string(), archive.string()}, archive));
    std::erase(printed, "");

    // The maxima the files hold: of each station's unflagged intervals, day by day.
    std::vector<std::string> expected = {"Halley AB123 no"};
    std::size_t hlv_records = 0;
    for (const char* day : {"2026-05-01", "2026-05-02", "2026-05-03"})
        hlv_records += day_records(logged[0], *report::parse_day(day)).size();
    expected.push_back("records " + std::to_string(hlv_records) + " True");
    expected.push_back("network {'station': 2, 'time': 25920}"); // 3 days of 8640 intervals, no more
    for (const auto& station : stations) {
        std::vector<std::filesystem::path> files;
        for (const char* day : {"20260501", "20260502", "20260503"})
            files.push_back(archive / station.code / (std::string(station.code) + "-" + day + "-10s.nc"));
        const std::vector<read_back> days = read_with_python(files);
        for (std::size_t which = 0; which < days.size(); ++which) {
            double highest = -INFINITY;
            for (const std::vector<std::string>& interval : days[which].intervals)
                if (interval[5] == "0")
                    highest = std::max(highest, number(interval[4]));
            expected.push_back(std::string("maximum ") + station.code + " 2026-05-0" + std::to_string(which + 1) + " "
                + report::fixed(highest, 3));
            EXPECT_GT(highest, station.event_db - 0.5) << station.code << " " << which;
        }
    }
    const std::vector<record> first_day = day_records(logged[0], *report::parse_day("2026-05-01"));
    const std::string first_time = iso(first_day.front().time);
    expected.push_back(
        "netCDF4 " + std::to_string(first_day.size()) + " " + first_time.substr(0, first_time.size() - 1));
    expected.push_back(
        "csv " + std::to_string(first_day.size()) + " " + first_time.substr(0, first_time.size() - 1) + "+00:00");
    EXPECT_EQ(printed, expected);
}

// ---- Day boundaries, a gap, no calibration.

// Records every 7 s over three days, with records at 23:59:59 and 00:00:00 of each midnight, the
// values at the converter's limits and -32767 (a netCDF reader's default fill value), and no
// records from 06:00 to 09:00 of the middle day.
std::vector<record> boundary_log()
{
    const std::int64_t first = start_of("2026-05-01");
    std::vector<record> records;
    for (std::int64_t second = 0; second < 3 * 86400; second += 7) {
        if (second >= 86400 + 6 * 3600 && second < 86400 + 9 * 3600)
            continue;
        records.push_back({first + second, static_cast<std::int32_t>(second % 20011) - 10000});
    }
    for (const std::int64_t midnight : {first + 86400, first + 2 * 86400}) {
        // 00:00:00 written before 23:59:59, as after a small step back of the clock.
        const auto at = std::find_if(
            records.begin(), records.end(), [midnight](const record& each) { return each.time >= midnight - 1; });
        records.insert(at, {{midnight, 32767}, {midnight - 1, -32768}, {midnight + 1, -32767}});
    }
    return records;
}

struct format_case {
    const char* legend;
    const char* format;
    const char* extension;
};

class export_boundaries : public testing::TestWithParam<format_case> { };

TEST_P(export_boundaries, each_file_holds_its_own_day_with_the_gap_and_no_calibrated_column)
{
    report_test::scratch_folders scratch;
    const auto log = scratch.work() / "riometer_HLV.out";
    const std::vector<record> records = boundary_log();
    write_file(log, log_of(records));
    const auto run = run_report({"export", "--from", "2026-05-01", "--to", "2026-05-03", "--format", GetParam().format,
                                    "--out", scratch.aux().string(), log.string()},
        now_in_the_future);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const std::vector<const char*> days = {"2026-05-01", "2026-05-02", "2026-05-03"};
    std::vector<std::filesystem::path> paths;
    for (const char* day : days) {
        std::string name = day;
        name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
        paths.push_back(scratch.aux() / ("riometer-" + name + GetParam().extension));
    }
    const std::vector<read_back> files = read_with_python(paths);
    for (std::size_t which = 0; which < days.size(); ++which) {
        const char* const day = days[which];
        const read_back& file = files[which];
        const std::vector<record> expected = day_records(records, *report::parse_day(day));
        expect_rows_are_the_records(file, expected);
        EXPECT_EQ(file.attributes.at("calibration_source"), "none");
        EXPECT_EQ(file.attributes.count("unit_serial"), 0u);
        EXPECT_EQ(file.attributes.at("station_code"), "riometer");
        for (const read_back::row& row : file.rows)
            ASSERT_EQ(row.power + row.qdc + row.absorption + row.flags, "----") << row.time_utc;
        for (const std::string& variable : file.variables)
            EXPECT_TRUE(
                variable.starts_with("time ") || variable.starts_with("station ") || variable.starts_with("raw "))
                << variable;
    }
    // Without the sky, a day has no 10-second file.
    EXPECT_EQ(folder_entries(scratch.aux()).size(), 3u);
    // The middle day: from 00:00:00 to 23:59:59, nothing from 06:00 to 09:00.
    const read_back& middle = files[1];
    EXPECT_EQ(middle.rows.front().time_utc, "2026-05-02T00:00:00Z");
    EXPECT_EQ(middle.rows.front().raw, "32767");
    EXPECT_EQ(middle.rows[1].raw, "-32767");
    EXPECT_EQ(middle.rows.back().time_utc, "2026-05-02T23:59:59Z");
    EXPECT_EQ(middle.rows.back().raw, "-32768");
    EXPECT_EQ(middle.attributes.at("time_coverage_start"), "2026-05-02T00:00:00Z");
    EXPECT_EQ(middle.attributes.at("time_coverage_end"), "2026-05-02T23:59:59Z");
    EXPECT_FALSE(std::any_of(middle.rows.begin(), middle.rows.end(), [](const read_back::row& row) {
        return row.time_utc >= "2026-05-02T06:00:00Z" && row.time_utc < "2026-05-02T09:00:00Z";
    }));
}

INSTANTIATE_TEST_SUITE_P(report, export_boundaries,
    testing::Values(format_case{"netcdf", "netcdf", ".nc"}, format_case{"csv", "csv", ".csv"}), name_from_legend());

// ---- Two units, one simulated, each with its own calibration.

TEST(export_units, a_day_with_two_units_takes_each_unit_s_table_and_marks_the_simulated_one)
{
    report_test::scratch_folders scratch;
    const auto log = scratch.work() / "riometer_HLV.out";
    const std::int64_t day = start_of("2026-05-02");
    std::vector<record> records;
    for (std::int64_t second = 0; second < 86400; second += 60)
        records.push_back({day + second, static_cast<std::int32_t>(second % 3000) * 10 - 15000});
    write_file(log, log_of(records));
    write_file(scratch.work() / "station.txt",
        "code = HLV\ncalibration = station.cal\ncalibration.SIM-00000 = simulated.cal\n");
    write_file(scratch.work() / "station.cal", "-32768 -130\n32767 -70\n");
    write_file(scratch.work() / "simulated.cal", "-32768 -140\n32767 -60\n");
    write_file(scratch.work() / "riometer_HLV.units",
        std::to_string(day - 86400) + " STATION ADC\tAB123\t01Jan25\tUSB 2.0\t1\t2.1\tStation unit\r\n"
            + std::to_string(day + 12 * 3600)
            + " SIMULATED DAQ\tSIM-00000\t01Jan26\tUSB 2.0 (simulated)\t1\t1.0.0-sim\tSimulated unit\r\n");

    for (const char* format : {"netcdf", "csv"}) {
        const auto run = run_report(
            {"export", "--day", "2026-05-02", "--format", format, "--out", scratch.aux().string(), log.string()},
            now_in_the_future);
        ASSERT_EQ(run.status, 0) << run.err;
        const read_back file
            = read_with_python(scratch.aux() / (std::string("HLV-20260502") + (format[0] == 'n' ? ".nc" : ".csv")));
        expect_rows_are_the_records(file, records);
        for (std::size_t i = 0; i < records.size(); ++i) {
            const double share = (records[i].value + 32768.0) / 65535.0;
            const bool simulated = records[i].time >= day + 12 * 3600;
            ASSERT_NEAR(number(file.rows[i].power), simulated ? -140 + 80 * share : -130 + 60 * share, 0.0015)
                << format << " " << file.rows[i].time_utc;
        }
        EXPECT_EQ(file.attributes.at("unit_serial"), "AB123, SIM-00000") << format;
        EXPECT_EQ(file.attributes.at("unit_model"), "STATION ADC, SIMULATED DAQ") << format;
        EXPECT_EQ(file.attributes.at("unit_periods"),
            "2026-05-02T00:00:00Z to 2026-05-02T12:00:00Z STATION ADC AB123; 2026-05-02T12:00:00Z to "
            "2026-05-03T00:00:00Z SIMULATED DAQ SIM-00000 (SIMULATED)")
            << format;
        EXPECT_EQ(file.attributes.at("simulated"), "yes") << format;
        EXPECT_EQ(file.attributes.at("comment").rfind("SIMULATED DATA", 0), 0u) << format;
        // The tables the day took, by their file names alone, in the file itself.
        EXPECT_EQ(file.attributes.at("calibration_source"), "station.cal, simulated.cal") << format;
        for (const auto& [name, value] :
            std::map<std::string, std::string>{{"calibration_1_file", "station.cal"}, {"calibration_1_units", "AB123"},
                {"calibration_1_raw", "-32768 32767"}, {"calibration_1_dbm", "-130 -70"},
                {"calibration_2_file", "simulated.cal"}, {"calibration_2_units", "SIM-00000"},
                {"calibration_2_raw", "-32768 32767"}, {"calibration_2_dbm", "-140 -60"}})
            EXPECT_EQ(file.attributes.at(name), value) << format << ": " << name;
        EXPECT_EQ(file.output.find(scratch.work().string()), std::string::npos) << format;
    }
}

// A day recorded by two units whose tables read 3 dB apart: the station's unit until 13:00, then
// another whose table reads 3 dB above the first's, and which met a burst that clipped a few of its
// records. Each file says to the last digit what `absorption` prints of the day: every ten-second
// interval of the netCDF file what it prints at 10 s, every row of the CSV file what it prints at
// 1 s (a second holds one record at the logger's cadence). A clipped record has no power and no
// absorption, and its interval is flagged c.
TEST(export_units, the_files_say_what_absorption_prints_of_a_day_of_two_units_with_tables_3_db_apart)
{
    report_test::scratch_folders scratch;
    const auto log = scratch.work() / "riometer_HLV.out";
    const std::int64_t day = start_of("2026-04-30");
    report_test::synthetic_sky sky;
    sky.first_day = *report::parse_day("2026-04-23");
    sky.days = 8;
    sky.longitude = longitude;
    sky.quiet_dbm = [](double lst) { return -100.0 + 1.5 * std::sin(lst / 24 * 6.283185307179586); };
    sky.events = {{day + 15 * 3600, 3.0, 3600}};
    sky.bursts = {{day + 9 * 3600, day + 9 * 3600 + 300, 8.0}};
    std::vector<record> records = report_test::synthetic_records(sky);
    for (record& each : records)
        if (each.time >= day + 16 * 3600 + 4 && each.time < day + 16 * 3600 + 8)
            each.value = 32767;
    write_file(log, log_of(records));
    std::string shifted; // the fixture's table, 3 dB up
    std::istringstream pairs(report_test::calibration_fixture());
    for (std::string line; std::getline(pairs, line);) {
        double raw = 0, dbm = 0;
        if (!line.empty() && line[0] != '#' && std::istringstream(line) >> raw >> dbm)
            shifted += std::to_string(raw) + " " + std::to_string(dbm + 3) + "\n";
    }
    write_file(scratch.work() / "a.cal", report_test::calibration_fixture());
    write_file(scratch.work() / "b.cal", shifted);
    write_file(scratch.work() / "station.txt",
        "code = TST\nlongitude = 19.2\ncalibration.AB123 = a.cal\ncalibration.CD789 = b.cal\n");
    write_file(scratch.work() / "riometer_HLV.units",
        std::to_string(start_of("2026-04-01")) + " STATION ADC\tAB123\t01Jan25\tUSB 2.0\t1\t2.1\tStation unit\r\n"
            + std::to_string(day + 13 * 3600) + " STATION ADC\tCD789\t01Jan25\tUSB 2.0\t1\t2.1\tStation unit\r\n");

    // What absorption prints, line by line, by the interval's start.
    const auto printed = [&log](const char* resolution) {
        const auto run = run_report(
            {"absorption", "--day", "2026-04-30", "--days", "7", "--resolution", resolution, log.string()});
        EXPECT_EQ(run.status, 0) << run.err;
        std::map<std::int64_t, std::vector<std::string>> lines;
        for (const std::vector<std::string>& line : interval_lines(run.out))
            lines[std::stoll(line[0])] = line;
        return lines;
    };
    const auto bits_of = [](const std::string& letters) {
        unsigned bits = 0;
        for (const char letter : letters)
            bits |= letter == '0' ? 0u : 1u << std::string("cipq").find(letter);
        return std::to_string(bits);
    };
    for (const char* format : {"netcdf", "csv"})
        ASSERT_EQ(run_report({"export", "--day", "2026-04-30", "--days", "7", "--format", format, "--out",
                                 scratch.aux().string(), log.string()},
                      now_in_the_future)
                      .status,
            0)
            << format;
    const std::vector<read_back> files = read_with_python(
        {scratch.aux() / "TST-20260430-10s.nc", scratch.aux() / "TST-20260430.csv", scratch.aux() / "TST-20260430.nc"});

    const std::map<std::int64_t, std::vector<std::string>> tens = printed("10");
    const std::vector<std::vector<std::string>> with_records = intervals_with_records(files[0]);
    ASSERT_EQ(with_records.size(), tens.size());
    std::size_t after_the_change = 0;
    for (const std::vector<std::string>& interval : with_records) {
        const std::int64_t start = std::stoll(interval[0]) - day;
        ASSERT_EQ(tens.count(start), 1u) << start;
        const std::vector<std::string>& line = tens.at(start);
        for (std::size_t column = 1; column < 5; ++column)
            ASSERT_EQ(report::fixed(std::stod(interval[column]), column == 1 ? 2 : 3), line[column])
                << "the interval from " << start << " s, column " << column;
        ASSERT_EQ(interval[5], bits_of(line[5])) << "the interval from " << start << " s";
        after_the_change += start >= 13 * 3600 ? 1 : 0;
    }
    EXPECT_GT(after_the_change, 3000u);
    EXPECT_EQ(tens.at(16 * 3600)[5].front(), 'c') << "the interval of the clipped records";

    const std::map<std::int64_t, std::vector<std::string>> seconds = printed("1");
    std::size_t clipped = 0;
    ASSERT_EQ(files[1].rows.size(), files[2].rows.size());
    for (std::size_t i = 0; i < files[1].rows.size(); ++i) {
        const read_back::row& row = files[1].rows[i];
        const std::int64_t second = row.epoch - day;
        // A record at the converter's limits: no power, no absorption (the CSV's empty field, the
        // netCDF file's fill value), flagged clipped.
        if (row.raw == "32767") {
            ++clipped;
            EXPECT_EQ(seconds.count(second), 0u) << row.time_utc;
            EXPECT_EQ(row.power + " " + row.absorption, "nan nan") << row.time_utc;
            EXPECT_EQ(files[2].rows[i].power + " " + files[2].rows[i].absorption, "masked masked") << row.time_utc;
            EXPECT_NE(std::stoi(row.flags) & 1, 0) << row.time_utc;
            EXPECT_EQ(files[2].rows[i].flags, row.flags) << row.time_utc;
            continue;
        }
        ASSERT_EQ(seconds.count(second), 1u) << row.time_utc;
        const std::vector<std::string>& line = seconds.at(second);
        ASSERT_EQ(row.power, line[2]) << row.time_utc;
        ASSERT_EQ(row.qdc, line[3]) << row.time_utc;
        ASSERT_EQ(row.absorption, line[4]) << row.time_utc;
        ASSERT_EQ(row.flags, bits_of(line[5])) << row.time_utc;
    }
    EXPECT_GE(clipped, 3u);
}

// A unit that names no model leaves its text empty: an empty attribute, which a netCDF file holds
// as an attribute of no values rather than failing the day.
TEST(export_units, a_text_the_unit_leaves_empty_is_an_empty_attribute)
{
    report_test::scratch_folders scratch;
    const auto log = scratch.work() / "riometer_HLV.out";
    const std::int64_t day = start_of("2026-05-02");
    const std::vector<record> records = {{day + 10, 100}, {day + 11, 101}};
    write_file(log, log_of(records));
    write_file(scratch.work() / "riometer_HLV.units", std::to_string(day) + " \tAB123\t\tUSB 2.0\t1\t2.1\t\r\n");
    for (const char* format : {"netcdf", "csv"}) {
        const auto run = run_report(
            {"export", "--day", "2026-05-02", "--format", format, "--out", scratch.aux().string(), log.string()},
            now_in_the_future);
        ASSERT_EQ(run.status, 0) << run.err;
        const read_back file = read_with_python(
            scratch.aux() / (std::string("riometer-20260502") + (format[0] == 'n' ? ".nc" : ".csv")));
        expect_rows_are_the_records(file, records);
        EXPECT_EQ(file.attributes.at("unit_serial"), "AB123") << format;
        EXPECT_EQ(file.attributes.at("unit_model"), "") << format;
    }
}

// What a reader takes for missing: a record at the converter's limits has NaN, netCDF's fill
// value, as its power and absorption; an interval without records has NaN throughout and the
// flags' fill value. Written straight from a day's content, as the writer is given it.
TEST(export_units, a_clipped_record_and_an_interval_without_records_read_as_missing)
{
    report_test::scratch_folders scratch;
    const std::int64_t day = start_of("2026-05-02");
    report::export_content content;
    content.day = *report::parse_day("2026-05-02");
    content.station = "TST";
    content.time = {day + 10, day + 11};
    content.raw = {32767, 1000};
    content.calibrated = content.with_sky = true;
    content.power = {std::nanf(""), -101.25F};
    content.qdc = {-100.0F, -100.5F};
    content.absorption = {std::nanf(""), 0.75F};
    content.flags = {1, 0};
    report::export_intervals& intervals = content.intervals;
    intervals.start = {day, day + 10};
    intervals.raw_mean = {std::nanf(""), 1000.0F};
    intervals.power = {std::nanf(""), -101.25F};
    intervals.qdc = {std::nanf(""), -100.5F};
    intervals.absorption = {std::nanf(""), 0.75F};
    intervals.flags = {report::export_no_flags, 0};
    std::string error;
    ASSERT_TRUE(report::write_netcdf(content, report::export_part::records, scratch.aux() / "day.nc", error)) << error;
    ASSERT_TRUE(report::write_netcdf(content, report::export_part::intervals, scratch.aux() / "day-10s.nc", error))
        << error;
    const std::vector<read_back> files = read_with_python({scratch.aux() / "day.nc", scratch.aux() / "day-10s.nc"});
    expect_rows_are_the_records(files[0], {{day + 10, 32767}, {day + 11, 1000}});
    EXPECT_EQ(files[0].rows[0].power + " " + files[0].rows[0].qdc + " " + files[0].rows[0].absorption,
        "masked -100.000 masked");
    EXPECT_EQ(files[0].rows[1].absorption, "0.750");
    ASSERT_EQ(files[1].intervals.size(), 2u);
    EXPECT_EQ(files[1].intervals[0],
        (std::vector<std::string>{std::to_string(day), "masked", "masked", "masked", "masked", "masked"}));
    EXPECT_EQ(files[1].intervals[1][5], "0");
}

// ---- Which days a run writes, and what it leaves alone.

// A log at `log` of two days and a half from `first` (a record every 10 minutes); the time the
// logger would be at then, noon of the third day.
std::int64_t write_two_and_a_half_days(const std::filesystem::path& log, std::int64_t first)
{
    const std::int64_t noon_of_third_day = first + 2 * 86400 + 43200;
    std::vector<record> records;
    for (std::int64_t time = first; time < noon_of_third_day; time += 600)
        records.push_back({time, 1000});
    write_file(log, log_of(records));
    return noon_of_third_day;
}

TEST(export_days, the_default_writes_each_complete_day_once_and_only_force_replaces_a_file)
{
    report_test::scratch_folders scratch;
    const auto log = scratch.work() / "riometer_HLV.out";
    const std::int64_t first = start_of("2026-05-01");
    const std::int64_t now = write_two_and_a_half_days(log, first);
    const auto out = scratch.aux() / "archive";
    const auto file = [&out](const char* day) { return out / ("riometer-" + std::string(day) + ".csv"); };
    const std::vector<std::string> by_default = {"export", "--format", "csv", "--out", out.string(), log.string()};

    const auto first_run = run_report(by_default, now);
    ASSERT_EQ(first_run.status, 0) << first_run.err;
    EXPECT_EQ(first_run.out,
        "wrote " + file("20260501").string() + " (144 records)\nwrote " + file("20260502").string()
            + " (144 records)\n");
    EXPECT_EQ(
        first_run.err, "riometer-report export: 2026-05-03 is still in progress: written only when named with --day\n");
    EXPECT_EQ(folder_entries(out), (std::vector<std::string>{"riometer-20260501.csv", "riometer-20260502.csv"}));

    // A whole file of the export is the day done, left as it is (here with a line of its own).
    const std::string whole = read_file(file("20260502"));
    const std::string kept = whole.substr(0, 33) + "# kept\n" + whole.substr(33);
    write_file(file("20260502"), kept);
    const auto again = run_report(by_default, now);
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.out, "");
    EXPECT_EQ(again.err, first_run.err);
    EXPECT_EQ(read_file(file("20260502")), kept);

    const auto named
        = run_report({"export", "--day", "2026-05-02", "--format", "csv", "--out", out.string(), log.string()}, now);
    EXPECT_EQ(named.status, 0);
    EXPECT_EQ(named.err,
        "riometer-report export: " + file("20260502").string()
            + " exists: left alone (--force "
              "replaces it)\n");
    EXPECT_EQ(read_file(file("20260502")), kept);

    // --force replaces a planted link itself, never what it points at.
    write_file(scratch.aux() / "outside.txt", "not the report's\n");
    std::filesystem::remove(file("20260501"));
    std::filesystem::create_symlink(scratch.aux() / "outside.txt", file("20260501"));
    const auto forced = run_report({"export", "--from", "2026-05-01", "--to", "2026-05-02", "--force", "--format",
                                       "csv", "--out", out.string(), log.string()},
        now);
    EXPECT_EQ(forced.status, 0) << forced.err;
    EXPECT_EQ(read_file(scratch.aux() / "outside.txt"), "not the report's\n");
    EXPECT_FALSE(std::filesystem::is_symlink(file("20260501")));
    EXPECT_NE(read_file(file("20260502")), kept);
    EXPECT_EQ(read_file(file("20260502")).substr(0, 33), "# Conventions: CF-1.8, ACDD-1.3\n#");

    // The day in progress only when named.
    const auto in_progress
        = run_report({"export", "--day", "2026-05-03", "--format", "csv", "--out", out.string(), log.string()}, now);
    EXPECT_EQ(in_progress.status, 0) << in_progress.err;
    EXPECT_EQ(in_progress.out, "wrote " + file("20260503").string() + " (72 records)\n");
    EXPECT_EQ(folder_entries(out),
        (std::vector<std::string>{
            "riometer-20260501.csv", "riometer-20260502.csv", "riometer-20260503.csv"})); // no temporary file left
}

// A day is done only when a whole file of the export stands in its records file's place. Anything
// else there (somebody's file, a link, a copy cut short) is said with what it is and left alone,
// the run ending with status 1 naming the day; --force writes the day over it.
struct planted_case {
    const char* legend;
    bool csv;
    const char* what;
    // Plants it at `target`, from the whole files of the first and second day the export made.
    std::function<void(
        const std::filesystem::path& target, const std::filesystem::path& first, const std::filesystem::path& second)>
        plant;
    bool force_writes = true;
};

void PrintTo(const planted_case& each, std::ostream* out)
{
    *out << each.legend;
}

class export_day_done : public testing::TestWithParam<planted_case> { };

TEST_P(export_day_done, only_a_whole_file_of_the_export_marks_a_day_done)
{
    const planted_case& each = GetParam();
    if (!each.csv && !report::netcdf_available())
        GTEST_SKIP() << report::netcdf_unavailable_reason();
    report_test::scratch_folders scratch;
    const auto log = scratch.work() / "riometer_HLV.out";
    const std::int64_t first = start_of("2026-05-01");
    const std::int64_t now = write_two_and_a_half_days(log, first);
    const std::string format = each.csv ? "csv" : "netcdf";
    const std::string ext = each.csv ? ".csv" : ".nc";
    const auto made = scratch.aux() / "made";
    ASSERT_EQ(run_report({"export", "--format", format, "--out", made.string(), log.string()}, now).status, 0);
    const auto out = scratch.aux() / "archive";
    std::filesystem::create_directory(out);
    const auto target = out / ("riometer-20260501" + ext);
    each.plant(target, made / ("riometer-20260501" + ext), made / ("riometer-20260502" + ext));
    const std::filesystem::file_type planted = std::filesystem::symlink_status(target).type();
    const std::string planted_bytes
        = planted == std::filesystem::file_type::regular ? read_file(target) : std::string();

    const std::vector<std::string> by_default = {"export", "--format", format, "--out", out.string(), log.string()};
    const std::string in_progress
        = "riometer-report export: 2026-05-03 is still in progress: written only when named with --day\n";
    const auto run = run_report(by_default, now);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "wrote " + (out / ("riometer-20260502" + ext)).string() + " (144 records)\n");
    EXPECT_EQ(run.err,
        "riometer-report export: " + target.string() + " is " + each.what
            + ", not a whole export of the day: left alone\n" + in_progress
            + "riometer-report export: not written, something else stands where their file goes: 2026-05-01 "
              "(--force writes over it)\n");
    EXPECT_EQ(std::filesystem::symlink_status(target).type(), planted);
    if (planted == std::filesystem::file_type::regular) {
        EXPECT_EQ(read_file(target), planted_bytes);
    }

    const auto forced = run_report({"export", "--force", "--format", format, "--out", out.string(), log.string()}, now);
    EXPECT_NE(forced.err.find(target.string() + " is " + each.what
                  + ", not a whole export of the day: written over "
                    "(--force)\n"),
        std::string::npos)
        << forced.err;
    if (!each.force_writes) {
        EXPECT_EQ(forced.status, 1);
        EXPECT_EQ(std::filesystem::symlink_status(target).type(), planted);
        return;
    }
    EXPECT_EQ(forced.status, 0) << forced.err;
    // Written over, the day is done.
    const auto after = run_report(by_default, now);
    EXPECT_EQ(after.status, 0);
    EXPECT_EQ(after.err, in_progress);
    EXPECT_EQ(after.out, "");
}

void cut_copy(const std::filesystem::path& from, const std::filesystem::path& to, std::size_t keep_all_but)
{
    const std::string bytes = read_file(from);
    write_file(to, bytes.substr(0, bytes.size() - keep_all_but));
}

INSTANTIATE_TEST_SUITE_P(report, export_day_done,
    testing::Values(planted_case{"an empty file", true, "an empty file",
                        [](auto& target, auto&, auto&) { write_file(target, ""); }},
        planted_case{"a dangling link", true, "a symbolic link",
            [](auto& target, auto&, auto&) { std::filesystem::create_symlink(target.string() + ".gone", target); }},
        planted_case{"a link to a whole file", true, "a symbolic link",
            [](auto& target, auto& whole, auto&) { std::filesystem::create_symlink(whole, target); }},
        planted_case{
            "a FIFO", true, "a FIFO", [](auto& target, auto&, auto&) { ASSERT_TRUE(report_test::make_fifo(target)); }},
        planted_case{"a folder", true, "a folder",
            [](auto& target, auto&, auto&) { std::filesystem::create_directory(target); }, false},
        planted_case{"a CSV without its last line end", true, "a file that is not a whole CSV export of the day",
            [](auto& target, auto& whole, auto&) { cut_copy(whole, target, 1); }},
        planted_case{"a CSV cut in a row", true, "a file that is not a whole CSV export of the day",
            [](auto& target, auto& whole, auto&) { cut_copy(whole, target, 2000); }},
        planted_case{"the next day's CSV", true, "a file that is not a whole CSV export of the day",
            [](auto& target, auto&, auto& next) { write_file(target, read_file(next)); }},
        planted_case{"somebody's text", true, "a file that is not a whole CSV export of the day",
            [](auto& target, auto&, auto&) { write_file(target, "kept\n"); }},
        planted_case{"a netCDF file cut short", false, "a file that is not a whole netCDF file",
            [](auto& target, auto& whole, auto&) { cut_copy(whole, target, 100); }},
        planted_case{"somebody's text as netCDF", false, "a file that is not a whole netCDF file",
            [](auto& target, auto&, auto&) { write_file(target, "kept\n"); }},
        planted_case{"an empty netCDF file", false, "an empty file",
            [](auto& target, auto&, auto&) { write_file(target, ""); }}),
    name_from_legend{});

// Files are written beside the reading of the next days. Whatever is in flight, the output is
// what one day after another gives: a day without records says nothing, a file that cannot be
// written stops the run with its reason, and every file that was written has its line.
TEST(export_days, days_written_side_by_side_are_said_in_day_order)
{
    report_test::scratch_folders scratch;
    const auto log = scratch.work() / "riometer_HLV.out";
    const std::int64_t first = start_of("2026-05-01");
    std::vector<record> records;
    for (std::int64_t second = 0; second < 6 * 86400; second += 600)
        if (second / 86400 != 2) // the third day has no record
            records.push_back({first + second, 1000});
    write_file(log, log_of(records));
    const auto out = scratch.aux() / "archive";
    const auto file = [&out](const std::string& day) { return out / ("riometer-" + day + ".csv"); };
    const std::vector<std::string> all_days = {"export", "--from", "2026-05-01", "--to", "2026-05-06", "--force",
        "--format", "csv", "--out", out.string(), log.string()};

    const auto whole = run_report(all_days, first + 7 * 86400);
    ASSERT_EQ(whole.status, 0) << whole.err;
    std::string expected;
    for (const char* day : {"20260501", "20260502", "20260504", "20260505", "20260506"})
        expected += "wrote " + file(day).string() + " (144 records)\n";
    EXPECT_EQ(whole.out, expected);
    EXPECT_EQ(whole.err, "");

    // The fifth day's file cannot take its place (a folder is there): the run ends with its reason,
    // and the days before it are said, as is any later day whose file was written meanwhile.
    for (const char* day : {"20260501", "20260502", "20260504", "20260505", "20260506"})
        std::filesystem::remove(file(day));
    std::filesystem::create_directories(file("20260505") / "occupied");
    const auto blocked = run_report(all_days, first + 7 * 86400);
    EXPECT_EQ(blocked.status, 1);
    const std::string before = "wrote " + file("20260501").string() + " (144 records)\nwrote "
        + file("20260502").string() + " (144 records)\nwrote " + file("20260504").string() + " (144 records)\n";
    EXPECT_EQ(blocked.out.substr(0, before.size()), before) << blocked.out;
    const bool last_written = std::filesystem::exists(file("20260506"));
    EXPECT_EQ(blocked.out,
        before + (last_written ? "wrote " + file("20260506").string() + " (144 records)\n" : std::string()));
    const std::string said = "riometer-report export: " + file("20260505").string()
        + " is a folder, not a whole export of the day: written over (--force)\n";
    EXPECT_EQ(blocked.err.substr(0, said.size()), said) << blocked.err;
    EXPECT_EQ(std::count(blocked.err.begin(), blocked.err.end(), '\n'), 2) << blocked.err;
    EXPECT_NE(blocked.err.find("cannot put " + file("20260505").string()), std::string::npos) << blocked.err;
}

// A day's rows in time order, each with its own value, whatever the log's order (a clock stepped
// back) and however many pieces the file is written in.
TEST(export_days, a_day_s_rows_come_in_time_order_and_whole)
{
    report_test::scratch_folders scratch;
    const auto log = scratch.work() / "riometer_HLV.out";
    const std::int64_t first = start_of("2026-05-01");
    std::vector<record> records;
    for (std::int32_t i = 0; i < 8000; ++i) // about 300 kB of rows
        records.push_back({first + 10 * i, i});
    std::swap(records[5000], records[5001]);
    std::swap(records[7000], records[6990]);
    write_file(log, log_of(records));
    const auto out = scratch.aux() / "archive";
    const auto run = run_report(
        {"export", "--day", "2026-05-01", "--format", "csv", "--out", out.string(), log.string()}, first + 86400);
    ASSERT_EQ(run.status, 0) << run.err;

    const std::string text = read_file(out / "riometer-20260501.csv");
    const std::size_t rows = text.find("time_utc,epoch_seconds,raw\n");
    ASSERT_NE(rows, std::string::npos) << text.substr(0, 2000);
    std::string expected;
    for (std::int32_t i = 0; i < 8000; ++i) {
        const std::int64_t time = first + 10 * i;
        expected += report::iso_time(time) + "," + std::to_string(time) + "," + std::to_string(i) + "\n";
    }
    EXPECT_TRUE(text.compare(rows + 27, std::string::npos, expected) == 0);
    EXPECT_EQ(text.size() - rows - 27, expected.size());
}

// The log of the run-of-days tests beside the calibration table: `days` days from `first` of a
// quiet sky of one sidereal harmonic at the station's longitude, with what `shape` adds.
std::filesystem::path write_run_of_days_sky(const report_test::scratch_folders& scratch, const char* first, int days,
    const std::function<void(report_test::synthetic_sky&)>& shape)
{
    report_test::synthetic_sky sky;
    sky.first_day = *report::parse_day(first);
    sky.days = days;
    sky.longitude = longitude;
    sky.quiet_dbm = [](double lst) { return -100.0 + 1.5 * std::sin(lst / 24 * 6.283185307179586); };
    shape(sky);
    const auto log = scratch.work() / "riometer_HLV.out";
    write_file(log, log_of(report_test::synthetic_records(sky)));
    write_file(scratch.work() / "receiver.cal", report_test::calibration_fixture());
    return log;
}

// Exports the days from `from` to `to` of `log` in one run into `together`, and each of them
// alone into `alone`, with `options` and the calibration table beside the log.
void export_together_and_alone(const std::filesystem::path& log, const std::vector<std::string>& options,
    const char* from, const char* to, const std::filesystem::path& together, const std::filesystem::path& alone,
    const std::string& legend)
{
    const auto with = [&](std::vector<std::string> arguments, const std::filesystem::path& out) {
        arguments.insert(arguments.begin(), "export");
        arguments.insert(arguments.end(), options.begin(), options.end());
        arguments.insert(arguments.end(),
            {"--longitude", "19.2", "--calibration", (log.parent_path() / "receiver.cal").string(), "--out",
                out.string(), log.string()});
        return arguments;
    };
    const auto all = run_report(with({"--from", from, "--to", to}, together), now_in_the_future);
    ASSERT_EQ(all.status, 0) << legend << ": " << all.err;
    const std::int64_t last = *report::parse_day(to);
    for (std::int64_t day = *report::parse_day(from); day <= last; ++day) {
        const auto one = run_report(with({"--day", report::day_name(day)}, alone), now_in_the_future);
        ASSERT_EQ(one.status, 0) << legend << ": " << one.err;
    }
}

// A run of days reads the log once, each day's quiet-day medians reused by the curves of the days
// after it, and makes several days' files on threads at once: every file, in either format, is
// the one that day's export alone writes, byte for byte.
TEST(export_days, a_run_of_days_writes_the_files_each_day_alone_writes)
{
    report_test::scratch_folders scratch;
    const auto log = write_run_of_days_sky(scratch, "2026-04-19", 12, [](report_test::synthetic_sky& sky) {
        sky.events = {{start_of("2026-04-28") + 10 * 3600, 3.0, 3600}};
        sky.bursts = {{start_of("2026-04-27") + 15 * 3600, start_of("2026-04-27") + 15 * 3600 + 300, 8.0}};
    });
    const struct {
        const char* legend;
        std::vector<std::string> window;
        const char* from;
        const char* to;
    } runs[] = {{"seven days before", {"--days", "7"}, "2026-04-26", "2026-04-30"},
        {"centred", {"--days", "7", "--centred"}, "2026-04-23", "2026-04-27"}};
    for (const auto& run : runs)
        for (const std::string format : {"csv", "netcdf"}) {
            const std::string legend = std::string(run.legend) + ", " + format;
            const auto together = scratch.aux() / (legend + " together");
            const auto alone = scratch.aux() / (legend + " alone");
            std::vector<std::string> options = {"--format", format};
            options.insert(options.end(), run.window.begin(), run.window.end());
            export_together_and_alone(log, options, run.from, run.to, together, alone, legend);
            ASSERT_FALSE(testing::Test::HasFatalFailure());
            const std::vector<std::string> written = folder_entries(together);
            EXPECT_EQ(written.size(), 10u) << legend; // each day's records and 10-second files
            EXPECT_EQ(written, folder_entries(alone)) << legend;
            for (const std::string& name : written) {
                const std::string file = read_file(together / name);
                EXPECT_NE(file.find(format == "csv" ? "# qdc_days:" : "qdc_days"), std::string::npos)
                    << legend << ", " << name << ": no curve";
                EXPECT_TRUE(file == read_file(alone / name)) << legend << ", " << name << " differs";
            }
        }
}

// Days whose windows hold too few quiet days: each curve reaches back to days before its window,
// which the run of days has read for the day before and reuses. Every file is still the one that
// day's export alone writes.
TEST(export_days, days_whose_curves_reach_back_write_the_files_each_day_alone_writes)
{
    report_test::scratch_folders scratch;
    const auto log = write_run_of_days_sky(scratch, "2026-03-01", 26, [](report_test::synthetic_sky& sky) {
        // The 14 days before the first exported day absorbed all day, each by its own depth, but three.
        const std::int64_t absorbed_from = start_of("2026-03-10");
        sky.slow_absorption = [absorbed_from](std::int64_t time) {
            const auto day = (time - absorbed_from) / 86400;
            const double depths[14] = {0.3, 0.45, 0.0, 0.2, 0.6, 0.35, 0.0, 0.5, 0.25, 0.0, 0.4, 0.15, 0.55, 0.3};
            return time >= absorbed_from && day < 14 ? depths[day] : 0.0;
        };
    });
    const auto together = scratch.aux() / "together";
    const auto alone = scratch.aux() / "alone";
    export_together_and_alone(log, {"--format", "csv"}, "2026-03-24", "2026-03-25", together, alone, "reaching back");
    ASSERT_FALSE(testing::Test::HasFatalFailure());
    const std::vector<std::string> written = folder_entries(together);
    ASSERT_EQ(written,
        (std::vector<std::string>{"riometer-20260324-10s.csv", "riometer-20260324.csv", "riometer-20260325-10s.csv",
            "riometer-20260325.csv"}));
    EXPECT_EQ(written, folder_entries(alone));
    for (const std::string& name : written) {
        const std::string file = read_file(together / name);
        // The curve's first day lies before its window: the 14 days before the day.
        const std::string day = name.substr(9, 8);
        const std::string window_start = report::day_name(
            *report::parse_day(day.substr(0, 4) + "-" + day.substr(4, 2) + "-" + day.substr(6, 2)) - 14);
        const std::size_t days_line = file.find("# qdc_days: ");
        ASSERT_NE(days_line, std::string::npos) << name << ": no curve";
        EXPECT_LT(file.substr(days_line + 12, 10), window_start) << name << ": the curve did not reach back";
        EXPECT_TRUE(file == read_file(alone / name)) << name << " differs";
    }
}

// The temporary files are made new: whatever is in the place (a link to another file, a FIFO, a
// file) is never opened, followed or changed.
TEST(export_files, a_new_file_is_never_made_through_something_in_its_place)
{
    report_test::scratch_folders scratch;
    write_file(scratch.aux() / "outside.txt", "not the report's\n");
    std::filesystem::create_symlink(scratch.aux() / "outside.txt", scratch.work() / "link.partial");
    std::filesystem::create_symlink(scratch.aux() / "nothing-yet.txt", scratch.work() / "dangling.partial");
    ASSERT_EQ(mkfifo((scratch.work() / "fifo.partial").c_str(), 0600), 0);
    write_file(scratch.work() / "file.partial", "someone's\n");
    for (const char* name : {"link.partial", "dangling.partial", "fifo.partial", "file.partial"}) {
        bool existed = false;
        std::string reason;
        EXPECT_FALSE(report::write_new_file(scratch.work() / name, "new\n", 4, existed, reason)) << name;
        EXPECT_TRUE(existed) << name << ": " << reason;
    }
    EXPECT_EQ(read_file(scratch.aux() / "outside.txt"), "not the report's\n");
    EXPECT_FALSE(std::filesystem::exists(scratch.aux() / "nothing-yet.txt"));
    EXPECT_EQ(read_file(scratch.work() / "file.partial"), "someone's\n");

    bool existed = true;
    std::string reason;
    ASSERT_TRUE(report::write_new_file(scratch.work() / "new.partial", "new\n", 4, existed, reason)) << reason;
    EXPECT_FALSE(existed);
    EXPECT_EQ(read_file(scratch.work() / "new.partial"), "new\n");
}

// A file written a piece at a time replaces its target only whole: a maker that fails half way
// leaves the old file as it was and no temporary file beside it.
TEST(export_files, a_file_made_in_pieces_is_put_in_place_whole_or_not_at_all)
{
    report_test::scratch_folders scratch;
    const auto target = scratch.work() / "day.csv";
    write_file(target, "old\n");
    std::string error;
    EXPECT_THROW(report::write_file_into_place(
                     target,
                     [](const report::file_bytes_sink& put) -> bool {
                         put("first piece\n");
                         throw std::runtime_error("no room left to format the rest");
                     },
                     error),
        std::runtime_error);
    EXPECT_EQ(read_file(target), "old\n");
    EXPECT_EQ(folder_entries(scratch.work()), (std::vector<std::string>{"day.csv"}));

    ASSERT_TRUE(report::write_file_into_place(
        target, [](const report::file_bytes_sink& put) { return put("one\n") && put("") && put("two\n"); }, error))
        << error;
    EXPECT_EQ(read_file(target), "one\ntwo\n");
    EXPECT_EQ(folder_entries(scratch.work()), (std::vector<std::string>{"day.csv"}));
}

struct refused_case {
    const char* legend;
    std::vector<std::string> arguments; // before the log
    const char* station;                // station.txt beside the log, or nothing
    int status;
    const char* error;
};

class export_refused : public testing::TestWithParam<refused_case> { };

const std::string station_with_a_long_license = "code = HLV\nlicense = " + std::string(1001, 'x') + "\n";

TEST_P(export_refused, says_why_and_writes_nothing)
{
    report_test::scratch_folders scratch;
    const auto log = scratch.work() / "riometer_HLV.out";
    write_file(log, log_of({{start_of("2026-05-01"), 5}}));
    if (GetParam().station != nullptr)
        write_file(scratch.work() / "station.txt", GetParam().station);
    std::vector<std::string> arguments = {"export", "--out", (scratch.aux() / "archive").string()};
    arguments.insert(arguments.end(), GetParam().arguments.begin(), GetParam().arguments.end());
    arguments.push_back(log.string());
    const auto run = run_report(arguments, now_in_the_future);
    EXPECT_EQ(run.status, GetParam().status);
    EXPECT_NE(run.err.find(GetParam().error), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(
        !std::filesystem::exists(scratch.aux() / "archive") || folder_entries(scratch.aux() / "archive").empty());
}

INSTANTIATE_TEST_SUITE_P(report, export_refused,
    testing::Values(refused_case{"unknown format", {"--format", "xml"}, nullptr, 2, "--format wants netcdf or csv"},
        refused_case{"day and last", {"--day", "2026-05-01", "--last", "2"}, nullptr, 2, "--day excludes"},
        refused_case{"from after to", {"--from", "2026-05-02", "--to", "2026-05-01"}, nullptr, 2, "comes after"},
        refused_case{"wrong station line", {}, "code = HLV\nlatitude = north\n", 1,
            "station.txt: line 2: latitude wants degrees north"},
        refused_case{"a station's text past its length", {}, station_with_a_long_license.c_str(), 1,
            "station.txt: line 2: license is longer than 1000 characters"},
        refused_case{"named day without records", {"--day", "2026-05-02"}, nullptr, 1, "no record dated 2026-05-02"},
        refused_case{"missing calibration", {"--calibration", "/nonexistent.cal"}, nullptr, 1, "/nonexistent.cal"}),
    name_from_legend());

} // namespace
