// A build without the netCDF library (the Windows programs, or a Linux build made where the
// library's development files were missing): only CSV is written. Why, and what to do, the build
// says (report/CMakeLists.txt).
#include "export_content.h"

namespace report {

bool netcdf_available()
{
    return false;
}

std::string netcdf_unavailable_reason()
{
    return RIOMETER_NO_NETCDF_REASON;
}

bool write_netcdf(const export_content&, export_part, const std::filesystem::path&, std::string& error)
{
    error = netcdf_unavailable_reason();
    return false;
}

} // namespace report
