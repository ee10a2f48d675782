// The fault table: the faults a field station meets over months unattended (the unit unplugged,
// the disk full, the process killed, a reader holding the snapshot, ...), each row checking that no
// record is lost, doubled or torn and that the logger says what went wrong and goes on. The rows
// live in their themes' files under fault_table/; this file puts the themes in the table's order.
// Every row is its own CTest test (label `faults`), so rows run side by side and one can be run alone.
//
// With FAULT_TABLE_REPORT naming a folder, each row that runs also writes its line of the Markdown
// table there, as <position in the table>.md (scripts/fault-table.sh puts them into
// docs/reliability.md).
#include "fault_table/fault_table.h"

#include "case_name.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using faults::fault_row;

std::vector<fault_row> table_in_order()
{
    std::vector<fault_row> rows;
    for (const auto* theme : {&faults::unit_fault_rows(), &faults::unit_history_fault_rows(),
             &faults::file_fault_rows(), &faults::console_fault_rows(), &faults::stop_fault_rows(),
             &faults::recording_fault_rows(), &faults::start_fault_rows()})
        rows.insert(rows.end(), theme->begin(), theme->end());
    return rows;
}

const std::vector<fault_row> fault_rows = table_in_order();

class fault_table : public faults::fault_run, public testing::WithParamInterface<fault_row> { };

TEST_P(fault_table, row)
{
    GetParam().drive(*this);
}

INSTANTIATE_TEST_SUITE_P(faults, fault_table, testing::ValuesIn(fault_rows), name_from_legend{});

// ---- The Markdown report -------------------------------------------------------------------------

// Text on one line, with the table's column separator escaped and, for a failure message, its
// length bounded.
std::string table_cell(const std::string& text, std::size_t longest = std::string::npos)
{
    std::string cell;
    bool space = false;
    for (const char c : text) {
        if (std::isspace(static_cast<unsigned char>(c)) != 0) {
            space = !cell.empty();
            continue;
        }
        if (space)
            cell += ' ';
        space = false;
        if (c == '|')
            cell += '\\';
        cell += c;
    }
    if (longest != std::string::npos && cell.size() > longest)
        cell = cell.substr(0, longest) + "...";
    return cell;
}

// Writes | fault | what was checked | result | time | of each row that ends into the report folder.
class markdown_report : public testing::EmptyTestEventListener {
public:
    explicit markdown_report(std::filesystem::path folder) : folder_(std::move(folder)) { }

private:
    void OnTestStart(const testing::TestInfo&) override
    {
        first_failure_.clear();
        skip_reason_.clear();
        skipped_ = false;
    }

    void OnTestPartResult(const testing::TestPartResult& part) override
    {
        if (part.failed() && first_failure_.empty())
            first_failure_ = table_cell(part.message(), 300);
        if (part.skipped() && !skipped_) {
            skipped_ = true;
            skip_reason_ = table_cell(part.message(), 300);
        }
    }

    void OnTestEnd(const testing::TestInfo& info) override
    {
        const char* shown = info.value_param();
        for (std::size_t position = 0; position < fault_rows.size(); ++position) {
            const fault_row& row = fault_rows[position];
            if (shown == nullptr || std::string(row.legend) != shown)
                continue;
            std::string result = "pass";
            if (info.result()->Failed())
                result = "fail: " + (first_failure_.empty() ? std::string("(no message)") : first_failure_);
            else if (skipped_)
                result = "skipped: " + skip_reason_;
            char seconds[32];
            std::snprintf(seconds, sizeof seconds, "%.2f s", static_cast<double>(info.result()->elapsed_time()) / 1000);
            char name[32];
            std::snprintf(name, sizeof name, "%02zu.md", position + 1);
            std::ofstream out(folder_ / name, std::ios::trunc);
            out << "| " << table_cell(row.legend) << " | " << table_cell(row.checked) << " | " << result << " | "
                << seconds << " |\n";
            if (!out)
                std::fprintf(stderr, "fault table: cannot write %s\n", (folder_ / name).c_str());
        }
    }

    std::filesystem::path folder_;
    std::string first_failure_;
    std::string skip_reason_;
    bool skipped_ = false;
};

} // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    if (const char* report = std::getenv("FAULT_TABLE_REPORT"); report != nullptr && *report != '\0')
        testing::UnitTest::GetInstance()->listeners().Append(new markdown_report(report));
    return RUN_ALL_TESTS();
}
