// Fault table rows of the recording itself: the process killed in the middle of a snapshot refresh
// or a log append, the calendar clock stepped under the records, and a long run that must not grow
// its heap or its open descriptors.
#include "fault_table/fault_table.h"
#include "fault_table/heap_in_use.h"

#include "console/console.h"
#include "platform/platform.h"
#include "recording/record_sample.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <random>
#include <regex>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace faults {

namespace {

using clock_type = std::chrono::steady_clock;

// ---- Killed while recording ------------------------------------------------------------------

// The log a kill may leave, and what else may be in the folder: see the row's sentence below,
// docs/reliability.md and the snapshot copy in src/platform/posix.cpp, which say the same.
const std::string new_snapshot_name = "riometer_HLV.out.new";

// How far the values of a log's lines are 0, 1, 2, ... in order, as they must be; a failure if not all.
std::size_t consecutive_values(const std::vector<log_line>& lines, const std::string& context)
{
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (lines[i].value != static_cast<int>(i)) {
            ADD_FAILURE() << context << "record " << i + 1 << " of the log holds " << lines[i].value << ", not " << i
                          << ": a record was lost or doubled";
            return i;
        }
    return lines.size();
}

// record_back_to_back in the row's working directory, its first record holding `first_value`.
std::unique_ptr<child_process> start_recording(fault_run& run, std::size_t first_value, std::optional<int> records)
{
    launch_options options;
    options.program = RECORD_BACK_TO_BACK_PATH;
    options.working_directory = run.work_folder;
    options.arguments = {std::to_string(first_value)};
    if (records)
        options.arguments.push_back(std::to_string(*records));
    options.on_terminal = false;
    return std::make_unique<child_process>(options);
}

const std::string recording_said = "recording\n";

std::vector<record> records_shown(const child_process& child)
{
    const std::string& output = child.output();
    const std::size_t from = output.find(recording_said);
    return from == std::string::npos ? std::vector<record>{}
                                     : records_in(complete_lines(output.substr(from + recording_said.size())));
}

// How long the first record of a run takes, seen from here, from "recording" to its console line:
// the full copy of the log and the time stamp. The median of those seen so far.
class first_record_time {
public:
    void add(std::chrono::microseconds seen)
    {
        seen_.push_back(seen);
        std::sort(seen_.begin(), seen_.end());
    }
    std::chrono::microseconds median() const { return seen_.empty() ? 1ms : seen_[seen_.size() / 2]; }

private:
    std::vector<std::chrono::microseconds> seen_;
};

// Waits for the first record's console line; how long it took from now.
std::optional<std::chrono::microseconds> wait_for_first_record(child_process& child)
{
    const auto from = clock_type::now();
    if (!child.read_until([&child](const std::string&) { return !records_shown(child).empty(); }, 10s))
        return std::nullopt;
    return std::chrono::duration_cast<std::chrono::microseconds>(clock_type::now() - from);
}

// Runs that record back to back on one log, each killed with SIGKILL at a random moment, again
// and again on the same folder: every odd run during its first record (the full copy of the log),
// every even run after it has shown its first record (appended tails and log appends).
// FAULT_TABLE_SEED repeats the draw of the moments.
void killed_while_recording(fault_run& run)
{
    constexpr int rounds = 300;
    constexpr int records_at_start = 3000;
    constexpr int plant_every = 10;
    std::uint64_t seed = std::random_device{}();
    if (const char* given = std::getenv("FAULT_TABLE_SEED"))
        seed = std::strtoull(given, nullptr, 10);
    std::mt19937_64 random(seed);
    std::uniform_real_distribution<double> fraction(0.0, 1.0);
    const std::filesystem::path new_snapshot = run.data_folder / new_snapshot_name;
    std::cout << "killed while recording: seed " << seed << " (FAULT_TABLE_SEED)\n";

    // A log long enough that a full copy of it takes a moment.
    std::string log;
    for (int value = 0; value < records_at_start; ++value)
        log += "1765637000 " + std::to_string(value) + "\r\n";
    write_file(run.log_file, log);

    std::size_t records_in_log = records_at_start;
    first_record_time first_record;
    int during_first = 0;
    int during_later = 0;
    int planted = 0;
    int removals_seen = 0;
    int left_by_kills = 0;
    for (int round = 1; round <= rounds; ++round) {
        const bool after_first_record = round % 2 == 0;
        // Now and then, what a kill between naming the full copy and renaming it leaves: that moment
        // lasts microseconds, so the kills seldom find it by themselves. Planted before a run that
        // is killed after its first record, so that its removal is seen.
        if (round % plant_every == 0 && !std::filesystem::exists(new_snapshot)) {
            // The log without its newest record, as a full copy made one record earlier would be.
            write_file(new_snapshot, log.substr(0, log.rfind('\n', log.size() - 2) + 1));
            ++planted;
        }
        const bool new_snapshot_at_start = std::filesystem::exists(new_snapshot);
        // During the first record: within the time it usually takes. After it: within three times that.
        const double spread = after_first_record ? 3.0 : 1.0;
        const auto delay = std::chrono::microseconds(
            static_cast<std::int64_t>(fraction(random) * spread * static_cast<double>(first_record.median().count())));
        std::ostringstream where;
        where << "seed " << seed << " (FAULT_TABLE_SEED), run " << round << ", killed " << delay.count() << " us after "
              << (after_first_record ? "its first record was shown" : "it began recording") << ": ";
        const std::string context = where.str();

        const auto child = start_recording(run, records_in_log, std::nullopt);
        ASSERT_TRUE(child->read_until_text(recording_said, 10s))
            << context << "the recording program never began; it shows:\n"
            << child->output();
        if (after_first_record) {
            const std::optional<std::chrono::microseconds> took = wait_for_first_record(*child);
            ASSERT_TRUE(took.has_value()) << context << "the recording program showed no record; it shows:\n"
                                          << child->output();
            first_record.add(*took);
        }
        std::this_thread::sleep_for(delay);
        child->send_signal(SIGKILL);
        const std::optional<int> status = child->wait_exit(10s);
        ASSERT_TRUE(status && WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL)
            << context << "the recording program was not killed but ended by itself:\n"
            << child->output();

        const std::vector<record> shown = records_shown(*child);
        ++(shown.empty() ? during_first : during_later);

        // The log: whole records, every earlier record kept, and this run's records as shown, except
        // that the last one shown may have been killed in its append.
        const std::string now = run.log();
        const std::string torn = torn_part(now);
        ASSERT_TRUE(torn.empty()) << context << "the log holds something other than whole records: " << torn;
        ASSERT_TRUE(now.starts_with(log)) << context << "the log lost what earlier runs had written";
        const std::string added = now.substr(log.size());
        const std::string all_shown = log_of(shown);
        const std::string all_but_last = shown.empty() ? "" : log_of({shown.begin(), shown.end() - 1});
        ASSERT_TRUE(added == all_shown || added == all_but_last)
            << context << "the run added \"" << visible(added) << "\" to the log, but its console showed \""
            << visible(all_shown) << "\"";
        const std::vector<log_line> lines_now = parse_log(now);
        ASSERT_EQ(consecutive_values(lines_now, context), lines_now.size());
        records_in_log = lines_now.size();

        // The snapshot, if any: whole records and the log as it stood at some moment.
        if (std::filesystem::exists(run.snapshot_file)) {
            const std::string copy = run.snapshot();
            const std::string snapshot_torn = torn_part(copy);
            ASSERT_TRUE(snapshot_torn.empty())
                << context << "the snapshot holds something other than whole records: " << snapshot_torn;
            ASSERT_TRUE(now.starts_with(copy)) << context << "the snapshot is not a prefix of the log";
        }

        // Nothing else, but perhaps the full copy named and not yet renamed: whole records and a
        // prefix of the log. The run's first refresh removes one an earlier run left.
        for (const std::string& name : folder_entries(run.data_folder))
            ASSERT_TRUE(name == "riometer_HLV.txt" || name == "riometer_HLV.out" || name == new_snapshot_name)
                << context << "a stray file was left in RIOMETER-DATA: " << name;
        if (std::filesystem::exists(new_snapshot)) {
            left_by_kills += new_snapshot_at_start ? 0 : 1;
            const std::string copy = read_file(new_snapshot);
            const std::string new_torn = torn_part(copy);
            ASSERT_TRUE(new_torn.empty())
                << context << new_snapshot_name << " holds something other than whole records: " << new_torn;
            ASSERT_TRUE(now.starts_with(copy)) << context << new_snapshot_name << " is not a prefix of the log";
        }
        if (new_snapshot_at_start && !shown.empty()) {
            ASSERT_FALSE(std::filesystem::exists(new_snapshot))
                << context << new_snapshot_name
                << " left by an earlier run is still there after this run's first record";
            ++removals_seen;
        }
        log = now;
    }

    // A run that is not killed: every record kept, the snapshot the log but its newest record, and
    // nothing left of the kills.
    const auto last = start_recording(run, records_in_log, 5);
    const std::optional<int> status = last->wait_exit(20s);
    ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "the last run did not end well:\n"
                                                                           << last->output();
    const std::vector<record> shown = records_shown(*last);
    ASSERT_EQ(shown.size(), 5u) << last->output();
    EXPECT_EQ(run.log(), log + log_of(shown)) << "the last run's records, appended to the log the kills left";
    EXPECT_EQ(consecutive_values(parse_log(run.log()), "after the last run: "), records_in_log + 5);
    EXPECT_EQ(run.snapshot(), log + log_of({shown.begin(), shown.end() - 1}))
        << "the snapshot should be the log without its newest record";
    EXPECT_EQ(folder_entries(run.data_folder), (std::vector<std::string>{"riometer_HLV.out", "riometer_HLV.txt"}));

    // The kills did land where they were aimed, and every left-over new snapshot was seen to go.
    std::cout << "killed while recording: first record took " << first_record.median().count() << " us (median); "
              << during_first << " kills before the first record was shown, " << during_later << " after; "
              << left_by_kills << " new snapshots left by a kill and " << planted << " planted, " << removals_seen
              << " seen removed by the next run\n";
    EXPECT_GE(during_first, rounds / 10) << "too few kills landed in the first record's full copy";
    EXPECT_GE(during_later, rounds / 10) << "too few kills landed in the records after the first";
    EXPECT_GE(removals_seen, planted) << "left-over new snapshots that no run was seen to remove";
}

// ---- Memory and descriptors -------------------------------------------------------------------

// The descriptors this process holds open, each as "<number> -> <what it names>".
std::vector<std::string> open_descriptors()
{
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const std::filesystem::path target = std::filesystem::read_symlink(entry.path(), error);
        found.push_back(entry.path().filename().string() + " -> " + (error ? "?" : target.string()));
    }
    std::sort(found.begin(), found.end());
    return found;
}

