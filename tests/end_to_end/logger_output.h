// Reading what the logger printed and wrote: the texts it prints, its record lines and the
// reports that follow them, and the log those records must have made. Shared by the end-to-end
// tests and the fault table; owned by the tests.
#pragma once

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

namespace end_to_end {

// The start of every run, up to the attempt to open the unit.
extern const std::string banner;
// Everything a run with no unit prints.
extern const std::string no_unit_report;
// The line that announces the first block.
extern const std::string collect_announcement;
// The identity rows with this model row, the other rows as the simulated unit reports them.
std::string identity_rows(const std::string& model_row);
// Everything a run with the simulated unit prints before its first block.
extern const std::string opened_header;
// The simulated unit's seven identity texts as a line of the unit history gives them, after the
// time stamp and its space: in the report's order, tab-separated.
extern const std::string simulated_unit_history_fields;

// A record on the console: time stamp, value, copy outcome, bar.
extern const std::regex record_pattern;
// A block that made no record, for each reason the logger gives.
extern const std::regex block_failure_pattern;
// How a record the logger could not append to its log is reported, on the line after it.
extern const std::string append_failure_prefix;

// How the logger says, after a record that found no data folder, how to make the folder.
extern const std::string folder_remedy_prefix;

// The whole report of an append to the log at this full path that failed with this errno value.
std::string append_failure(const std::filesystem::path& log, int error);

struct record {
    std::string time_stamp; // as printed, to compare with the log byte for byte
    int value = 0;
    int copy_outcome = 0;
    std::string append_error; // the "Could not append" line that followed it, if one did
};

// The records among `lines`, each with the append failure reported just after it, if any.
std::vector<record> records_in(const std::vector<std::string>& lines);

std::vector<int> values_of(const std::vector<record>& records);

// The log the program must have written for these records: "<time stamp> <value>\r\n" each.
std::string log_of(const std::vector<record>& records);

} // namespace end_to_end
