// The platform on Windows: the console keyboard through the C runtime's console calls, the
// system's sleep and tick count, the C runtime's 64-bit calendar time, its low-level file calls
// for the log, and the system's file copy for the snapshot. The data folder sits at a fixed place on drive C.
#include "platform/platform.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <conio.h>
#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>
#include <time.h>

// Windows file names ignore case, so both spellings name the same file; the copy source keeps
// the spelling that the snapshot's name is written in.
const char* const log_file_path = "c:/riometer-data/riometer_HLV.txt";
const char* const snapshot_source_path = "C:/RIOMETER-DATA/riometer_HLV.txt";
const char* const snapshot_file_path = "C:/RIOMETER-DATA/riometer_HLV.out";

namespace {

// Room for any path that the system's file calls take without the long-path prefix.
constexpr int wide_path_length = MAX_PATH;

// Converts a narrow path to the system's wide form; false when it does not convert or does not
// fit, so that a copy never goes to a shortened or garbled name.
bool widen_path(const char* path, wchar_t (&wide)[wide_path_length])
{
    return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, wide, wide_path_length) != 0;
}

} // namespace

// The console needs no preparation: the console calls below read keys without echo and without
// waiting for Enter, and Ctrl+C keeps its usual meaning of ending the program at once.
void prepare_console()
{
}

bool key_waiting()
{
    return _kbhit() != 0;
}

void read_key()
{
    _getch();
}

void pause_ms(std::uint32_t milliseconds)
{
    Sleep(milliseconds);
}

// The system's copy. A destination that another program holds open without sharing it for
// writing cannot be opened for the copy, so it is left as it was and the copy reports failure.
bool copy_file_replacing(const char* source, const char* destination)
{
    wchar_t wide_source[wide_path_length];
    wchar_t wide_destination[wide_path_length];
    if (!widen_path(source, wide_source) || !widen_path(destination, wide_destination))
        return false;
    return CopyFileW(wide_source, wide_destination, FALSE) != 0;
}

// The C runtime's low-level file calls: one write at the end of the file, _commit to put it on
// the disk, and on any failure the file cut back to its length before the call.
int append_durably(const char* path, const char* bytes, std::size_t size)
{
    wchar_t wide_path[wide_path_length];
    if (!widen_path(path, wide_path))
        return EINVAL;
    int file = -1;
    const errno_t opened
        = _wsopen_s(&file, wide_path, _O_WRONLY | _O_APPEND | _O_CREAT | _O_BINARY, _SH_DENYNO, _S_IREAD | _S_IWRITE);
    if (opened != 0)
        return opened;
    const __int64 length_before = _filelengthi64(file);
    int error = length_before < 0 ? errno : 0;
    while (error == 0 && size > 0) {
        const int written = _write(file, bytes, static_cast<unsigned>(size));
        if (written <= 0)
            error = written < 0 ? errno : ENOSPC;
        else {
            bytes += written;
            size -= static_cast<std::size_t>(written);
        }
    }
    if (error == 0 && _commit(file) != 0)
        error = errno;
    if (error != 0 && length_before >= 0 && _chsize_s(file, length_before) == 0)
        _commit(file);
    if (_close(file) != 0 && error == 0)
        error = errno;
    return error;
}

std::int64_t calendar_seconds()
{
    return static_cast<std::int64_t>(_time64(nullptr));
}

std::uint64_t monotonic_ms()
{
    return static_cast<std::uint64_t>(GetTickCount64());
}
