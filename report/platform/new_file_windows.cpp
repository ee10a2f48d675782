// Exclusive new files on Windows; see new_file.h.
#include "platform/new_file.h"

#include "platform/system_message_windows.h"

#include <algorithm>

#include <windows.h>

namespace report {

namespace {

// `handle_` keeps the HANDLE as an integer, as the shared header declares it; this turns it back
// for each Windows call.
HANDLE handle_of(std::intptr_t value)
{
    return reinterpret_cast<HANDLE>(value);
}

} // namespace

new_file::~new_file()
{
    abandon();
}

void new_file::abandon()
{
    // -1 only ever means none is open, since a failed CreateFileW is checked before anything is
    // stored, so a finished file is left in place.
    if (handle_ == -1)
        return;
    CloseHandle(handle_of(handle_));
    DeleteFileW(path_.c_str());
    handle_ = -1;
}

bool new_file::create(const std::filesystem::path& path, bool& existed, std::string& reason)
{
    // A file still unfinished from an earlier `create` is closed and deleted before the new one is
    // made.
    abandon();
    existed = false;
    // CREATE_NEW fails on anything in the place, a link or junction included.
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        // Either code counts as something in the place; any other failure, such as a missing
        // folder, leaves `existed` false.
        existed = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
        reason = system_message(error);
        return false;
    }
    path_ = path;
    handle_ = reinterpret_cast<std::intptr_t>(file);
    return true;
}

bool new_file::write(const char* data, std::size_t size, std::string& reason)
{
    if (handle_ == -1) {
        reason = "the file is not open";
        return false;
    }
    std::size_t done = 0;
    while (done < size) {
        // WriteFile takes a DWORD count, so the data goes in pieces of at most 1 GiB: 3.5 GiB
        // takes four calls.
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size - done, 1u << 30));
        DWORD wrote = 0;
        // A call that wrote nothing counts as a failure, so the loop cannot spin without progress.
        if (!WriteFile(handle_of(handle_), data + done, chunk, &wrote, nullptr) || wrote == 0) {
            reason = system_message(GetLastError());
            abandon();
            return false;
        }
        done += wrote;
    }
    return true;
}

bool new_file::finish(std::string& reason)
{
    if (handle_ == -1) {
        reason = "the file is not open";
        return false;
    }
    if (!FlushFileBuffers(handle_of(handle_))) {
        reason = system_message(GetLastError());
        abandon();
        return false;
    }
    CloseHandle(handle_of(handle_));
    // After a successful flush the file counts as finished; clearing the handle keeps the
    // destructor from deleting it.
    handle_ = -1;
    return true;
}

bool put_on_disk(const std::filesystem::path& path, std::string& reason)
{
    // FlushFileBuffers needs write access; OPEN_EXISTING never makes a file, and
    // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself rather than what it points to.
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        reason = system_message(GetLastError());
        return false;
    }
    const bool flushed = FlushFileBuffers(file) != 0;
    if (!flushed)
        reason = system_message(GetLastError());
    CloseHandle(file);
    return flushed;
}

} // namespace report
