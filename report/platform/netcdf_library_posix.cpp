// The netCDF library loaded with dlopen when the first file is written; see netcdf_library.h.
#include "platform/netcdf_library.h"

namespace report {

const netcdf_calls* netcdf_library(std::string& error)
{
    struct loaded {
        netcdf_calls calls{};
        std::string error;
        bool ok = false;
    };
    // Loaded by the first file's thread; any other waits for it here.
    static const loaded library = [] {
        loaded made;
        made.ok = load_netcdf_library(RIOMETER_NETCDF_SONAME, RIOMETER_NETCDF_PACKAGE, made.calls, made.error);
        return made;
    }();
    if (!library.ok) {
        error = library.error;
        return nullptr;
    }
    return &library.calls;
}

} // namespace report
