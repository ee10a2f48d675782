// riometer-report: the program's entry. Hands its arguments, standard output and error and the
// clock to the commands (commands.cpp) and returns their exit status. Built without netCDF, it
// hands `export` to riometer-report-netcdf when that lies beside it (see CMakeLists.txt), unless
// the export is asked for CSV.
#include "commands.h"
#include "export_content.h"
#include "platform/hand_over.h"

#include <ctime>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

namespace {

// Whether `export` was asked for CSV (--format csv), which this program writes itself: starting the
// netCDF build, with the netCDF library's forty-odd shared libraries, costs more than the export
// of a day. Walks the arguments as the export's command line does: every option but the switches
// takes a value, and "--" ends the options.
bool export_asks_for_csv(const std::vector<std::string>& arguments)
{
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument == "--")
            return false;
        if (argument == "--format=csv"
            || (argument == "--format" && i + 1 < arguments.size() && arguments[i + 1] == "csv"))
            return true;
        const bool takes_value = argument.starts_with("--") && argument.find('=') == std::string::npos
            && argument != "--centred" && argument != "--force" && argument != "--help";
        if (takes_value)
            ++i;
    }
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    std::ios::sync_with_stdio(false);
    const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    if (!report::netcdf_available() && !arguments.empty() && arguments.front() == "export"
        && !export_asks_for_csv(arguments)) {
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
