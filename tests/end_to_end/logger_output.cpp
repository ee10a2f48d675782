// Reading what the logger printed and wrote; see logger_output.h.
#include "end_to_end/logger_output.h"

#include "unit_identity.h" // the texts the simulated unit reports

#include <cstring>

namespace end_to_end {

const std::string banner = "USB DrDAQ riometer logger\nVersion 1.0\n\n\n\nOpening the device...\n";
const std::string no_unit_report = banner + "Unable to open device\nPress any key\n";
const std::string collect_announcement = "Collect block immediate (channel 4)...\n";

// Builds the rows in a fixed order from `simulator::identity_texts`: codes 4 and 5 after the given
// model row, an empty line, then codes 1, 2, 0 and 6. Each row ends in "\n", so the result can be
// joined straight into `opened_header`.
std::string identity_rows(const std::string& model_row)
{
    const auto& text = simulator::identity_texts;
    auto row = [&text](std::size_t code) { return std::string(text[code]); };
    return model_row + "Serial Number:\t\t " + row(4) + "\n" + "Calibration Date:\t " + row(5) + "\n\n" + row(1) + "\n"
        + "Hardware version " + row(2) + "\n" + "USBDrDAQ.dll version " + row(0) + "\n" + row(6) + "\n";
}

const std::string opened_header = banner + "Device opened successfully\n\n"
    + identity_rows("Model:\t\t\t " + std::string(simulator::identity_texts[3]) + "\n") + collect_announcement;

// Built once, at static initialisation, from the same texts: code 3 (the model) first, then the
// report's order 4, 5, 1, 2, 0, 6. A tab goes before every text but the first.
const std::string simulated_unit_history_fields = [] {
    const auto& text = simulator::identity_texts;
    std::string fields;
    for (const std::size_t code : {3, 4, 5, 1, 2, 0, 6})
        fields += (fields.empty() ? "" : "\t") + std::string(text[code]);
    return fields;
}();

// `regex_match` needs the whole line to fit. "42 -7  1|" gives time stamp "42", value -7 and copy
// outcome 1, with two spaces before the outcome.
const std::regex record_pattern(R"((\d+) (-?\d+)  ([01])\|)");
// The status in a Run/Ready/GetValues failure must be a positive number with no leading zero, so
// "status 0" does not match.
const std::regex block_failure_pattern(
    R"(Block not recorded: (UsbDrDaq(Run|Ready|GetValues) failed with status [1-9]\d*|UsbDrDaqReady reported no complete block within 3000 ms|UsbDrDaqGetValues returned no samples))");
const std::string append_failure_prefix = "Could not append the record to ";
const std::string folder_remedy_prefix = "The data folder ";

std::string append_failure(const std::filesystem::path& log, int error)
{
    return append_failure_prefix + log.string() + ": " + std::strerror(error);
}

std::vector<record> records_in(const std::vector<std::string>& lines)
{
    std::vector<record> records;
    std::smatch parts;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (!std::regex_match(lines[i], parts, record_pattern))
            continue;
        // The time stamp is kept as the matched text, not as a number, so it can be compared with
        // the log byte for byte. `append_error` starts empty.
        record shown{parts[1], std::stoi(parts[2]), std::stoi(parts[3]), {}};
        // Only the very next line is looked at. A failure report that follows any other line is
        // not tied to a record.
        if (i + 1 < lines.size() && lines[i + 1].starts_with(append_failure_prefix))
            shown.append_error = lines[i + 1];
        records.push_back(shown);
    }
    return records;
}

std::vector<int> values_of(const std::vector<record>& records)
{
    std::vector<int> values;
    for (const record& each : records)
        values.push_back(each.value);
    return values;
}

// Each record becomes one line ending in "\r\n".
std::string log_of(const std::vector<record>& records)
{
    std::string log;
    for (const record& each : records)
        log += each.time_stamp + " " + std::to_string(each.value) + "\r\n";
    return log;
}

} // namespace end_to_end