// Standard output sent to /dev/null for as long as this lives, so records print nowhere.
class console_to_dev_null {
public:
    console_to_dev_null()
    {
        std::fflush(stdout);
        saved_ = dup(STDOUT_FILENO);
        const int null_device = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (saved_ >= 0 && null_device >= 0)
            dup2(null_device, STDOUT_FILENO);
        if (null_device >= 0)
            close(null_device);
    }
    ~console_to_dev_null()
    {
        if (saved_ >= 0) {
            dup2(saved_, STDOUT_FILENO);
            close(saved_);
        }
    }
    console_to_dev_null(const console_to_dev_null&) = delete;
    console_to_dev_null& operator=(const console_to_dev_null&) = delete;

private:
    int saved_ = -1;
};

// Records through the real recording and platform code in this process, with what happens to a
// station's files now and then (another program touching the log or the snapshot, the folder
// gone for a few records), so that every way through a record is taken. How many records made it
// into the log.
std::size_t make_records(int count, int& next_value)
{
    std::size_t logged = 0;
    for (int i = 0; i < count; ++i, ++next_value) {
        const int place = next_value % 200;
        if (place == 50) // another program appends to the snapshot: the next refresh copies the whole log
            append_file("RIOMETER-DATA/riometer_HLV.out", "1765637999 -1\r\n");
        if (place == 90) { // another program appends to the log
            append_file("RIOMETER-DATA/riometer_HLV.txt", "1765637999 -2\r\n");
            ++logged;
        }
        if (place == 120) // the folder is gone for three records: refreshes and appends fail
            std::filesystem::rename("RIOMETER-DATA", "RIOMETER-DATA.away");
        if (place == 123)
            std::filesystem::rename("RIOMETER-DATA.away", "RIOMETER-DATA");
        record_sample(next_value);
        logged += place >= 120 && place < 123 ? 0 : 1;
    }
    return logged;
}

