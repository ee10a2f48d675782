// A check program of the Wine tests: the Windows platform (windows.cpp) on its own, case by case,
// against real files, pipes and the console's real control-event dispatch. The console's state is
// process-wide, so each case runs in a process of its own.
//
// Usage: platform_check          runs every case, each in a new process, and prints PASS or FAIL
//                                with the reason for each; exit status 0 when all passed
//        platform_check CASE     runs one case (its number) in this process; 0 when it passed
//        platform_check copy SOURCE DESTINATION
//                                copies as the snapshot refresh does, for a case to cut short
#include "platform/platform.h"
#include "platform/windows_internal.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Records why a case failed; the case goes on, so one run shows every fault it finds.
struct check {
    std::string failures;
    void expect(bool holds, const std::string& what)
    {
        if (!holds)
            failures += "  " + what + "\n";
    }
};

std::string narrow(const std::wstring& wide)
{
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, text.data(), size, nullptr, nullptr);
    text.resize(static_cast<std::size_t>(size) - 1);
    return text;
}

// A new empty folder under the system's temporary folder, removed with its files at the end.
class scratch_folder {
public:
    scratch_folder()
    {
        wchar_t temporary[MAX_PATH];
        GetTempPathW(MAX_PATH, temporary);
        path_ = std::wstring(temporary) + L"riometer-check-" + std::to_wstring(GetCurrentProcessId()) + L"-"
            + std::to_wstring(GetTickCount64());
        CreateDirectoryW(path_.c_str(), nullptr);
    }
    ~scratch_folder()
    {
        WIN32_FIND_DATAW found;
        const HANDLE search = FindFirstFileW((path_ + L"\\*").c_str(), &found);
        if (search != INVALID_HANDLE_VALUE) {
            do
                DeleteFileW((path_ + L"\\" + found.cFileName).c_str());
            while (FindNextFileW(search, &found) != 0);
            FindClose(search);
        }
        RemoveDirectoryW(path_.c_str());
    }
    scratch_folder(const scratch_folder&) = delete;
    scratch_folder& operator=(const scratch_folder&) = delete;

    std::string file(const char* name) const { return narrow(path_) + "\\" + name; }

private:
    std::wstring path_;
};

bool exists(const std::string& path)
{
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::uint64_t file_size(const std::string& path)
{
    WIN32_FILE_ATTRIBUTE_DATA attributes = {};
    if (GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &attributes) == 0)
        return 0;
    return (std::uint64_t{attributes.nFileSizeHigh} << 32) | attributes.nFileSizeLow;
}

std::string read_file(const std::string& path)
{
    std::string bytes;
    if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
        char buffer[4096];
        for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
            bytes.append(buffer, got);
        std::fclose(file);
    }
    return bytes;
}

void write_file(const std::string& path, const std::string& bytes)
{
    if (std::FILE* file = std::fopen(path.c_str(), "wb")) {
        std::fwrite(bytes.data(), 1, bytes.size(), file);
        std::fclose(file);
    }
}

std::string shown(const std::string& bytes)
{
    std::string text;
    for (const char c : bytes) {
        if (c == '\r')
            text += "\\r";
        else if (c == '\n')
            text += "\\n";
        else
            text += c;
    }
    return "\"" + text + "\"";
}

// ---- Console control events, delivered the way the system delivers them -----------------------------

// Runs the system's own dispatch of a control event (kernel32's CtrlRoutine, on a new thread, as
// the console does) against the handler that prepare_console() registered.
HANDLE deliver_console_event(DWORD event)
{
    // Through void*: the exported address has no declared type of its own.
    const auto dispatch = reinterpret_cast<LPTHREAD_START_ROUTINE>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "CtrlRoutine")));
    if (dispatch == nullptr)
        return nullptr;
    return CreateThread(nullptr, 0, dispatch, reinterpret_cast<void*>(static_cast<ULONG_PTR>(event)), 0, nullptr);
}

