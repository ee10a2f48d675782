// A build without the netCDF library (the Windows programs): only CSV is written.
#include "export_content.h"

namespace report {

bool netcdf_available()
{
    return false;
}

bool netcdf_bytes(const export_content&, std::string&, std::string& error)
{
    error = "this build writes no netCDF: use --format csv";
    return false;
}

} // namespace report
