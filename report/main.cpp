// riometer-report: the program's entry. Hands its arguments, standard output and error and the
// clock to the commands (commands.cpp) and returns their exit status. Built without netCDF, it
// hands `export` to riometer-report-netcdf when that lies beside it (see CMakeLists.txt).
#include "commands.h"
#include "export_content.h"
#include "platform/hand_over.h"

#include <ctime>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    std::ios::sync_with_stdio(false);
    const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    if (!report::netcdf_available() && !arguments.empty() && arguments.front() == "export") {
        const std::optional<std::filesystem::path> folder = report::own_program_folder();
        std::error_code ignored;
        if (folder && std::filesystem::is_regular_file(*folder / "riometer-report-netcdf", ignored)) {
            std::vector<std::string> handed = {"riometer-report-netcdf"};
            handed.insert(handed.end(), arguments.begin(), arguments.end());
            const std::string reason = report::hand_over(*folder / "riometer-report-netcdf", handed);
            std::cerr << "riometer-report export: cannot start " << (*folder / "riometer-report-netcdf").string()
                      << ": " << reason << "; CSV only\n";
        }
    }
    const int status
        = report::run_report(arguments, std::cout, std::cerr, static_cast<std::int64_t>(std::time(nullptr)));
    std::cout.flush();
    return status;
}
