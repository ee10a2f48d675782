// What riometer-report costs on a year of logging: a 512 MiB log (about 29.8 million records,
// 380 days at the logger's cadence of 1.1 s) made on the spot, and logs cut from it. Rows:
//
//   wc_l/year            `wc -l` of the 512 MiB log: the yardstick for summary
//   summary/year         `riometer-report summary` of the same log
//   wc_l/year_one_cpu, summary/year_one_cpu  the same two held to one processor (`taskset -c 0`),
//                        as when other work holds the other: summary reads in two halves at once
//                        and gains nothing then
//   plot_day/year        `plot --day D` of one day out of the 512 MiB log
//   plot_day/day         the same day out of a log holding only that day (its very lines)
//   check/year           `check` of the 512 MiB log
//   start/true, start/help  the floor under every process row: starting /bin/true, and
//                        `riometer-report --help` (the program starting and ending, reading nothing)
//   summary_memory/SIZE  summary of the first 1 MiB, 64 MiB and the whole 512 MiB, run in a
//                        forked child: how far its resident size rose above its size at the start
//                        (VmHWM, reset before, less VmRSS), and that peak
//   absorption/year      `absorption --day D` (quiet-day curve from the 14 days before D, then D)
//                        out of the 512 MiB log
//   qdc/year             `qdc --day D` (the quiet-day curve alone) out of the 512 MiB log
//   summary/fifteen_days `summary` of a log holding only those 15 days (their very lines)
//   absorption/fifteen_days, qdc/fifteen_days  the same two out of that 15-day log: the very
//                        records summary/fifteen_days reads, so these pairs compare like with like
//   absorption_memory/LOG  the same for absorption, out of the 15-day log and out of the
//                        512 MiB log
//   export_day/csv, export_day/netcdf  `export --day D` of the plotted day out of the 512 MiB log,
//                        without the sky (as plot_day/year draws it), in each format (netCDF
//                        through the netCDF library, which riometer-report loads to write it)
//   export_year/F        `export --format F` (csv, netcdf) of every day of the 512 MiB log in one
//                        call, with a longitude and a calibration, so that each day has its
//                        quiet-day curve
//   export_year_memory/F  the same in a forked child, for its memory
//   copy_exports/F       the files export_year/F wrote, written again from memory one after
//                        another, each flushed before the next as export does: their write time
//
// Each process row starts the built program with posix_spawn (output to /dev/null) and waits
// for it; the files were just written or read, so the page cache is warm, as for `wc -l`.
// RIOMETER_BENCH_BASELINE may name another riometer-report (the build of an earlier commit): the
// rows that start the program (start/help, check/year, summary/year, export_day/F, export_year/F)
// then run it too, as ROW/baseline, interleaved with this build's, so a change is measured side by
// side under the same load.
// The folder to work in comes from RIOMETER_BENCH_DIR or the first argument left after Google
// Benchmark's own flags; the logs (about 1.1 GiB) are removed when the benchmark ends.
// scripts/bench-report.sh runs it; docs/performance.md has the results.
#include "commands.h"
#include "platform/memory.h"

#include <benchmark/benchmark.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

constexpr int repetitions = 5;
constexpr std::int64_t year_start = 1735689600; // 2025-01-01 00:00:00 UTC
constexpr std::int64_t seconds_per_day = 86400;
constexpr std::uint64_t year_bytes = 512ull << 20;
constexpr std::int64_t plotted_day = 199; // 2025-07-19, counted from year_start
constexpr const char* plotted_day_name = "2025-07-19";

const char* const year_log = "year.txt";
const char* const day_log = "day.txt";
const char* const fifteen_days_log = "fifteen-days.txt";
const char* const calibration_file = RIOMETER_CALIBRATION_PATH;
constexpr const char* station_longitude = "19.23";
const char* const plots_folder = "plots";
const char* const exports_folder = "exports";
const char* const exports_copy = "exports-copy";

