// The platform on Windows: the console keyboard through the C runtime's console calls, the
// console's control events (Ctrl+C, Ctrl+Break, closing the window, logoff, shutdown) as stop
// requests, console text that a stalled pipe cannot hold up, the system's sleep and tick count,
// the C runtime's 64-bit calendar time, its low-level file calls for the log, the system's file
// copy for the snapshot, and a lock file that no other process may open as the one-logger lock.
// The data folder sits at a fixed place on drive C. No data file is ever opened through a link.
#include "platform/platform.h"
#include "platform/windows_internal.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <conio.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string_view>
#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <time.h>

namespace {

// Windows file names ignore case, so both spellings name the same file; the copy source keeps
// the spelling that the snapshot's name is written in. Full paths already: nothing to find.
const char* const log_path = "c:/riometer-data/riometer_HLV.txt";
const char* const snapshot_source = "C:/RIOMETER-DATA/riometer_HLV.txt";
const char* const snapshot_path = "C:/RIOMETER-DATA/riometer_HLV.out";
// The folder as an operator types it at a command prompt.
const char* const folder_path = "C:\\RIOMETER-DATA";
// Held open, shared for reading only, while the logger runs; the system deletes it when the
// process ends, however it ends. It holds the process id for a second logger to name.
const wchar_t* const lock_path = L"C:\\RIOMETER-DATA\\riometer_HLV.lock";
const char* const unit_history = "C:/RIOMETER-DATA/riometer_HLV.units";

// Room for any path that the system's file calls take without the long-path prefix.
constexpr int wide_path_length = MAX_PATH;

// Converts a narrow path to the system's wide form; false when it does not convert or does not
// fit, so that a copy never goes to a shortened or garbled name.
bool widen_path(const char* path, wchar_t (&wide)[wide_path_length])
{
    return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, wide, wide_path_length) != 0;
}