// Over 2000 records, the heap in use and the open descriptors stay exactly as they were.
void memory_and_descriptors(fault_run&)
{
    constexpr int warm_up = 200;
    constexpr int measured = 2000;
    // On a memory file system when there is one: flushing every record to a disk costs milliseconds
    // and has nothing to do with what this row measures.
    const std::filesystem::path memory_file_system = "/dev/shm";
    test_folder folder(std::filesystem::is_directory(memory_file_system) ? memory_file_system
                                                                         : std::filesystem::temp_directory_path());
    std::size_t logged = 0;
    std::size_t heap_before = 0;
    std::size_t heap_after = 0;
    std::vector<std::string> descriptors_before;
    std::vector<std::string> descriptors_after;
    {
        const console_to_dev_null quiet;
        find_data_folder();
        start_recording_afresh();
        reset_console();
        int value = 0;
        // Whatever is made once, on the first use of a path, is made during the warm-up.
        logged += make_records(warm_up, value);
        descriptors_before = open_descriptors();
        heap_before = heap_in_use();
        logged += make_records(measured, value);
        heap_after = heap_in_use();
        descriptors_after = open_descriptors();
    }

    const auto growth = static_cast<std::int64_t>(heap_after) - static_cast<std::int64_t>(heap_before);
    EXPECT_LT(growth, measured) << "the heap in use grew from " << heap_before << " to " << heap_after << " bytes over "
                                << measured << " records";
    EXPECT_EQ(descriptors_after, descriptors_before)
        << descriptors_before.size() << " descriptors open before " << measured << " records, "
        << descriptors_after.size() << " after";
    // The records were made: the log holds each one the folder was there for, and the others'.
    const std::string log = folder.read("RIOMETER-DATA/riometer_HLV.txt");
    EXPECT_EQ(torn_part(log), "");
    EXPECT_EQ(parse_log(log).size(), logged);
}

