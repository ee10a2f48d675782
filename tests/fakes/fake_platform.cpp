// The scripted platform; see fake_platform.h.
#include "fakes/fake_platform.h"

#include "platform/platform.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

const char* const log_file_path = "RIOMETER-DATA/riometer_HLV.txt";
const char* const snapshot_source_path = "RIOMETER-DATA/riometer_HLV.txt";
const char* const snapshot_file_path = "RIOMETER-DATA/riometer_HLV.out";

namespace {
fake_platform the_platform;
}

fake_platform& platform()
{
    return the_platform;
}

void reset_platform()
{
    the_platform = fake_platform{};
}

void advance_clock(std::uint64_t milliseconds)
{
    the_platform.monotonic_now += milliseconds;
}

void prepare_console()
{
    the_platform.events.emplace_back("prepare_console");
}

bool key_waiting()
{
    return the_platform.keys_waiting > 0;
}

void read_key()
{
    if (the_platform.keys_waiting > 0) {
        --the_platform.keys_waiting;
        the_platform.events.emplace_back("read_key");
    } else {
        // The real one would wait here for the operator.
        the_platform.events.emplace_back("read_key (none waiting)");
    }
}

void pause_ms(std::uint32_t milliseconds)
{
    the_platform.events.push_back("pause " + std::to_string(milliseconds));
    advance_clock(milliseconds);
}

bool copy_file_replacing(const char* source, const char* destination)
{
    ++the_platform.copies;
    if (the_platform.copy_fails)
        return false;
    std::error_code error;
    return std::filesystem::copy_file(source, destination, std::filesystem::copy_options::overwrite_existing, error);
}

int append_durably(const char* path, const char* bytes, std::size_t size)
{
    if (the_platform.append_error != 0)
        return the_platform.append_error;
    std::FILE* file = std::fopen(path, "ab");
    if (file == nullptr)
        return errno;
    const bool written = std::fwrite(bytes, 1, size, file) == size;
    return std::fclose(file) == 0 && written ? 0 : EIO;
}

// The fake knows no file states, so every refresh is a full copy through copy_file_replacing.
bool read_file_state(const char*, file_state&)
{
    return false;
}

bool append_file_range(const char*, std::int64_t, std::int64_t, const char*)
{
    return false;
}

std::int64_t calendar_seconds()
{
    return the_platform.calendar_now++;
}

std::uint64_t monotonic_ms()
{
    return the_platform.monotonic_now;
}