// Why the logger will not open what stands at `path`: symbolic_link for a reparse point (a
// symbolic link, a junction, a mount point), which it never follows; not_a_regular_file for a
// folder or a device; 0 for a file or nothing. Attributes are the link's own, not its target's.
int refused_kind(const wchar_t* path)
{
    const DWORD attributes = GetFileAttributesW(path);
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return 0;
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        return symbolic_link;
    return (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0 ? not_a_regular_file : 0;
}

// Opens the file at `path` itself, never what a reparse point there leads to: one that stands
// there, or takes the file's place in between, is opened as itself, seen, and refused with
// symbolic_link. INVALID_HANDLE_VALUE with the reason in `error` (an error number of the C runtime).
HANDLE open_file_itself(const wchar_t* path, DWORD access, DWORD sharing, DWORD disposition, int& error)
{
    const HANDLE file = CreateFileW(
        path, access, sharing, nullptr, disposition, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error = errno_from_system_error(GetLastError());
        return file;
    }
    BY_HANDLE_FILE_INFORMATION information = {};
    if (GetFileInformationByHandle(file, &information) == 0)
        error = errno_from_system_error(GetLastError());
    else if ((information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        error = symbolic_link;
    else
        return file;
    CloseHandle(file);
    return INVALID_HANDLE_VALUE;
}

// ERROR_DISK_QUOTA_EXCEEDED, which not every SDK's headers define.
constexpr DWORD disk_quota_exceeded = 1295;

constexpr console_event_rule console_event_rules[] = {
    {CTRL_C_EVENT, "Ctrl+C", false},
    {CTRL_BREAK_EVENT, "Ctrl+Break", false},
    {CTRL_CLOSE_EVENT, "console window closed", true},
    {CTRL_LOGOFF_EVENT, "logoff", true},
    {CTRL_SHUTDOWN_EVENT, "shutdown", true},
};

// ---- Stop requests and keys ------------------------------------------------------------------------

// The first control event that came, or none; written by the handler's thread, which the system
// starts for each event, and read by the main thread.
constexpr LONG no_stop_request = -1;
volatile LONG stop_request = no_stop_request;
HANDLE stop_requested_event = nullptr; // set with the request, so that waits end at once

// The console's input as the program found it, to be put back on every way out.
HANDLE console_input = INVALID_HANDLE_VALUE;
DWORD input_mode_at_start = 0;
bool input_mode_changed = false;
bool keys_can_come = true; // false without a console to type into

bool stop_was_requested()
{
    return InterlockedCompareExchange(&stop_request, no_stop_request, no_stop_request) != no_stop_request;
}

BOOL WINAPI on_console_event(DWORD event)
{
    const console_event_rule* rule = console_event_rule_for(event);
    if (rule == nullptr)
        return FALSE;
    InterlockedCompareExchange(&stop_request, static_cast<LONG>(event), no_stop_request);
    if (stop_requested_event != nullptr)
        SetEvent(stop_requested_event);
    if (rule->ends_the_process) {
        // Windows ends the process as soon as this handler returns. Waiting here keeps it alive
        // while the main thread finishes the block in progress, stops and closes the unit and
        // returns from main, which ends the process, this thread with it. Should that take longer
        // than the system allows (about 5 s for a closed window), the system ends the process.
        Sleep(INFINITE);
    }
    return TRUE;
}

// Takes one key press whole: an arrow or a function key arrives as two codes, a prefix (0 or
// 0xE0) and the key's own. Whatever else was typed before the key was taken goes with it, so
// nothing the operator typed for the logger is left for the program that reads the console next.
void take_key()
{
    const int code = _getch();
    if (code == 0 || code == 0xE0)
        _getch();
    while (_kbhit() != 0)
        _getch();
}

// ---- Console output ----------------------------------------------------------------------------

struct console_output_state {
    bool set_up = false;
    HANDLE handle = INVALID_HANDLE_VALUE;
    bool pipe_not_waiting = false; // the pipe was put in no-wait mode for the run
    bool mid_line = false;         // the bytes that went out last ended part-way through a line
};

console_output_state output;

void set_up_output()
{
    output.set_up = true;
    output.handle = GetStdHandle(STD_OUTPUT_HANDLE);
    if (output.handle == nullptr || output.handle == INVALID_HANDLE_VALUE) {
        output.handle = INVALID_HANDLE_VALUE;
        return;
    }
    if (GetFileType(output.handle) == FILE_TYPE_PIPE) {
        // A pipe whose reader has stopped reading would hold WriteFile, and with it the
        // measuring, until it reads again. In no-wait mode a write that finds the pipe full
        // returns at once having written nothing, so the wait for the reader stays bounded. The
        // mode belongs to this program's end of the pipe, which the shell's `|` hands to this
        // program alone; it is put back at exit.
        DWORD no_wait = PIPE_READMODE_BYTE | PIPE_NOWAIT;
        output.pipe_not_waiting = SetNamedPipeHandleState(output.handle, &no_wait, nullptr, nullptr) != 0;
    }
}

// Writes the bytes, giving up at `deadline` (a tick count) when the console takes nothing.
bool write_bytes(const char* bytes, DWORD size, ULONGLONG deadline)
{
    while (size > 0) {
        DWORD written = 0;
        // Fails at once for a pipe whose reader has gone, a console that has gone, a full disk.
        if (WriteFile(output.handle, bytes, size, &written, nullptr) == 0)
            return false;
        if (written > 0) {
            output.mid_line = bytes[written - 1] != '\n';
            bytes += written;
            size -= written;
            continue;
        }
        // A pipe in no-wait mode that is full takes nothing: give its reader until the deadline.
        if (GetTickCount64() >= deadline)
            return false;
        Sleep(10);
    }
    return true;
}

void restore_console()
{
    if (input_mode_changed) {
        // The QuickEdit and insert bits only take effect together with ENABLE_EXTENDED_FLAGS.
        DWORD mode = input_mode_at_start;
        if ((mode & (ENABLE_QUICK_EDIT_MODE | ENABLE_INSERT_MODE)) != 0)
            mode |= ENABLE_EXTENDED_FLAGS;
        SetConsoleMode(console_input, mode);
    }
    if (output.pipe_not_waiting) {
        DWORD wait = PIPE_READMODE_BYTE | PIPE_WAIT;
        SetNamedPipeHandleState(output.handle, &wait, nullptr, nullptr);
    }
}

} // namespace

const console_event_rule* console_event_rule_for(unsigned long event)
{
    for (const console_event_rule& rule : console_event_rules)
        if (rule.event == event)
            return &rule;
    return nullptr;
}

int errno_from_system_error(unsigned long error)
{
    switch (error) {
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
    case disk_quota_exceeded:
    case ERROR_FILE_TOO_LARGE:
        return ENOSPC;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
        return EACCES;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return EBUSY;
    case ERROR_WRITE_PROTECT:
        return EROFS;
    case ERROR_FILENAME_EXCED_RANGE:
        return ENAMETOOLONG;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return ENOMEM;
    default:
        return EIO;
    }
}

// The console keys are read through the C runtime's console calls, without echo and without
// waiting for Enter. QuickEdit is switched off for the run: with it, a click into the window
// starts a selection, which pauses the console's output and with it the logger. Insert mode goes
// with it, as the same switch turns both. Ctrl+C, Ctrl+Break, closing the window, logoff and
// shutdown become stop requests.
void prepare_console()
{
    stop_requested_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);

    // The console's own input, also when standard input is redirected: the keys come from there.
    console_input = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
        OPEN_EXISTING, 0, nullptr);
    keys_can_come = console_input != INVALID_HANDLE_VALUE && GetConsoleMode(console_input, &input_mode_at_start) != 0;
    if (keys_can_come) {
        const DWORD run_mode = (input_mode_at_start | ENABLE_EXTENDED_FLAGS)
            & ~static_cast<DWORD>(ENABLE_QUICK_EDIT_MODE | ENABLE_INSERT_MODE);
        input_mode_changed = run_mode != input_mode_at_start && SetConsoleMode(console_input, run_mode) != 0;
    }
    set_up_output();
    std::atexit(restore_console);
    SetConsoleCtrlHandler(on_console_event, TRUE);
}