void check_console_event(check& c, DWORD event, const char* name, bool ends_the_process)
{
    prepare_console();
    c.expect(!key_waiting(), "a key is waiting before any event");
    c.expect(stop_request_name() == nullptr, "a stop request is named before any event");

    const HANDLE handler = deliver_console_event(event);
    if (handler == nullptr) {
        c.expect(false, "the system's dispatch of control events (CtrlRoutine) is missing");
        return;
    }
    const ULONGLONG sent = GetTickCount64();
    while (!key_waiting() && GetTickCount64() - sent < 2000)
        Sleep(10);
    c.expect(key_waiting(), "the event is not a waiting key");
    const char* request = stop_request_name();
    c.expect(request != nullptr && std::strcmp(request, name) == 0,
        std::string("the stop request is named ") + (request != nullptr ? request : "(nothing)") + ", not " + name);

    const ULONGLONG before_pause = GetTickCount64();
    pause_ms(10'000);
    c.expect(GetTickCount64() - before_pause < 2000, "a pause does not end at once after the event");
    const ULONGLONG before_read = GetTickCount64();
    read_key();
    c.expect(GetTickCount64() - before_read < 2000, "waiting for a key does not end at once after the event");

    const DWORD handler_state = WaitForSingleObject(handler, 500);
    if (ends_the_process) {
        // The process must live until the run has ended: the handler holds on until main returns.
        c.expect(handler_state == WAIT_TIMEOUT, "the handler returned, which lets the system end the process at once");
    } else {
        DWORD handled = 0;
        c.expect(handler_state == WAIT_OBJECT_0 && GetExitCodeThread(handler, &handled) != 0 && handled != 0,
            "the handler did not return at once saying the event was handled");
    }
}

void check_unknown_events(check& c)
{
    for (const DWORD event : {3ul, 4ul, 7ul})
        c.expect(console_event_rule_for(event) == nullptr,
            "event " + std::to_string(event) + " is taken for a stop request, though the system never sends it");
}

// ---- File errors --------------------------------------------------------------------------------------

void check_error_mapping(check& c)
{
    struct row {
        const char* legend;
        DWORD error;
        int expected;
    };
    const row rows[] = {
        {"disk full", ERROR_DISK_FULL, ENOSPC},
        {"handle disk full", ERROR_HANDLE_DISK_FULL, ENOSPC},
        {"disk quota exceeded", 1295, ENOSPC},
        {"file too large", ERROR_FILE_TOO_LARGE, ENOSPC},
        {"sharing violation", ERROR_SHARING_VIOLATION, EBUSY},
        {"lock violation", ERROR_LOCK_VIOLATION, EBUSY},
        {"access denied", ERROR_ACCESS_DENIED, EACCES},
        {"path not found", ERROR_PATH_NOT_FOUND, ENOENT},
        {"write protected", ERROR_WRITE_PROTECT, EROFS},
        {"anything else", ERROR_GEN_FAILURE, EIO},
    };
    for (const row& each : rows) {
        const int got = errno_from_system_error(each.error);
        c.expect(got == each.expected,
            std::string(each.legend) + ": " + std::to_string(got) + ", expected " + std::to_string(each.expected));
    }
}

// ---- The log: a partial line never has a record glued onto it, nor becomes a record ------------

void check_partial_lines(check& c)
{
    using mend_kind = last_line_mend::kind;
    const mid_line cut_back = mid_line::cut_back_record_piece;
    struct row {
        const char* legend;
        bool log_exists;
        std::string before;
        mid_line handling;
        std::string after;
        mend_kind done;
        std::string piece_cut;
    };
    const std::string too_long(40, '7');
    const row rows[] = {
        {"no log yet", false, "", cut_back, "1765637001 11\r\n", mend_kind::none, ""},
        {"empty log", true, "", cut_back, "1765637001 11\r\n", mend_kind::none, ""},
        {"log ending in CR LF", true, "1765637000 5\r\n", cut_back, "1765637000 5\r\n1765637001 11\r\n",
            mend_kind::none, ""},
        {"log ending in LF", true, "1765637000 5\n", cut_back, "1765637000 5\n1765637001 11\r\n", mend_kind::none, ""},
        {"a cut time stamp", true, "1765637000 5\r\n17656", cut_back, "1765637000 5\r\n1765637001 11\r\n",
            mend_kind::record_piece_cut, "17656"},
        {"a cut value", true, "1765637000 5\r\n1765636999 12", cut_back, "1765637000 5\r\n1765637001 11\r\n",
            mend_kind::record_piece_cut, "1765636999 12"},
        {"a whole record without its line end", true, "1765637000 5\r\n1765636999 12345", cut_back,
            "1765637000 5\r\n1765637001 11\r\n", mend_kind::record_piece_cut, "1765636999 12345"},
        {"a record with CR only", true, "1765637000 5\r", cut_back, "1765637001 11\r\n", mend_kind::record_piece_cut,
            "1765637000 5"},
        {"foreign text", true, "1765637000 5\r\nnote: antenna", cut_back,
            "1765637000 5\r\nnote: antenna\r\n1765637001 11\r\n", mend_kind::line_end_added, ""},
        {"digits longer than a record line", true, "1765637000 5\r\n" + too_long, cut_back,
            "1765637000 5\r\n" + too_long + "\r\n1765637001 11\r\n", mend_kind::line_end_added, ""},
        {"a record's piece where none is cut back", true, "1765637000 5\r\n17656", mid_line::end_it,
            "1765637000 5\r\n17656\r\n1765637001 11\r\n", mend_kind::line_end_added, ""},
    };
    for (const row& each : rows) {
        const scratch_folder folder;
        const std::string log = folder.file("riometer_HLV.txt");
        if (each.log_exists)
            write_file(log, each.before);
        last_line_mend mend;
        mend.done = each.done == mend_kind::none ? mend_kind::line_end_added : mend_kind::none;
        const int error = append_line_durably(log.c_str(), "1765637001 11\r\n", 15, each.handling, mend);
        const std::string after = read_file(log);
        c.expect(error == 0, std::string(each.legend) + ": the append failed with " + std::to_string(error));
        c.expect(after == each.after, std::string(each.legend) + ": the log holds " + shown(after));
        c.expect(mend.done == each.done, std::string(each.legend) + ": the mend said is wrong");
        c.expect(std::string(mend.piece) == each.piece_cut,
            std::string(each.legend) + ": the piece said is " + shown(mend.piece));
    }
    const scratch_folder folder;
    last_line_mend mend;
    c.expect(append_line_durably(
                 folder.file("missing\\riometer_HLV.txt").c_str(), "1 1\r\n", 5, mid_line::cut_back_record_piece, mend)
            == ENOENT,
        "an append into a missing folder does not say ENOENT");
}

// ---- The snapshot copy ------------------------------------------------------------------------------

void check_copy_replaces_whole(check& c)
{
    const scratch_folder folder;
    const std::string log = folder.file("riometer_HLV.txt");
    const std::string snapshot = folder.file("riometer_HLV.out");
    write_file(log, "1765637000 1\r\n1765637001 2\r\n");
    write_file(snapshot, "an older and much longer snapshot\r\n");
    write_file(snapshot + ".new", "half a snaps"); // left by a run that ended part-way through a copy

    c.expect(copy_file_replacing(log.c_str(), snapshot.c_str()) == 0, "the copy failed");
    c.expect(read_file(snapshot) == read_file(log), "the snapshot holds " + shown(read_file(snapshot)));
    c.expect(!exists(snapshot + ".new"), "a new file is left beside the snapshot");
}

void check_copy_while_held(check& c, DWORD sharing, bool refreshed)
{
    const scratch_folder folder;
    const std::string log = folder.file("riometer_HLV.txt");
    const std::string snapshot = folder.file("riometer_HLV.out");
    write_file(log, "1765637000 1\r\n1765637001 2\r\n");
    write_file(snapshot, "1765637000 1\r\n");
    const HANDLE reader
        = CreateFileA(snapshot.c_str(), GENERIC_READ, sharing, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    c.expect(reader != INVALID_HANDLE_VALUE, "the reader could not open the snapshot");

    const int error = copy_file_replacing(log.c_str(), snapshot.c_str());
    if (refreshed) {
        c.expect(error == 0, "the copy failed with " + std::to_string(error) + " although the reader shares writing");
        c.expect(read_file(snapshot) == read_file(log), "the snapshot holds " + shown(read_file(snapshot)));
    } else {
        c.expect(error == EBUSY, "the copy reported " + std::to_string(error) + ", not EBUSY (held by a reader)");
        c.expect(read_file(snapshot) == "1765637000 1\r\n", "the held snapshot changed: " + shown(read_file(snapshot)));
    }
    c.expect(!exists(snapshot + ".new"), "a new file is left beside the snapshot");
    CloseHandle(reader);
}

// A folder where the log, the snapshot or the snapshot's new file goes: nothing is written, the
// folder stays, and the failure says what is in the way.
void check_folders_in_the_way(check& c)
{
    for (const char* in_the_way : {"riometer_HLV.out", "riometer_HLV.out.new"}) {
        const scratch_folder folder;
        const std::string log = folder.file("riometer_HLV.txt");
        write_file(log, "1765637000 1\r\n");
        CreateDirectoryA(folder.file(in_the_way).c_str(), nullptr);
        const int error = copy_file_replacing(log.c_str(), folder.file("riometer_HLV.out").c_str());
        c.expect(error == not_a_regular_file,
            std::string("a folder at ") + in_the_way + ": the copy reported " + std::to_string(error));
        const DWORD attributes = GetFileAttributesA(folder.file(in_the_way).c_str());
        c.expect(attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0,
            std::string("the folder at ") + in_the_way + " is gone");
    }
    const scratch_folder folder;
    CreateDirectoryA(folder.file("riometer_HLV.txt").c_str(), nullptr);
    last_line_mend mend;
    const int error = append_line_durably(
        folder.file("riometer_HLV.txt").c_str(), "1 1\r\n", 5, mid_line::cut_back_record_piece, mend);
    c.expect(error == not_a_regular_file, "an append to a folder reported " + std::to_string(error));
}

// A copy ended part-way, as by a closed window whose time ran out, the task ended or a power cut:
// another process of this program copies a large log and is ended while it does.
void check_copy_ended_part_way(check& c)
{
    const scratch_folder folder;
    const std::string log = folder.file("riometer_HLV.txt");
    const std::string snapshot = folder.file("riometer_HLV.out");
    std::string record_lines;
    while (record_lines.size() < 1024 * 1024)
        record_lines += "1765637000 12345\r\n";
    if (std::FILE* file = std::fopen(log.c_str(), "wb")) {
        for (int mebibyte = 0; mebibyte < 128; ++mebibyte)
            std::fwrite(record_lines.data(), 1, record_lines.size(), file);
        std::fclose(file);
    }
    write_file(snapshot, "1765637000 12345\r\n");

    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring command_line = L"\"" + std::wstring(self) + L"\" copy \"" + std::wstring(log.begin(), log.end())
        + L"\" \"" + std::wstring(snapshot.begin(), snapshot.end()) + L"\"";
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION copier = {};
    if (CreateProcessW(self, command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &copier)
        == 0) {
        c.expect(false, "the copying process could not be started");
        return;
    }
    // Ended as soon as the copy is seen under way: a new file beside the snapshot, or the snapshot
    // itself changing size.
    const ULONGLONG started = GetTickCount64();
    const std::size_t old_size = read_file(snapshot).size();
    while (!exists(snapshot + ".new") && file_size(snapshot) == old_size
        && WaitForSingleObject(copier.hProcess, 0) == WAIT_TIMEOUT && GetTickCount64() - started < 20'000)
        Sleep(1);
    const bool caught_copying = TerminateProcess(copier.hProcess, 9) != 0;
    WaitForSingleObject(copier.hProcess, 10'000);
    DWORD status = 0;
    GetExitCodeProcess(copier.hProcess, &status);
    CloseHandle(copier.hThread);
    CloseHandle(copier.hProcess);
    c.expect(caught_copying && status == 9, "the copy ended before it could be cut short: no test");

    c.expect(read_file(snapshot) == "1765637000 12345\r\n",
        "the snapshot is not the old one after a copy that was cut short (" + std::to_string(read_file(snapshot).size())
            + " bytes)");
    c.expect(copy_file_replacing(log.c_str(), snapshot.c_str()) == 0, "the next copy failed");
    c.expect(read_file(snapshot) == read_file(log), "the next copy is not the whole log");
    c.expect(!exists(snapshot + ".new"), "the part-made copy is still beside the snapshot after the next copy");
}

void check_free_space(check& c)
{
    const scratch_folder folder;
    const std::string snapshot = folder.file("riometer_HLV.out");
    ULARGE_INTEGER available = {};
    const std::string folder_path = snapshot.substr(0, snapshot.rfind('\\'));
    GetDiskFreeSpaceExA(folder_path.c_str(), &available, nullptr, nullptr);
    const std::int64_t free = free_bytes(snapshot.c_str());
    c.expect(free > 0, "no free space reported");
    // Others write to the same disk meanwhile: close, not equal.
    const std::int64_t difference = free - static_cast<std::int64_t>(available.QuadPart);
    c.expect(difference < 64 * 1024 * 1024 && difference > -64 * 1024 * 1024,
        "free space " + std::to_string(free) + " is not what the system says");
    c.expect(free_bytes(folder.file("missing\\riometer_HLV.out").c_str()) == -1,
        "free space is claimed for a missing folder");
}

// ---- Console output -----------------------------------------------------------------------------------

std::string read_pipe(HANDLE pipe)
{
    std::string got;
    DWORD waiting = 0;
    while (PeekNamedPipe(pipe, nullptr, 0, nullptr, &waiting, nullptr) != 0 && waiting > 0) {
        char buffer[4096];
        DWORD count = 0;
        if (ReadFile(pipe, buffer, sizeof buffer, &count, nullptr) == 0 || count == 0)
            break;
        got.append(buffer, count);
    }
    return got;
}

// True when `text` is copies of `line`, the last of them perhaps cut short and then ended with
// CR LF, as a line cut part-way must be before the next text.
bool whole_lines_but_one_cut(const std::string& text, const std::string& line)
{
    std::size_t at = 0;
    while (text.compare(at, line.size(), line) == 0)
        at += line.size();
    const std::string rest = text.substr(at);
    return rest.empty()
        || (rest.size() > 2 && rest.ends_with("\r\n") && line.starts_with(rest.substr(0, rest.size() - 2)));
}

void check_output_to_a_stalled_pipe(check& c)
{
    HANDLE reader = nullptr;
    HANDLE writer = nullptr;
    CreatePipe(&reader, &writer, nullptr, 4096);
    SetStdHandle(STD_OUTPUT_HANDLE, writer);
    prepare_console();

    const std::string line = "1765637000 15012  1|\n";
    const std::string shown_line = "1765637000 15012  1|\r\n";
    int written = 0;
    ULONGLONG gave_up_after = 0;
    for (; written < 2000; ++written) {
        const ULONGLONG before = GetTickCount64();
        if (!write_console(line.data(), line.size(), 200)) {
            gave_up_after = GetTickCount64() - before;
            break;
        }
    }
    c.expect(written < 2000, "the pipe that nobody reads never stopped taking lines");
    c.expect(gave_up_after < 2000, "the write waited " + std::to_string(gave_up_after) + " ms for a pipe nobody reads");
    const std::string taken = read_pipe(reader);
    c.expect(!taken.empty(), "no line went out before the pipe stalled");

    const std::string next = "Stopped by Ctrl+C\n";
    const std::string shown_next = "Stopped by Ctrl+C\r\n";
    c.expect(write_console(next.data(), next.size(), 1000), "a line after the reader caught up did not go out");
    const std::string all = taken + read_pipe(reader);
    c.expect(
        all.ends_with(shown_next) && whole_lines_but_one_cut(all.substr(0, all.size() - shown_next.size()), shown_line),
        "the pipe got lines that are not whole: " + shown(all.substr(all.size() > 100 ? all.size() - 100 : 0)));

    CloseHandle(reader);
    const ULONGLONG before = GetTickCount64();
    c.expect(!write_console(line.data(), line.size(), 5000), "a line went out to a pipe whose reader has gone");
    c.expect(GetTickCount64() - before < 2000, "a pipe whose reader has gone was waited for");
}

void check_output_to_a_file(check& c)
{
    const scratch_folder folder;
    const std::string path = folder.file("console.txt");
    const HANDLE file = CreateFileA(
        path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    SetStdHandle(STD_OUTPUT_HANDLE, file);
    prepare_console();
    c.expect(write_console("USB DrDAQ riometer logger\nVersion 1.0\n\n", 39, 200), "the lines did not go out");
    CloseHandle(file);
    c.expect(read_file(path) == "USB DrDAQ riometer logger\r\nVersion 1.0\r\n\r\n",
        "the file holds " + shown(read_file(path)));
}

struct check_case {
    const char* name;
    void (*run)(check&);
};

const check_case cases[] = {
    {"Ctrl+C", [](check& c) { check_console_event(c, CTRL_C_EVENT, "Ctrl+C", false); }},
    {"Ctrl+Break", [](check& c) { check_console_event(c, CTRL_BREAK_EVENT, "Ctrl+Break", false); }},
    {"console window closed",
        [](check& c) { check_console_event(c, CTRL_CLOSE_EVENT, "console window closed", true); }},
    {"logoff", [](check& c) { check_console_event(c, CTRL_LOGOFF_EVENT, "logoff", true); }},
    {"shutdown", [](check& c) { check_console_event(c, CTRL_SHUTDOWN_EVENT, "shutdown", true); }},
    {"events the system never sends", check_unknown_events},
    {"file error numbers", check_error_mapping},
    {"partial lines in the log", check_partial_lines},
    {"copy replaces the snapshot whole", check_copy_replaces_whole},
    {"copy while a reader holds the snapshot against writing",
        [](check& c) { check_copy_while_held(c, FILE_SHARE_READ, false); }},
    {"copy while a reader holds the snapshot sharing it for writing",
        [](check& c) { check_copy_while_held(c, FILE_SHARE_READ | FILE_SHARE_WRITE, true); }},
    {"copy ended part-way leaves the old snapshot", check_copy_ended_part_way},
    {"folders where the files go", check_folders_in_the_way},
    {"free space", check_free_space},
    {"console output to a pipe nobody reads", check_output_to_a_stalled_pipe},
    {"console output to a file", check_output_to_a_file},
};

// Runs every case in a new process of this program; true when all passed.
bool run_each_in_its_own_process()
{
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    bool all_passed = true;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        std::wstring command_line = L"\"" + std::wstring(self) + L"\" " + std::to_wstring(i);
        STARTUPINFOW startup = {};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION started = {};
        DWORD status = 1;
        if (CreateProcessW(self, command_line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &started)
            != 0) {
            if (WaitForSingleObject(started.hProcess, 60'000) == WAIT_TIMEOUT) {
                std::printf("  the case did not end within 60 s\n");
                TerminateProcess(started.hProcess, 1);
            }
            GetExitCodeProcess(started.hProcess, &status);
            CloseHandle(started.hThread);
            CloseHandle(started.hProcess);
        }
        std::printf("%s [%s]\n", status == 0 ? "PASS" : "FAIL", cases[i].name);
        std::fflush(stdout);
        all_passed = all_passed && status == 0;
    }
    return all_passed;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 1)
        return run_each_in_its_own_process() ? 0 : 1;
    if (argc == 4 && std::strcmp(argv[1], "copy") == 0) // the copying process of a case
        return copy_file_replacing(argv[2], argv[3]);
    const std::size_t index = std::strtoul(argv[1], nullptr, 10);
    if (index >= std::size(cases))
        return 2;
    check c;
    cases[index].run(c);
    // The case's own output may be the pipe under test: the reasons go to the error output.
    if (!c.failures.empty())
        std::fprintf(stderr, "[%s]\n%s", cases[index].name, c.failures.c_str());
    std::fflush(stderr);
    return c.failures.empty() ? 0 : 1;
}
