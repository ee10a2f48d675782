// A helper of the Wine tests: stands in for a system command that a script runs (schtasks), so
// that the test sees exactly how the script called it, argument by argument, as the command's
// own C runtime splits its command line.
//
// Appends its arguments to the file named by RECORD_ARGUMENTS_TO, one a line (UTF-8), then a line
// "--", and exits with the status in RECORD_ARGUMENTS_STATUS (0 when unset). Exit status 3 when
// the file cannot be written.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <windows.h>

namespace {

std::string utf8(const wchar_t* text)
{
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1)
        return {};
    std::string bytes(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, bytes.data(), size, nullptr, nullptr);
    bytes.resize(static_cast<std::size_t>(size) - 1);
    return bytes;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    const wchar_t* path = _wgetenv(L"RECORD_ARGUMENTS_TO");
    std::FILE* file = path != nullptr ? _wfopen(path, L"ab") : nullptr;
    if (file == nullptr)
        return 3;
    for (int i = 1; i < argc; ++i)
        std::fprintf(file, "%s\n", utf8(argv[i]).c_str());
    std::fputs("--\n", file);
    std::fclose(file);
    const wchar_t* status = _wgetenv(L"RECORD_ARGUMENTS_STATUS");
    return status != nullptr ? _wtoi(status) : 0;
}
