// Handing the whole run to another program: the static riometer-report passes `export` to
// riometer-report-netcdf beside it (see report/CMakeLists.txt). One implementation per system
// (hand_over_posix.cpp or hand_over_windows.cpp, chosen by CMake).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace report {

// The folder of the running program; nothing where the system does not say.
std::optional<std::filesystem::path> own_program_folder();

// Replaces this process by `program` with `arguments` (its name first), its standard streams
// unchanged. Returns only when that cannot be done, with the system's reason.
std::string hand_over(const std::filesystem::path& program, const std::vector<std::string>& arguments);

} // namespace report
