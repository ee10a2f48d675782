// Handing the run to another program on POSIX systems; see hand_over.h.
#include "platform/hand_over.h"

#include <cerrno>
#include <cstring>
#include <system_error>

#include <unistd.h>

namespace report {

std::optional<std::filesystem::path> own_program_folder()
{
    std::error_code error;
    // The link /proc/self/exe names the running program's own file; where the system has no such
    // link, the error is set and no folder is returned.
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || self.empty())
        return std::nullopt;
    return self.parent_path();
}

std::string hand_over(const std::filesystem::path& program, const std::vector<std::string>& arguments)
{
    // execv wants a null-ended array of char pointers; these point into the strings of
    // `arguments`, which outlive the call.
    std::vector<char*> pointers;
    for (const std::string& argument : arguments)
        pointers.push_back(const_cast<char*>(argument.c_str()));
    pointers.push_back(nullptr);
    ::execv(program.c_str(), pointers.data());
    // execv comes back only when it fails, so errno holds its reason.
    return std::strerror(errno);
}

} // namespace report
