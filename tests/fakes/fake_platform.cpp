// The scripted platform; see fake_platform.h.
#include "fakes/fake_platform.h"

#include "platform/platform.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

namespace {
fake_platform* installed = nullptr;
}

fake_platform::fake_platform(fake_clock& given_clock) : clock(given_clock)
{
    installed = this;
}

fake_platform::~fake_platform()
{
    installed = nullptr;
}

fake_platform& platform()
{
    return *installed;
}

void prepare_console()
{
    platform().events.emplace_back("prepare_console");
}

bool console_in_background()
{
    return platform().in_background;
}

bool key_waiting()
{
    fake_platform& fake = platform();
    std::erase_if(fake.keys_at_ms, [&fake](std::uint64_t at) {
        if (at > fake.clock.monotonic_ms)
            return false;
        ++fake.keys_waiting;
        return true;
    });
    return fake.keys_waiting > 0 || fake.stop_request != nullptr;
}

void read_key()
{
    fake_platform& fake = platform();
    if (fake.keys_waiting > 0) {
        --fake.keys_waiting;
        fake.events.emplace_back("read_key");
    } else {
        // The real one would wait here for the operator, unless a stop request came.
        fake.events.emplace_back(fake.stop_request != nullptr ? "read_key (stop request)" : "read_key (none waiting)");
    }
}

bool key_can_come()
{
    return platform().keys_can_come;
}

const char* stop_request_name()
{
    return platform().stop_request;
}

bool write_console(const char* text, std::size_t size, std::uint32_t wait_ms)
{
    fake_platform& fake = platform();
    // A slow console takes the line once its time has passed, if the logger waits that long.
    const bool taken = fake.console_takes_output && fake.console_ms_per_write <= wait_ms;
    fake.clock.advance(taken ? fake.console_ms_per_write : wait_ms);
    if (taken)
        fake.console.append(text, size);
    return taken;
}

void pause_ms(std::uint32_t milliseconds)
{
    platform().events.push_back("pause " + std::to_string(milliseconds));
    platform().clock.advance(milliseconds);
}

std::int64_t calendar_seconds()
{
    fake_platform& fake = platform();
    ++fake.calendar_reads;
    const std::int64_t now = fake.clock.calendar_seconds();
    fake.clock.step_calendar(fake.calendar_step_per_read);
    return now;
}

std::uint64_t monotonic_ms()
{
    return platform().clock.monotonic_ms;
}

void find_data_folder()
{
}

const char* log_file_path()
{
    return "RIOMETER-DATA/riometer_HLV.txt";
}

const char* snapshot_source_path()
{
    return "RIOMETER-DATA/riometer_HLV.txt";
}

const char* snapshot_file_path()
{
    return "RIOMETER-DATA/riometer_HLV.out";
}

const char* data_folder_path()
{
    return "RIOMETER-DATA";
}

folder_lock lock_data_folder(long& other_process)
{
    ++platform().lock_calls;
    other_process = platform().lock == folder_lock::held_by_another ? platform().lock_holder : 0;
    return platform().lock;
}

std::uint64_t place_fingerprint(const char*)
{
    return platform().snapshot_place;
}

const char* unit_history_path()
{
    return "RIOMETER-DATA/riometer_HLV.units";
}

int copy_file_replacing(const char* source, const char* destination)
{
    ++platform().copies;
    if (platform().copy_error != 0)
        return platform().copy_error;
    std::error_code error;
    std::filesystem::copy_file(source, destination, std::filesystem::copy_options::overwrite_existing, error);
    return error.value();
}

std::int64_t free_bytes(const char*)
{
    return platform().free_space;
}

// Mends a last line as the real platforms do, by the same rule.
int append_line_durably(const char* path, const char* line, std::size_t size, mid_line handling, last_line_mend& mend)
{
    mend = {};
    if (platform().append_error != 0)
        return platform().append_error;
    std::string before;
    if (std::ifstream in{path, std::ios::binary}; in && std::filesystem::is_regular_file(path))
        before.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (const std::size_t cut = plan_last_line_mend(before, handling, mend); cut > 0)
        std::filesystem::resize_file(path, before.size() - cut);
    std::FILE* file = std::fopen(path, "ab");
    if (file == nullptr)
        return errno;
    const bool written = (mend.done != last_line_mend::kind::line_end_added || std::fwrite("\r\n", 1, 2, file) == 2)
        && std::fwrite(line, 1, size, file) == size;
    return std::fclose(file) == 0 && written ? 0 : EIO;
}

// Every state read is new (as if another program had touched the file each time), so every
// refresh is a full copy through copy_file_replacing; only the size is the file's own.
bool read_file_state(const char* path, file_state& state)
{
    static std::int64_t reads = 0;
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    if (error)
        return false;
    state = {};
    state.size = static_cast<std::int64_t>(size);
    state.modified = ++reads;
    return true;
}

bool append_file_range(const char*, std::int64_t, std::int64_t, const char*)
{
    return false;
}