[[noreturn]] void fail(const std::string& what)
{
    std::fprintf(stderr, "report_bench: %s: %s\n", what.c_str(), std::strerror(errno));
    std::exit(2);
}

void write_all(int fd, const char* data, std::size_t size, const char* path)
{
    while (size > 0) {
        const ssize_t written = write(fd, data, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            fail(std::string("cannot write ") + path);
        data += written;
        size -= static_cast<std::size_t>(written);
    }
}

// The byte offsets in the year's log where each day's records begin (one past the last day too).
std::vector<std::uint64_t> day_offsets;

// Writes the year's log: records at the logger's cadence, values of a sky that repeats every
// sidereal day, with noise and now and then an absorption dip, five digits each, so every line
// is "1735689600 16500\r\n", 18 bytes.
void make_year_log()
{
    const int fd = open(year_log, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        fail(std::string("cannot create ") + year_log);
    std::vector<char> block;
    block.reserve(8 << 20);
    std::uint64_t written = 0;
    std::uint64_t state = 0x9E3779B97F4A7C15ULL;
    std::int64_t day = -1;
    for (std::uint64_t n = 0; written + block.size() + 18 <= year_bytes; ++n) {
        const std::int64_t time = year_start + static_cast<std::int64_t>(n * 11 / 10);
        while ((time - year_start) / seconds_per_day > day) {
            day_offsets.push_back(written + block.size());
            ++day;
        }
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        const double sky = 2.0 * 3.141592653589793 * static_cast<double>(time) / 86164.0905;
        const double dip = (time / 3600) % 11 == 0 ? 0.8 : 1.0;
        const double level = (16500.0 + 2000.0 * std::sin(sky + 0.7) + 400.0 * std::sin(2 * sky + 2.3)) * dip
            + static_cast<double>(state % 161) - 80.0;
        const int value = static_cast<int>(std::lround(level));
        char line[32];
        std::snprintf(line, sizeof line, "%lld %05d\r\n", static_cast<long long>(time), value);
        block.insert(block.end(), line, line + 18);
        if (block.size() >= (8u << 20) - 64) {
            write_all(fd, block.data(), block.size(), year_log);
            written += block.size();
            block.clear();
        }
    }
    write_all(fd, block.data(), block.size(), year_log);
    written += block.size();
    day_offsets.push_back(written);
    if (close(fd) != 0)
        fail(std::string("cannot close ") + year_log);
}

// Copies bytes [from, to) of the year's log into `path`.
void cut_year_log(const char* path, std::uint64_t from, std::uint64_t to)
{
    const int in = open(year_log, O_RDONLY | O_CLOEXEC);
    const int out = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (in < 0 || out < 0)
        fail(std::string("cannot make ") + path);
    std::vector<char> buffer(to - from);
    if (pread(in, buffer.data(), buffer.size(), static_cast<off_t>(from)) != static_cast<ssize_t>(buffer.size()))
        fail(std::string("cannot read ") + year_log);
    write_all(out, buffer.data(), buffer.size(), path);
    close(in);
    close(out);
}

// Reads a file once, so that its pages are in the cache before the timing, and flushes it, so
// that writing it back to the disk does not compete with the timing.
void warm(const char* path)
{
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        fail(std::string("cannot open ") + path);
    fsync(fd);
    std::vector<char> buffer(1 << 20);
    while (read(fd, buffer.data(), buffer.size()) > 0) { }
    close(fd);
}

// Runs a program with its output to /dev/null; its exit status.
int run_program(const std::vector<std::string>& arguments)
{
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    const int started = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (started != 0) {
        errno = started;
        fail("cannot start " + arguments[0]);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0)
        if (errno != EINTR)
            fail("cannot wait for " + arguments[0]);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void bm_program(benchmark::State& state, std::vector<std::string> arguments, int highest_good_status)
{
    const int status = run_program(arguments); // the first run warms the cache
    if (status > highest_good_status) {
        state.SkipWithError(("exit status " + std::to_string(status)).c_str());
        return;
    }
    for (auto _ : state)
        run_program(arguments);
}

double status_bytes(const char* key)
{
    std::ifstream in("/proc/self/status");
    std::string name;
    for (std::string line; std::getline(in, line);)
        if (line.starts_with(std::string(key) + ":"))
            return std::strtod(line.c_str() + std::strlen(key) + 1, nullptr) * 1024.0;
    return 0;
}

// An output that keeps nothing: the summary's text is not what is measured.
class null_buffer : public std::streambuf {
protected:
    int overflow(int c) override { return c; }
    std::streamsize xsputn(const char*, std::streamsize count) override { return count; }
};

// Runs the command inside a child of this process (forked, so the program's code is already
// there and no earlier row's memory counts): its peak resident size above its size at the start,
// and the peak itself.
void bm_memory(benchmark::State& state, std::vector<std::string> arguments, std::int64_t now = 0)
{
    double growth = 0;
    double peak = 0;
    for (auto _ : state) {
        int ends[2];
        if (pipe(ends) != 0)
            fail("cannot make a pipe");
        const pid_t child = fork();
        if (child < 0)
            fail("cannot fork");
        if (child == 0) {
            close(ends[0]);
            report::prepare_memory(); // as the program's entry sets it up
            null_buffer nothing;
            std::ostream out(&nothing);
            std::ofstream("/proc/self/clear_refs") << "5";
            const double figures[2] = {status_bytes("VmRSS"), 0};
            const int status = report::run_report(arguments, out, out, now);
            const double result[3] = {figures[0], status_bytes("VmHWM"), static_cast<double>(status)};
            [[maybe_unused]] const ssize_t written = write(ends[1], result, sizeof result);
            _exit(0);
        }
        close(ends[1]);
        double result[3] = {0, 0, -1};
        [[maybe_unused]] const ssize_t got = read(ends[0], result, sizeof result);
        close(ends[0]);
        int wait_status = 0;
        waitpid(child, &wait_status, 0);
        if (result[2] != 0)
            state.SkipWithError((arguments[0] + " failed").c_str());
        growth = std::max(growth, result[1] - result[0]);
        peak = std::max(peak, result[1]);
    }
    state.counters["peak_rss"] = benchmark::Counter(peak, benchmark::Counter::kDefaults, benchmark::Counter::kIs1024);
    state.counters["rss_growth"]
        = benchmark::Counter(growth, benchmark::Counter::kDefaults, benchmark::Counter::kIs1024);
}

template <typename Run> void register_row(const std::string& name, benchmark::IterationCount iterations, Run run)
{
    benchmark::RegisterBenchmark(name.c_str(), run)
        ->Iterations(iterations)
        ->Repetitions(repetitions)
        ->DisplayAggregatesOnly()
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    const char* folder = std::getenv("RIOMETER_BENCH_DIR");
    if (argc > 1)
        folder = argv[1];
    if (folder == nullptr || *folder == '\0') {
        std::fprintf(stderr,
            "usage: %s [benchmark flags] FOLDER (or RIOMETER_BENCH_DIR=FOLDER)\n"
            "Makes a 512 MiB log and logs cut from it (about 1.1 GiB) in FOLDER and removes them at the end.\n",
            argv[0]);
        return 2;
    }
    if (chdir(folder) != 0)
        fail(std::string("cannot enter ") + folder);
    mkdir(plots_folder, 0755);

    make_year_log();
    cut_year_log(day_log, day_offsets[plotted_day], day_offsets[plotted_day + 1]);
    cut_year_log(fifteen_days_log, day_offsets[plotted_day - 14], day_offsets[plotted_day + 1]);
    const char* const first_mib = "first-1MiB.txt";
    const char* const first_64mib = "first-64MiB.txt";
    cut_year_log(first_mib, 0, (1u << 20) / 18 * 18);
    cut_year_log(first_64mib, 0, (64u << 20) / 18 * 18);
    for (const char* path : {year_log, day_log, fifteen_days_log, first_mib, first_64mib})
        warm(path);
    sync();
    benchmark::AddCustomContext("year_log",
        std::to_string(day_offsets.back()) + " bytes, " + std::to_string(day_offsets.back() / 18) + " records, "
            + std::to_string(day_offsets.size() - 1) + " days");
    benchmark::AddCustomContext("plotted_day", plotted_day_name);

    const std::string report = RIOMETER_REPORT_PATH;
    // This build's program, and the baseline's when one is named: each with the suffix of its rows.
    std::vector<std::pair<std::string, std::string>> programs = {{"", report}};
    if (const char* baseline = std::getenv("RIOMETER_BENCH_BASELINE"))
        programs.emplace_back("/baseline", baseline);
    register_row("wc_l/year", 10, [](benchmark::State& state) { bm_program(state, {"wc", "-l", year_log}, 0); });
    for (const auto& [suffix, program] : programs)
        register_row("summary/year" + suffix, 10, [program](benchmark::State& state) {
            bm_program(state, {program, "summary", year_log}, 0);
        });
    register_row("wc_l/year_one_cpu", 10, [](benchmark::State& state) {
        bm_program(state, {"taskset", "-c", "0", "wc", "-l", year_log}, 0);
    });
    register_row("summary/year_one_cpu", 10, [report](benchmark::State& state) {
        bm_program(state, {"taskset", "-c", "0", report, "summary", year_log}, 0);
    });
    for (const char* log : {year_log, day_log}) {
        const std::string row = std::string("plot_day/") + (log == year_log ? "year" : "day");
        register_row(row, 50, [report, log](benchmark::State& state) {
            bm_program(state, {report, "plot", "--day", plotted_day_name, "--out", plots_folder, log}, 0);
        });
    }
    for (const auto& [suffix, program] : programs) {
        register_row("check/year" + suffix, 200, [program](benchmark::State& state) {
            bm_program(state, {program, "check", year_log}, 3);
        });
        register_row("start/help" + suffix, 200, [program](benchmark::State& state) {
            bm_program(state, {program, "--help"}, 0);
        });
    }
    register_row("start/true", 200, [](benchmark::State& state) { bm_program(state, {"true"}, 0); });
    for (const auto& [label, path] :
        {std::pair{"1MiB", first_mib}, std::pair{"64MiB", first_64mib}, std::pair{"512MiB", year_log}})
        register_row(std::string("summary_memory/") + label, 3, [path](benchmark::State& state) {
            bm_memory(state, {"summary", path});
        });

    const std::vector<std::string> absorption_of_day = {
        "absorption", "--day", plotted_day_name, "--longitude", station_longitude, "--calibration", calibration_file};
    register_row("absorption/year", 20, [report, absorption_of_day](benchmark::State& state) {
        std::vector<std::string> arguments{report};
        arguments.insert(arguments.end(), absorption_of_day.begin(), absorption_of_day.end());
        arguments.push_back(year_log);
        bm_program(state, arguments, 0);
    });
    const std::vector<std::string> qdc_of_day
        = {"qdc", "--day", plotted_day_name, "--longitude", station_longitude, "--calibration", calibration_file};
    register_row("qdc/year", 20, [report, qdc_of_day](benchmark::State& state) {
        std::vector<std::string> arguments{report};
        arguments.insert(arguments.end(), qdc_of_day.begin(), qdc_of_day.end());
        arguments.push_back(year_log);
        bm_program(state, arguments, 0);
    });
    register_row("summary/fifteen_days", 20, [report](benchmark::State& state) {
        bm_program(state, {report, "summary", fifteen_days_log}, 0);
    });
    for (const auto& [label, command] :
        {std::pair{"absorption/fifteen_days", absorption_of_day}, std::pair{"qdc/fifteen_days", qdc_of_day}})
        register_row(label, 20, [report, command](benchmark::State& state) {
            std::vector<std::string> arguments{report};
            arguments.insert(arguments.end(), command.begin(), command.end());
            arguments.push_back(fifteen_days_log);
            bm_program(state, arguments, 0);
        });
    for (const auto& [label, path] : {std::pair{"fifteen_days", fifteen_days_log}, std::pair{"year", year_log}})
        register_row(std::string("absorption_memory/") + label, 1, [absorption_of_day, path](benchmark::State& state) {
            std::vector<std::string> arguments = absorption_of_day;
            arguments.push_back(path);
            bm_memory(state, arguments);
        });

    for (const auto& [suffix, program] : programs)
        for (const char* format : {"csv", "netcdf"})
            register_row(std::string("export_day/") + format + suffix, 20, [program, format](benchmark::State& state) {
                bm_program(state,
                    {program, "export", "--day", plotted_day_name, "--format", format, "--force", "--out",
                        exports_folder, year_log},
                    0);
            });
    for (const std::string format : {"csv", "netcdf"}) {
        const std::vector<std::string> export_every_day = {"export", "--format", format, "--force", "--out",
            exports_folder, "--longitude", station_longitude, "--calibration", calibration_file};
        const std::string extension = format == "csv" ? ".csv" : ".nc";
        for (const auto& [suffix, program] : programs)
            register_row("export_year/" + format + suffix, 1, [program, export_every_day](benchmark::State& state) {
                std::vector<std::string> arguments{program};
                arguments.insert(arguments.end(), export_every_day.begin(), export_every_day.end());
                arguments.push_back(year_log);
                bm_program(state, arguments, 0);
            });
        register_row("export_year_memory/" + format, 1, [export_every_day](benchmark::State& state) {
            std::vector<std::string> arguments = export_every_day;
            arguments.push_back(year_log);
            bm_memory(state, arguments, static_cast<std::int64_t>(std::time(nullptr))); // every day is over
        });
        register_row("copy_exports/" + format, 1, [report, export_every_day, extension](benchmark::State& state) {
            // The files of export_year in this format, made here whichever row runs first.
            std::vector<std::string> arguments{report};
            arguments.insert(arguments.end(), export_every_day.begin(), export_every_day.end());
            arguments.push_back(year_log);
            if (run_program(arguments) != 0) {
                state.SkipWithError("cannot export the days");
                return;
            }
            std::vector<std::pair<std::string, std::string>> files; // name, bytes
            if (DIR* exported = opendir(exports_folder)) {
                while (const dirent* entry = readdir(exported)) {
                    const std::string name = entry->d_name;
                    if (name[0] == '.' || !name.ends_with(extension))
                        continue;
                    std::ifstream in(std::string(exports_folder) + "/" + name, std::ios::binary);
                    files.emplace_back(name, std::string(std::istreambuf_iterator<char>(in), {}));
                }
                closedir(exported);
            }
            for (auto _ : state) {
                state.PauseTiming();
                run_program({"rm", "-rf", exports_copy});
                mkdir(exports_copy, 0755);
                state.ResumeTiming();
                // As export writes them: one after another, each flushed to the disk before the next.
                for (const auto& [name, bytes] : files) {
                    const std::string path = std::string(exports_copy) + "/" + name;
                    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
                    if (fd < 0)
                        fail("cannot create " + path);
                    write_all(fd, bytes.data(), bytes.size(), path.c_str());
                    if (fsync(fd) != 0 || close(fd) != 0)
                        fail("cannot flush " + path);
                }
            }
            state.counters["files"] = static_cast<double>(files.size());
        });
    }

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (const char* path : {year_log, day_log, fifteen_days_log, first_mib, first_64mib})
        unlink(path);
    std::string plot = std::string(plots_folder) + "/riometer-" + plotted_day_name + ".svg";
    unlink(plot.c_str());
    unlink((std::string(plots_folder) + "/index.html").c_str());
    unlink((std::string(plots_folder) + "/riometer-plots.manifest").c_str());
    rmdir(plots_folder);
    run_program({"rm", "-rf", exports_folder, exports_copy});
    return 0;
}
