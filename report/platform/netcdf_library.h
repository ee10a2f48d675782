// The netCDF library's calls that the netCDF writer makes: linked in (netcdf_library_linked.cpp,
// a static build of the library), or else loaded from the shared library the first time a file is
// written (netcdf_library_posix.cpp with netcdf_loader_posix.cpp): the shared library brings some
// forty more with it, and no other command should pay for loading them. Built only with the library.
#pragma once

#include <netcdf.h>

#include <string>

namespace report {

// Each call's type is the header's own, so a call through the table is checked as a direct call.
struct netcdf_calls {
    decltype(&::nc_create) nc_create;
    decltype(&::nc_close) nc_close;
    decltype(&::nc_abort) nc_abort;
    decltype(&::nc_strerror) nc_strerror;
    decltype(&::nc_def_dim) nc_def_dim;
    decltype(&::nc_def_var) nc_def_var;
    decltype(&::nc_def_var_chunking) nc_def_var_chunking;
    decltype(&::nc_def_var_fill) nc_def_var_fill;
    decltype(&::nc_enddef) nc_enddef;
    decltype(&::nc_put_att_text) nc_put_att_text;
    decltype(&::nc_put_att_double) nc_put_att_double;
    decltype(&::nc_put_att_short) nc_put_att_short;
    decltype(&::nc_put_att_uchar) nc_put_att_uchar;
    decltype(&::nc_put_var_longlong) nc_put_var_longlong;
    decltype(&::nc_put_var_short) nc_put_var_short;
    decltype(&::nc_put_var_float) nc_put_var_float;
    decltype(&::nc_put_var_uchar) nc_put_var_uchar;
    decltype(&::nc_put_var_double) nc_put_var_double;
    decltype(&::nc_put_var_string) nc_put_var_string;
};

// The calls of the library this program was built against, loaded once for the whole process;
// null, with the reason and what to install in `error`, when it cannot be loaded. The calls are
// not safe on two threads at once: the caller runs one at a time.
const netcdf_calls* netcdf_library(std::string& error);

// Loads the calls from the shared library `soname`, each time anew (the tests name a missing
// library or one that is not netCDF); false with the reason, naming `package` as what to install.
bool load_netcdf_library(const char* soname, const char* package, netcdf_calls& calls, std::string& error);

} // namespace report