// A console has no background jobs: whoever started the logger, its keys are the logger's.
bool console_in_background()
{
    return false;
}

bool key_waiting()
{
    return stop_was_requested() || _kbhit() != 0;
}

void read_key()
{
    while (!stop_was_requested()) {
        if (_kbhit() != 0) {
            take_key();
            return;
        }
        if (!keys_can_come)
            return;
        // Looks at the keyboard every 50 ms; a stop request ends the wait at once.
        if (stop_requested_event != nullptr)
            WaitForSingleObject(stop_requested_event, 50);
        else
            Sleep(50);
    }
}

bool key_can_come()
{
    return keys_can_come;
}

const char* stop_request_name()
{
    const LONG event = InterlockedCompareExchange(&stop_request, no_stop_request, no_stop_request);
    if (event == no_stop_request)
        return nullptr;
    const console_event_rule* rule = console_event_rule_for(static_cast<unsigned long>(event));
    return rule != nullptr ? rule->name : nullptr;
}

// Each "\n" goes out as CR LF, as the C runtime's text mode wrote it. When an earlier write was
// cut off part-way through a line, a line end goes first, so the text starts a line of its own.
bool write_console(const char* text, std::size_t size, std::uint32_t wait_ms)
{
    if (!output.set_up)
        set_up_output();
    if (output.handle == INVALID_HANDLE_VALUE)
        return false;
    const ULONGLONG deadline = GetTickCount64() + wait_ms;
    if (output.mid_line && !write_bytes("\r\n", 2, deadline))
        return false;
    char converted[512];
    DWORD used = 0;
    for (std::size_t i = 0; i < size; ++i) {
        if (text[i] == '\n')
            converted[used++] = '\r';
        converted[used++] = text[i];
        if (used >= sizeof converted - 1) {
            if (!write_bytes(converted, used, deadline))
                return false;
            used = 0;
        }
    }
    return used == 0 || write_bytes(converted, used, deadline);
}

void find_data_folder()
{
}

const char* log_file_path()
{
    return log_path;
}

const char* snapshot_source_path()
{
    return snapshot_source;
}

const char* snapshot_file_path()
{
    return snapshot_path;
}

const char* data_folder_path()
{
    return folder_path;
}