// ---- The calendar clock stepped ---------------------------------------------------------------

// libfaketime's preload library for programs with threads (Debian's libfaketime), wherever the
// system's library layout puts it; nothing if it is not installed.
std::optional<std::filesystem::path> faketime_library()
{
    for (const std::filesystem::path root : {"/usr/lib", "/usr/lib64", "/usr/local/lib"}) {
        std::vector<std::filesystem::path> folders{root};
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(root, error)) // the multiarch folders
            folders.push_back(entry.path());
        for (const std::filesystem::path& folder : folders)
            if (const auto library = folder / "faketime" / "libfaketimeMT.so.1"; std::filesystem::exists(library))
                return library;
    }
    return std::nullopt;
}

const std::regex clock_step_pattern(R"(System clock stepped (back|forward) (\d+) s since the previous record)");

// The calendar clock is set back an hour, then forward a day, under the running logger: each
// step is said once, on the line before the first record it shows in, and the records keep the
// stepped time.
void clock_stepped(fault_run& run)
{
    const std::optional<std::filesystem::path> library = faketime_library();
    if (!library)
        GTEST_SKIP() << "libfaketime is not installed (Debian package libfaketime): its libfaketimeMT.so.1 steps "
                        "the logger's calendar clock";
    // The offset of the logger's calendar clock from the true one, read afresh at every reading,
    // and replaced whole so that no reading finds it half-written.
    const std::filesystem::path offset_file = run.aux_folder / "clock-offset";
    const auto set_offset = [&offset_file](const std::string& offset) {
        const std::filesystem::path next = offset_file.string() + ".new";
        write_file(next, offset + "\n");
        std::filesystem::rename(next, offset_file);
    };
    set_offset("+0");
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    const std::vector<int> values = distinct_values(100);
    const auto logger = run.start(run_options{.items = "speed=20," + run.values_item(values),
        .environment
        = {"LD_PRELOAD=" + library->string(), "FAKETIME_TIMESTAMP_FILE=" + offset_file.string(), "FAKETIME_NO_CACHE=1",
            // The waits and the simulated unit's blocks go by the monotonic clock, which stays true.
            "FAKETIME_DONT_FAKE_MONOTONIC=1",
            // AddressSanitizer's library would have to come before the preloaded one; here it need not.
            std::string("ASAN_OPTIONS=") + (sanitizer ? sanitizer : "") + ":verify_asan_link_order=0"}});
    if (!run.wait_for_records(*logger, 3))
        return;
    const auto said_and_two_records = [](const std::string& step) {
        return [step](const std::string& output) {
            const std::size_t said = output.find(step);
            return said != std::string::npos && records_in(complete_lines(output.substr(said))).size() >= 2;
        };
    };
    set_offset("-3600");
    if (!fault_run::wait_for(*logger, said_and_two_records("System clock stepped back"), "the step back said"))
        return;
    set_offset("+82800");
    if (!fault_run::wait_for(*logger, said_and_two_records("System clock stepped forward"), "the step forward said"))
        return;
    logger->send_key('q');
    EXPECT_EQ(run.wait_for_exit(*logger), 0);

    const std::vector<std::string> lines = run.lines_after_header(*logger);
    const std::vector<record> records = records_in(lines);
    EXPECT_EQ(records.size() + 2, lines.size()) << "records and the two steps only:\n" << logger->output();
    EXPECT_EQ(values_of(records), std::vector<int>(values.begin(), values.begin() + records.size()));
    EXPECT_EQ(run.log(), log_of(records)) << "the log against the console's records, stepped stamps and all";

    // Each step: its line between the last record before it and the first after, the records'
    // time stamps apart by the step (whole seconds, so to within one), the line saying how far.
    struct step {
        const char* direction;
        long long seconds;
    };
    std::size_t next_record = 0;
    std::vector<step> said;
    std::smatch parts;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (std::regex_match(lines[i], record_pattern)) {
            ++next_record;
            continue;
        }
        if (!std::regex_match(lines[i], parts, clock_step_pattern))
            continue;
        said.push_back({parts[1] == "back" ? "back" : "forward", std::stoll(parts[2])});
        ASSERT_GT(next_record, 0u) << "a step said before the first record";
        ASSERT_LT(next_record, records.size()) << "a step said after the last record";
        const long long apart
            = std::stoll(records[next_record].time_stamp) - std::stoll(records[next_record - 1].time_stamp);
        const long long stepped
            = said.back().direction == std::string("back") ? -said.back().seconds : said.back().seconds;
        EXPECT_LE(std::llabs(apart - stepped), 1)
            << "\"" << lines[i] << "\", but the records around it are " << apart << " s apart";
    }
    ASSERT_EQ(said.size(), 2u) << logger->output();
    EXPECT_EQ(said[0].direction, std::string("back"));
    EXPECT_NEAR(said[0].seconds, 3600, 1);
    EXPECT_EQ(said[1].direction, std::string("forward"));
    EXPECT_NEAR(said[1].seconds, 86400, 1);
    run.expect_unit_stopped_and_closed();
    run.expect_terminal_restored(*logger);
}

} // namespace

