// The report's file access on Windows; see read_only_file.h. The file is opened sharing reading,
// writing and deletion, so the logger's copy over the snapshot never fails because of a reader.
#include "platform/memory.h"
#include "platform/read_only_file.h"

#include "platform/system_message_windows.h"

#include <algorithm>

#include <windows.h>

namespace report {

namespace {

HANDLE as_handle(std::intptr_t value)
{
    return reinterpret_cast<HANDLE>(value);
}

} // namespace

std::string system_message(unsigned long error)
{
    char text[512] = {};
    const DWORD length = FormatMessageA(
        FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, text, sizeof text, nullptr);
    std::string message(text, length);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == '.'))
        message.pop_back();
    return message.empty() ? "Windows error " + std::to_string(error) : message;
}

void read_only_file::close()
{
    if (handle_ != -1)
        CloseHandle(as_handle(handle_));
    handle_ = -1;
}

bool read_only_file::open(const std::filesystem::path& path, std::string& reason)
{
    close();
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        reason = system_message(GetLastError());
        return false;
    }
    BY_HANDLE_FILE_INFORMATION information{};
    if (!GetFileInformationByHandle(file, &information)) {
        reason = system_message(GetLastError());
        CloseHandle(file);
        return false;
    }
    if ((information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        reason = "it is a folder";
        CloseHandle(file);
        return false;
    }
    handle_ = reinterpret_cast<std::intptr_t>(file);
    return true;
}

std::int64_t read_only_file::current_size() const
{
    LARGE_INTEGER size{};
    if (handle_ == -1 || !GetFileSizeEx(as_handle(handle_), &size))
        return 0;
    return size.QuadPart;
}

std::size_t read_only_file::read_at(std::int64_t offset, char* into, std::size_t length) const
{
    std::size_t done = 0;
    while (done < length) {
        const std::int64_t at = offset + static_cast<std::int64_t>(done);
        OVERLAPPED place{};
        place.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(at) & 0xFFFFFFFFu);
        place.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(at) >> 32);
        const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(length - done, 1u << 30));
        DWORD got = 0;
        if (!ReadFile(as_handle(handle_), into + done, wanted, &got, &place) || got == 0)
            break;
        done += got;
    }
    return done;
}

bool replace_file(const std::filesystem::path& from, const std::filesystem::path& to, std::string& reason)
{
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    reason = system_message(GetLastError());
    return false;
}

std::filesystem::path default_snapshot_path()
{
    return std::filesystem::path(L"C:\\RIOMETER-DATA\\riometer_HLV.out");
}

void prepare_memory()
{
    // The Windows heap keeps freed blocks for reuse by itself.
}

} // namespace report