namespace {

HANDLE lock_file = INVALID_HANDLE_VALUE;

// The process id that the logger holding the lock file wrote into it; 0 when it cannot be read.
long process_holding_lock()
{
    const HANDLE file = CreateFileW(lock_path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 0;
    char text[32] = {};
    DWORD got = 0;
    const bool read = ReadFile(file, text, sizeof text - 1, &got, nullptr) != 0;
    CloseHandle(file);
    return read ? std::strtol(text, nullptr, 10) : 0;
}

} // namespace

folder_lock lock_data_folder(long& other_process)
{
    other_process = 0;
    if (lock_file != INVALID_HANDLE_VALUE)
        return folder_lock::taken; // a folder with a file open in it cannot be moved or removed
    // Deleted when closed: opened through a link, it would delete the file the link names.
    if (refused_kind(lock_path) != 0)
        return folder_lock::not_possible;
    const HANDLE file = CreateFileW(lock_path, GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_READ, nullptr,
        OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        if (GetLastError() != ERROR_SHARING_VIOLATION)
            return folder_lock::not_possible;
        other_process = process_holding_lock();
        return folder_lock::held_by_another;
    }
    // A lock file that a power cut left behind holds an old id: replaced by this process's.
    char text[32];
    const int length = std::snprintf(text, sizeof text, "%lu\r\n", GetCurrentProcessId());
    DWORD written = 0;
    SetEndOfFile(file);
    WriteFile(file, text, static_cast<DWORD>(length), &written, nullptr);
    lock_file = file;
    return folder_lock::taken;
}

const char* unit_history_path()
{
    return unit_history;
}

void pause_ms(std::uint32_t milliseconds)
{
    if (stop_requested_event != nullptr)
        WaitForSingleObject(stop_requested_event, milliseconds);
    else
        Sleep(milliseconds);
}

namespace {

// True when another program holds `path` open without letting it be deleted or renamed over.
bool held_by_another_program(const wchar_t* path)
{
    const HANDLE file = CreateFileW(path, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_SHARING_VIOLATION;
    CloseHandle(file);
    return false;
}

bool flush_file(const wchar_t* path)
{
    const HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    const bool flushed = FlushFileBuffers(file) != 0;
    CloseHandle(file);
    return flushed;
}

} // namespace

// The system's copy, into "<destination>.new", flushed and renamed over the destination: a run
// ended part-way (a closed window whose time ran out, the task ended, a power cut) leaves the old
// snapshot or the new one, never a part of either, and the next full copy removes the new file it
// left behind. While another program holds the snapshot open against being renamed over, the copy
// goes over it in place, as far as that program lets it: a program that does not share the file
// for writing keeps it as it was, and the copy reports failure without having copied anything.
int copy_file_replacing(const char* source, const char* destination)
{
    wchar_t wide_source[wide_path_length];
    wchar_t wide_destination[wide_path_length];
    wchar_t wide_temporary[wide_path_length];
    if (!widen_path(source, wide_source) || !widen_path(destination, wide_destination))
        return EINVAL;
    if (std::swprintf(wide_temporary, wide_path_length, L"%ls.new", wide_destination) < 0)
        return ENAMETOOLONG;
    // A folder where the snapshot or its new file goes would fail the copy only once the whole log
    // was written: found first, it costs nothing. The system's copy follows links: one in place of
    // the log would copy the file it names into the snapshot, one in place of the snapshot would
    // have a reader's copy written into that file. A link at the new file's name is deleted itself.
    if (const int refused = refused_kind(wide_source); refused != 0)
        return refused;
    if (const int refused = refused_kind(wide_destination); refused != 0)
        return refused;
    if (refused_kind(wide_temporary) == not_a_regular_file)
        return not_a_regular_file;
    DeleteFileW(wide_temporary);

    if (held_by_another_program(wide_destination))
        return CopyFileW(wide_source, wide_destination, FALSE) != 0 ? 0 : errno_from_system_error(GetLastError());

    DWORD error = ERROR_SUCCESS;
    if (CopyFileW(wide_source, wide_temporary, FALSE) == 0 || !flush_file(wide_temporary)
        || MoveFileExW(wide_temporary, wide_destination, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) == 0)
        error = GetLastError();
    if (error == ERROR_SUCCESS)
        return 0;
    DeleteFileW(wide_temporary);
    return errno_from_system_error(error);
}

namespace {

// Cuts `path` down to the folder that holds the file it names; false when it names no folder.
bool cut_to_folder(wchar_t* path)
{
    wchar_t* slash = wcsrchr(path, L'/');
    wchar_t* backslash = wcsrchr(path, L'\\');
    if (backslash != nullptr && (slash == nullptr || backslash > slash))
        slash = backslash;
    if (slash == nullptr)
        return false;
    *slash = L'\0';
    return true;
}

} // namespace

std::int64_t free_bytes(const char* path)
{
    wchar_t wide_path[wide_path_length];
    if (!widen_path(path, wide_path))
        return -1;
    cut_to_folder(wide_path);
    ULARGE_INTEGER available = {};
    if (GetDiskFreeSpaceExW(wide_path, &available, nullptr, nullptr) == 0)
        return -1;
    return static_cast<std::int64_t>(available.QuadPart);
}

namespace {

// Mixes a value into a fingerprint (FNV-1a over its bytes).
void mix(std::uint64_t& fingerprint, std::uint64_t value)
{
    for (int byte = 0; byte < 8; ++byte) {
        fingerprint ^= (value >> (8 * byte)) & 0xff;
        fingerprint *= 0x100000001b3ULL;
    }
}

// What stands at `path`: its kind and attributes (read-only among them), when it was made and
// last written; a folder's write time moves when an entry in it is made or removed.
void mix_attributes(std::uint64_t& fingerprint, const wchar_t* path)
{
    WIN32_FILE_ATTRIBUTE_DATA data = {};
    if (GetFileAttributesExW(path, GetFileExInfoStandard, &data) == 0) {
        mix(fingerprint, GetLastError());
        return;
    }
    mix(fingerprint, data.dwFileAttributes);
    mix(fingerprint, (std::uint64_t{data.ftCreationTime.dwHighDateTime} << 32) | data.ftCreationTime.dwLowDateTime);
    mix(fingerprint, (std::uint64_t{data.ftLastWriteTime.dwHighDateTime} << 32) | data.ftLastWriteTime.dwLowDateTime);
}

} // namespace

std::uint64_t place_fingerprint(const char* path)
{
    std::uint64_t fingerprint = 0xcbf29ce484222325ULL;
    wchar_t wide_path[wide_path_length];
    if (!widen_path(path, wide_path))
        return fingerprint;
    mix_attributes(fingerprint, wide_path);
    if (cut_to_folder(wide_path))
        mix_attributes(fingerprint, wide_path);
    return fingerprint;
}

namespace {

// Writes all of the bytes with the C runtime's low-level call; 0 or the error number.
int write_all(int file, const char* bytes, std::size_t size)
{
    while (size > 0) {
        const int written = _write(file, bytes, static_cast<unsigned>(size));
        if (written < 0)
            return errno;
        if (written == 0)
            return ENOSPC;
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
    return 0;
}

// The file's last longest_record_line bytes (all of it when it is shorter), read into `tail`
// from the file, `length` bytes long: what the rule of last_line.h looks at. Empty when the file
// is empty or they cannot be read.
std::string_view read_tail(int file, __int64 length, char (&tail)[longest_record_line])
{
    const auto longest = static_cast<__int64>(sizeof tail);
    const auto count = static_cast<std::size_t>(length < longest ? length : longest);
    if (count == 0 || _lseeki64(file, length - static_cast<__int64>(count), SEEK_SET) < 0
        || _read(file, tail, static_cast<unsigned>(count)) != static_cast<int>(count))
        return {};
    return {tail, count};
}

} // namespace

// The file opened as itself (never through a link), then the C runtime's low-level file calls: the
// line (after CR LF, or with a record's piece cut off, when the log ends mid-line) written at the
// end of the file in one write, _commit to put it on the disk, and on any failure the file put back
// as it was: cut back to its length before the call or to the start of the piece, which is written
// back. A kill between the cut and the write leaves the log ending in its last whole record.
int append_line_durably(const char* path, const char* bytes, std::size_t size, mid_line handling, last_line_mend& mend)
{
    mend = {};
    wchar_t wide_path[wide_path_length];
    if (!widen_path(path, wide_path))
        return EINVAL;
    if (const int refused = refused_kind(wide_path); refused != 0)
        return refused;
    int error = 0;
    const HANDLE handle = open_file_itself(
        wide_path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_ALWAYS, error);
    // A file another program holds open against us is refused as the C runtime's own open refused
    // it, so the console's reason stays "Permission denied".
    if (handle == INVALID_HANDLE_VALUE)
        return error == EBUSY ? EACCES : error;
    // Every write of the C runtime's descriptor goes to the end of the file.
    const int file = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_APPEND);
    if (file < 0) {
        CloseHandle(handle);
        return EMFILE;
    }
    const __int64 length_before = _filelengthi64(file);
    error = length_before < 0 ? errno : 0;
    char tail[longest_record_line];
    std::string_view piece; // what is cut off the end, to be written back should the append fail
    if (error == 0) {
        const std::string_view read = read_tail(file, length_before, tail);
        piece = read.substr(read.size() - plan_last_line_mend(read, handling, mend));
    }
    const __int64 cut_length = length_before - static_cast<__int64>(piece.size());
    if (error == 0 && cut_length != length_before && _chsize_s(file, cut_length) != 0)
        error = errno;
    if (error == 0) {
        char joined[256];
        if (mend.done != last_line_mend::kind::line_end_added)
            error = write_all(file, bytes, size);
        else if (size + 2 <= sizeof joined) {
            std::memcpy(joined, "\r\n", 2);
            std::memcpy(joined + 2, bytes, size);
            error = write_all(file, joined, size + 2);
        } else {
            error = write_all(file, "\r\n", 2);
            if (error == 0)
                error = write_all(file, bytes, size);
        }
    }
    if (error == 0 && _commit(file) != 0)
        error = errno;
    if (error != 0 && length_before >= 0 && _chsize_s(file, cut_length) == 0
        && (piece.empty() || write_all(file, piece.data(), piece.size()) == 0))
        _commit(file);
    if (_close(file) != 0 && error == 0)
        error = errno;
    if (error != 0)
        mend = {};
    return error;
}

bool read_file_state(const char* path, file_state& state)
{
    wchar_t wide_path[wide_path_length];
    if (!widen_path(path, wide_path))
        return false;
    // Reading attributes conflicts with nobody's sharing, so a held file can still be looked at. A
    // link is no file of ours.
    int error = 0;
    const HANDLE file = open_file_itself(
        wide_path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING, error);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION information = {};
    const bool known = GetFileInformationByHandle(file, &information) != 0;
    CloseHandle(file);
    if (!known || (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return false;
    state.volume = information.dwVolumeSerialNumber;
    state.file_id = (std::uint64_t{information.nFileIndexHigh} << 32) | information.nFileIndexLow;
    state.size = static_cast<std::int64_t>((std::uint64_t{information.nFileSizeHigh} << 32) | information.nFileSizeLow);
    state.modified = static_cast<std::int64_t>(
        (std::uint64_t{information.ftLastWriteTime.dwHighDateTime} << 32) | information.ftLastWriteTime.dwLowDateTime);
    return true;
}

namespace {

bool read_range(const wchar_t* path, std::int64_t offset, char* bytes, DWORD length)
{
    int error = 0;
    const HANDLE file = open_file_itself(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, error);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    LARGE_INTEGER start;
    start.QuadPart = offset;
    DWORD got = 0;
    const bool read = SetFilePointerEx(file, start, nullptr, FILE_BEGIN) != 0
        && ReadFile(file, bytes, length, &got, nullptr) != 0 && got == length;
    CloseHandle(file);
    return read;
}

} // namespace

// The snapshot is opened for writing with read sharing only: like the full copy, the append then
// fails while a reader holds the snapshot without sharing it for writing.
bool append_file_range(const char* source, std::int64_t offset, std::int64_t length, const char* destination)
{
    char bytes[largest_file_range];
    wchar_t wide_source[wide_path_length];
    wchar_t wide_destination[wide_path_length];
    if (offset < 0 || length < 0 || length > largest_file_range || !widen_path(source, wide_source)
        || !widen_path(destination, wide_destination))
        return false;
    const auto size = static_cast<DWORD>(length);
    if (!read_range(wide_source, offset, bytes, size))
        return false;

    int error = 0;
    const HANDLE file = open_file_itself(wide_destination, GENERIC_WRITE, FILE_SHARE_READ, OPEN_EXISTING, error);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    LARGE_INTEGER end;
    DWORD written = 0;
    bool appended = GetFileSizeEx(file, &end) != 0 && end.QuadPart == offset
        && SetFilePointerEx(file, end, nullptr, FILE_BEGIN) != 0;
    if (appended) {
        appended = WriteFile(file, bytes, size, &written, nullptr) != 0 && written == size;
        if (!appended && SetFilePointerEx(file, end, nullptr, FILE_BEGIN) != 0)
            SetEndOfFile(file); // no part of a record stays behind
    }
    CloseHandle(file);
    return appended;
}

std::int64_t calendar_seconds()
{
    return static_cast<std::int64_t>(_time64(nullptr));
}

std::uint64_t monotonic_ms()
{
    return static_cast<std::uint64_t>(GetTickCount64());
}
