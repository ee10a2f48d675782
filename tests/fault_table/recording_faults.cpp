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
#include <set>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace faults {

namespace {

using clock_type = std::chrono::steady_clock;

// ---- Killed while recording ------------------------------------------------------------------

// What a kill may leave in the data folder: see the row's sentence below, docs/reliability.md and
// the append and the snapshot copy in src/platform/posix.cpp, which say the same. Every append is
// one write, but Linux ends a write to a file early when the process is killed as the write
// crosses a page boundary of the file: the log's or the snapshot's last line may be cut short there.
const std::string new_snapshot_name = "riometer_HLV.out.new";
const std::string incomplete_line_said = "The log ended in an incomplete line; the record starts a line of its own";
const std::string piece_cut_said_start = "The log ended in a record cut short";

bool ends_mid_line(const std::string& text)
{
    return !text.empty() && text.back() != '\n';
}

// The log without the piece a kill left at its end, if any: its whole lines.
std::string whole_lines(const std::string& log)
{
    const std::size_t line_end = log.rfind('\n');
    return line_end == std::string::npos ? std::string() : log.substr(0, line_end + 1);
}

// What the first record after a piece says: the piece, without its CR.
std::string piece_cut_said(const std::string& log)
{
    std::string piece = log.substr(whole_lines(log).size());
    if (piece.ends_with('\r'))
        piece.pop_back();
    return piece_cut_said_start + " (\"" + piece + "\"); it is cut back to its last whole record";
}

std::size_t count_starting_with(const std::vector<std::string>& lines, const std::string& start)
{
    return static_cast<std::size_t>(std::count_if(
        lines.begin(), lines.end(), [&start](const std::string& line) { return line.starts_with(start); }));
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

// The console lines after "recording": records, and what the recording says besides.
std::vector<std::string> lines_shown(const child_process& child)
{
    const std::string& output = child.output();
    const std::size_t from = output.find(recording_said);
    return from == std::string::npos ? std::vector<std::string>{}
                                     : complete_lines(output.substr(from + recording_said.size()));
}

std::vector<record> records_shown(const child_process& child)
{
    return records_in(lines_shown(child));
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

// What a killed run may have made of the log `before` (what earlier runs left): when that ended in
// a piece a kill cut short, the piece cut off by its first append; then the records it showed, in
// order, each whole but the last, which may also be cut short or not there at all. How many whole
// records it added; nothing (and a failure saying what it did) otherwise.
std::optional<std::size_t> records_appended(
    const std::string& before, const std::string& now, const std::vector<record>& shown, const std::string& context)
{
    if (now == before && shown.size() < 2)
        return 0; // killed before its first append began
    const std::string kept = whole_lines(before);
    if (!now.starts_with(kept)) {
        ADD_FAILURE() << context << "the log lost what earlier runs had written";
        return std::nullopt;
    }
    const std::string added = now.substr(kept.size());
    const std::string all = shown.empty() ? "" : log_of(shown);
    const std::string all_but_last = shown.size() < 2 ? "" : log_of({shown.begin(), shown.end() - 1});
    if (added == all)
        return shown.size();
    if (all.starts_with(added) && added.starts_with(all_but_last))
        return shown.size() - 1;
    ADD_FAILURE() << context << "the run left \"" << visible(added) << "\" after the log's whole lines, but its "
                  << "console showed \"" << visible(all) << "\"";
    return std::nullopt;
}

// The log after the last run: every line a whole record that the console of some run showed (or
// that the log held at the start), holding 0, 1, 2, ... in order: no piece a kill cut short was
// made a record with a false value, and no record was lost or doubled.
void expect_every_line_a_record_shown(
    const std::string& log, const std::set<std::string>& records_shown_ever, std::size_t records)
{
    std::size_t next_value = 0;
    for (std::size_t start = 0; start < log.size();) {
        const std::size_t end = log.find('\n', start);
        ASSERT_NE(end, std::string::npos)
            << "the log's last line has no line end: \"" << visible(log.substr(start)) << "\"";
        const std::string line = log.substr(start, end + 1 - start);
        const std::vector<log_line> parsed = parse_log(line);
        ASSERT_TRUE(torn_part(line).empty() && parsed.size() == 1)
            << "the line at byte " << start << " is not a whole record: \"" << visible(line) << "\"";
        ASSERT_TRUE(records_shown_ever.contains(line))
            << "the line at byte " << start << " is a record no run showed: \"" << visible(line) << "\"";
        ASSERT_EQ(parsed.front().value, static_cast<int>(next_value))
            << "the record at byte " << start << ": a record was lost or doubled";
        ++next_value;
        start = end + 1;
    }
    EXPECT_EQ(next_value, records) << "whole records in the log";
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
    // Every record line the log held at the start or a run's console showed.
    std::set<std::string> records_shown_ever;
    for (std::size_t start = 0; start < log.size(); start = log.find('\n', start) + 1)
        records_shown_ever.insert(log.substr(start, log.find('\n', start) + 1 - start));
    first_record_time first_record;
    int during_first = 0;
    int during_later = 0;
    int new_snapshots_planted = 0;
    int new_snapshots_removed = 0;
    int new_snapshots_left = 0;
    int log_cuts = 0;
    int snapshot_cuts = 0;
    int pieces_cut = 0;
    // A log whose last line a kill cut short: the first bytes of a record, no line end.
    const auto cut_log = [&] {
        if (ends_mid_line(log))
            return;
        append_file(run.log_file, "17656");
        log = run.log();
    };
    // A snapshot whose last line a kill cut short: a digit and the CR LF missing.
    const auto cut_snapshot = [&run] {
        if (!std::filesystem::exists(run.snapshot_file) || ends_mid_line(run.snapshot()))
            return;
        const std::string copy = run.snapshot();
        write_file(run.snapshot_file, copy.substr(0, copy.size() - 3));
    };
    for (int round = 1; round <= rounds; ++round) {
        const bool after_first_record = round % 2 == 0;
        // Now and then, what a kill leaves only when it lands in a moment of microseconds, which
        // the kills seldom find by themselves: the full copy named but not yet renamed, the log's
        // last line cut short, the snapshot's last line cut short. Planted before a run that is
        // killed after its first record, so that what that run makes of it is seen.
        if (round % plant_every == 0) {
            switch ((round / plant_every) % 3) {
            case 0:
                if (!std::filesystem::exists(new_snapshot)) { // the log as a full copy one record earlier had it
                    write_file(new_snapshot, log.substr(0, log.rfind('\n', log.size() - 2) + 1));
                    ++new_snapshots_planted;
                }
                break;
            case 1:
                cut_log();
                break;
            default:
                cut_snapshot();
                break;
            }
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

        const std::vector<std::string> lines = lines_shown(*child);
        const std::vector<record> shown = records_in(lines);
        ++(shown.empty() ? during_first : during_later);
        for (std::size_t i = 0; i < shown.size(); ++i)
            ASSERT_EQ(shown[i].value, static_cast<int>(records_in_log + i))
                << context << "record " << i + 1 << " shown";
        for (const record& each : shown)
            records_shown_ever.insert(log_of({each}));

        // The log: every earlier record kept, and this run's records as shown, but the last one,
        // which may be missing or cut short; a piece an earlier kill left, cut off and said.
        const std::string now = run.log();
        const std::optional<std::size_t> appended = records_appended(log, now, shown, context);
        ASSERT_TRUE(appended.has_value());
        records_in_log += *appended;
        ASSERT_EQ(std::count(lines.begin(), lines.end(), incomplete_line_said), 0)
            << context << "a piece of a record was taken for another program's text";
        if (ends_mid_line(log)) {
            if (shown.size() >= 2) {
                ASSERT_EQ(lines.at(1), piece_cut_said(log))
                    << context << "the first record after a piece should say that it cut the piece off";
            }
            pieces_cut += std::count(lines.begin(), lines.end(), piece_cut_said(log)) > 0 ? 1 : 0;
        } else {
            ASSERT_EQ(count_starting_with(lines, piece_cut_said_start), 0u)
                << context << "said the log ended in a record cut short, but it ended with a line end";
        }
        log_cuts += ends_mid_line(now) && now != log ? 1 : 0;

        // The snapshot, if any: the log as it stood at some moment, perhaps with its last line cut
        // short, which readers take as incomplete. A piece the log ended in when it was copied is
        // cut off the log by the next append, so only the snapshot's whole lines are the log's;
        // once the run has shown a record, its first refresh has copied the whole log as it stood
        // at the start, replacing whatever an earlier kill left.
        if (std::filesystem::exists(run.snapshot_file)) {
            const std::string copy = run.snapshot();
            ASSERT_TRUE(now.starts_with(whole_lines(copy)))
                << context << "the snapshot's whole lines are not the log's first lines";
            if (!shown.empty()) {
                ASSERT_GE(copy.size(), whole_lines(log).size())
                    << context << "the snapshot is shorter than the log was before the run's first record";
            }
            snapshot_cuts += ends_mid_line(copy) && copy.size() > log.size() ? 1 : 0;
        }

        // Nothing else, but perhaps the full copy named and not yet renamed: a prefix of the log.
        // The run's first refresh removes one an earlier run left.
        for (const std::string& name : folder_entries(run.data_folder))
            ASSERT_TRUE(name == "riometer_HLV.txt" || name == "riometer_HLV.out" || name == new_snapshot_name)
                << context << "a stray file was left in RIOMETER-DATA: " << name;
        if (std::filesystem::exists(new_snapshot)) {
            new_snapshots_left += new_snapshot_at_start ? 0 : 1;
            const std::string copy = read_file(new_snapshot);
            // A copy of the log as it stood: at a line end, or the log as the run began, a piece
            // at its end that the run's first append then cut off.
            ASSERT_TRUE(copy == log || (now.starts_with(copy) && !ends_mid_line(copy)))
                << context << new_snapshot_name << " is not a whole copy of the log as it stood: it ends in \""
                << visible(copy.substr(copy.rfind('\n', copy.size() - 2) + 1)) << "\"";
        }
        if (new_snapshot_at_start && !shown.empty()) {
            ASSERT_FALSE(std::filesystem::exists(new_snapshot))
                << context << new_snapshot_name
                << " left by an earlier run is still there after this run's first record";
            ++new_snapshots_removed;
        }
        log = now;
    }

    // A run that is not killed, after a kill that cut both files' last lines: the piece cut off and
    // said, every record kept, the snapshot the log but its newest record, nothing else left.
    cut_log();
    cut_snapshot();
    const auto last = start_recording(run, records_in_log, 5);
    const std::optional<int> status = last->wait_exit(20s);
    ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "the last run did not end well:\n"
                                                                           << last->output();
    const std::vector<record> shown = records_shown(*last);
    ASSERT_EQ(shown.size(), 5u) << last->output();
    for (const record& each : shown)
        records_shown_ever.insert(log_of({each}));
    EXPECT_EQ(visible(run.log()), visible(whole_lines(log) + log_of(shown)))
        << "the last run's records, appended to the log the kills left, its piece cut off";
    const std::vector<std::string> lines = lines_shown(*last);
    ASSERT_TRUE(ends_mid_line(log));
    EXPECT_EQ(std::count(lines.begin(), lines.end(), piece_cut_said(log)), 1) << last->output();
    expect_every_line_a_record_shown(run.log(), records_shown_ever, records_in_log + 5);
    EXPECT_EQ(visible(run.snapshot()), visible(whole_lines(log) + log_of({shown.begin(), shown.end() - 1})))
        << "the snapshot should be the log without its newest record";
    EXPECT_EQ(folder_entries(run.data_folder), (std::vector<std::string>{"riometer_HLV.out", "riometer_HLV.txt"}));

    // The kills did land where they were aimed, and whatever was planted was seen dealt with.
    std::cout << "killed while recording: first record took " << first_record.median().count() << " us (median); "
              << during_first << " kills before the first record was shown, " << during_later << " after; " << log_cuts
              << " log and " << snapshot_cuts << " snapshot lines cut short by a kill; " << new_snapshots_left
              << " new snapshots left by a kill and " << new_snapshots_planted << " planted, " << new_snapshots_removed
              << " seen removed by the next run; " << pieces_cut << " pieces of records seen cut off by the next run\n";
    EXPECT_GE(during_first, rounds / 10) << "too few kills landed in the first record's full copy";
    EXPECT_GE(during_later, rounds / 10) << "too few kills landed in the records after the first";
    EXPECT_GE(new_snapshots_removed, new_snapshots_planted) << "left-over new snapshots that no run was seen to remove";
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
    std::vector<std::string> environment = preloading(*library);
    environment.insert(environment.end(),
        {"FAKETIME_TIMESTAMP_FILE=" + offset_file.string(), "FAKETIME_NO_CACHE=1",
            // The waits and the simulated unit's blocks go by the monotonic clock,
            // which stays true.
            "FAKETIME_DONT_FAKE_MONOTONIC=1"});
    const std::vector<int> values = distinct_values(100);
    const auto logger
        = run.start(run_options{.items = "speed=20," + run.values_item(values), .environment = environment});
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

// ---- A power cut after any record -------------------------------------------------------------

// A power cut may come at any moment; a record shown must survive it. A library preloaded into the
// logger notes every sync it makes among the simulated unit's driver calls, so the trace shows,
// after each block's fetch and before the next block starts, the log synced at exactly its length
// with that block's record, and the unit history synced with its line before the first block.
void power_cut_after_any_record(fault_run& run)
{
    const std::vector<int> values = distinct_values(100);
    std::vector<std::string> environment = preloading(SYNC_SHIM_PATH);
    environment.push_back("RIOMETER_SYNC_TRACE=" + run.trace_file.string());
    const auto logger
        = run.start(run_options{.items = "speed=20," + run.values_item(values), .environment = environment});
    if (!run.wait_for_records(*logger, 6))
        return;
    logger->send_key('q');
    EXPECT_EQ(run.wait_for_exit(*logger), 0);

    const std::vector<record> records = records_in(run.lines_after_header(*logger));
    ASSERT_GE(records.size(), 6u);
    EXPECT_EQ(run.log(), log_of(records));
    const std::string log_path = std::filesystem::canonical(run.log_file).string();
    const std::string history_synced = "fsync " + std::to_string(read_file(run.unit_history_file).size()) + " "
        + std::filesystem::canonical(run.unit_history_file).string();

    const std::vector<std::string> calls = run.trace();
    const auto first_block = std::find_if(
        calls.begin(), calls.end(), [](const std::string& call) { return call.starts_with("UsbDrDaqSetTrigger"); });
    EXPECT_TRUE(std::find(calls.begin(), first_block, history_synced) != first_block)
        << "the unit history was not synced with its line before the first block: no \"" << history_synced << "\"";
    // Each record: its block's fetch, then the log synced with it, before the next block starts.
    std::size_t log_size = 0;
    auto call = calls.begin();
    for (std::size_t i = 0; i < records.size(); ++i) {
        log_size += log_of({records[i]}).size();
        call = std::find_if(
            call, calls.end(), [](const std::string& each) { return each.starts_with("UsbDrDaqGetValues"); });
        ASSERT_NE(call, calls.end()) << "no fetch for record " << i + 1;
        const auto next_block
            = std::find_if(call, calls.end(), [](const std::string& each) { return each.starts_with("UsbDrDaqRun"); });
        const std::string synced = "fsync " + std::to_string(log_size) + " " + log_path;
        EXPECT_TRUE(std::find(call, next_block, synced) != next_block)
            << "record " << i + 1 << " was not on the disk before the next block started: no \"" << synced
            << "\" between its fetch and the next block";
        call = next_block;
    }
}

} // namespace

const std::vector<fault_row>& recording_fault_rows()
{
    static const std::vector<fault_row> rows = {
        {"killed while recording",
            "300 runs that record back to back on one log of 3000 records are each killed with SIGKILL during the "
            "full copy of their first record or a later record's appended tail or log append: the log keeps every "
            "earlier record and holds each record shown, whole, but the last one, which may be missing or, when the "
            "kill cut its write at a page boundary of the file, a piece without a line end; the next run's first "
            "append cuts the piece off and says \"The log ended in a record cut short (\"<piece>\"); it is cut back to "
            "its last whole record\", so no piece becomes a record with a false value. The snapshot is a prefix of "
            "the log (or the log as the run began, its piece not yet cut off), perhaps with its last line cut the "
            "same way, and the next run's first refresh copies the whole log over it; the only other file a kill may "
            "leave is riometer_HLV.out.new (the full copy named but not yet renamed), a whole earlier log, which that "
            "refresh removes. Cut lines and left-over copies are also planted, and a last run after both files were "
            "cut leaves every line of the log a whole record that the console of some run showed, in order, and the "
            "snapshot the log without its newest record.",
            killed_while_recording},
        {"system clock stepped back an hour and forward a day",
            "With libfaketime setting the logger's calendar clock back 3600 s and then forward 86400 s while the "
            "monotonic clock runs true, the console says \"System clock stepped back 3600 s since the previous "
            "record\" and then \"forward 86400 s\" (each to within a second), once each, just before the first "
            "record it shows in, and the log holds the records with their stepped time stamps, as the console showed "
            "them.",
            clock_stepped},
        {"power cut after any record",
            "With a library preloaded that notes every sync the logger makes among the simulated unit's driver "
            "calls, the unit history is synced with its line before the first block, and after each block's fetch, "
            "before the next block starts, the log is synced at exactly its length with that block's record: a "
            "power cut after a record shown loses none of it.",
            power_cut_after_any_record},
        {"memory and descriptors over 2000 records",
            "2000 records made in one process through the real recording and platform code, with the log and the "
            "snapshot touched by another program and the folder gone now and then, leave the heap in use growing by "
            "less than 2000 bytes and the open descriptors exactly as they were.",
            memory_and_descriptors},
    };
    return rows;
}

} // namespace faults
