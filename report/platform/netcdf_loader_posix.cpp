// Loading the shared netCDF library with dlopen; see netcdf_library.h.
#include "platform/netcdf_library.h"

#include <dlfcn.h>

namespace report {

namespace {

// Looks up `name` in `library` as the type of `call`; false with the name when it is missing.
template <typename call_type> bool take(void* library, const char* name, call_type& call, std::string& missing)
{
    void* found = dlsym(library, name);
    if (found == nullptr) {
        missing = name;
        return false;
    }
    call = reinterpret_cast<call_type>(found);
    return true;
}

} // namespace

bool load_netcdf_library(const char* soname, const char* package, netcdf_calls& calls, std::string& error)
{
    const std::string remedy
        = std::string(": install it (Debian package ") + package + "), or export with --format csv";
    // Every call bound now, so that a missing one is said here rather than ending the program at
    // its first use.
    void* library = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* reason = dlerror();
        error = std::string("the netCDF library ") + soname + " cannot be loaded ("
            + (reason != nullptr ? reason : "no reason given") + ")" + remedy;
        return false;
    }
    std::string missing;
// Each call by its own name, so that a name and its type cannot be paired wrongly.
#define RIOMETER_TAKE(call) take(library, #call, calls.call, missing)
    const bool all = RIOMETER_TAKE(nc_create) && RIOMETER_TAKE(nc_close) && RIOMETER_TAKE(nc_abort)
        && RIOMETER_TAKE(nc_strerror) && RIOMETER_TAKE(nc_def_dim) && RIOMETER_TAKE(nc_def_var)
        && RIOMETER_TAKE(nc_def_var_chunking) && RIOMETER_TAKE(nc_def_var_fill) && RIOMETER_TAKE(nc_enddef)
        && RIOMETER_TAKE(nc_put_att_text) && RIOMETER_TAKE(nc_put_att_double) && RIOMETER_TAKE(nc_put_att_short)
        && RIOMETER_TAKE(nc_put_att_uchar) && RIOMETER_TAKE(nc_put_var_longlong) && RIOMETER_TAKE(nc_put_var_short)
        && RIOMETER_TAKE(nc_put_var_float) && RIOMETER_TAKE(nc_put_var_uchar) && RIOMETER_TAKE(nc_put_var_double)
        && RIOMETER_TAKE(nc_put_var_string);
#undef RIOMETER_TAKE
    if (!all) {
        dlclose(library);
        error = std::string("the library ") + soname + " has no " + missing
            + ": it is not the netCDF library this program was built for" + remedy;
        return false;
    }
    // Never unloaded: the library and HDF5 below it end their own work when the process ends.
    return true;
}

} // namespace report
