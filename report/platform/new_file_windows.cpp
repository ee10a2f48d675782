// Exclusive new files on Windows; see new_file.h.
#include "platform/new_file.h"

#include "platform/system_message_windows.h"

#include <algorithm>

#include <windows.h>

namespace report {

bool write_new_file(
    const std::filesystem::path& path, const char* data, std::size_t size, bool& existed, std::string& reason)
{
    existed = false;
    // CREATE_NEW fails on anything in the place, a link or junction included.
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        existed = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
        reason = system_message(error);
        return false;
    }
    std::size_t done = 0;
    while (done < size) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size - done, 1u << 30));
        DWORD wrote = 0;
        if (!WriteFile(file, data + done, chunk, &wrote, nullptr) || wrote == 0) {
            reason = system_message(GetLastError());
            CloseHandle(file);
            DeleteFileW(path.c_str());
            return false;
        }
        done += wrote;
    }
    if (!FlushFileBuffers(file)) {
        reason = system_message(GetLastError());
        CloseHandle(file);
        DeleteFileW(path.c_str());
        return false;
    }
    CloseHandle(file);
    return true;
}

} // namespace report