const std::vector<fault_row>& recording_fault_rows()
{
    static const std::vector<fault_row> rows = {
        {"killed while recording",
            "300 runs that record back to back on one log of 3000 records are each killed with SIGKILL during the "
            "full copy of their first record or a later record's appended tail or log append: the log stays whole "
            "records, keeps every earlier record and holds each record shown (the last one perhaps not yet), the "
            "snapshot is whole records and a prefix of the log, and the only other file a kill may leave is "
            "riometer_HLV.out.new (the full copy named but not yet renamed), whole records and a prefix of the log, "
            "which the next run's first refresh removes.",
            killed_while_recording},
        {"system clock stepped back an hour and forward a day",
            "With libfaketime setting the logger's calendar clock back 3600 s and then forward 86400 s while the "
            "monotonic clock runs true, the console says \"System clock stepped back 3600 s since the previous "
            "record\" and then \"forward 86400 s\" (each to within a second), once each, just before the first "
            "record it shows in, and the log holds the records with their stepped time stamps, as the console showed "
            "them.",
            clock_stepped},
        {"memory and descriptors over 2000 records",
            "2000 records made in one process through the real recording and platform code, with the log and the "
            "snapshot touched by another program and the folder gone now and then, leave the heap in use growing by "
            "less than 2000 bytes and the open descriptors exactly as they were.",
            memory_and_descriptors},
    };
    return rows;
}

} // namespace faults
