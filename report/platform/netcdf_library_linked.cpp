// The netCDF library linked into the program (a static build): its calls are at hand from the
// start and cost nothing until a file is written; see netcdf_library.h.
#include "platform/netcdf_library.h"

namespace report {

const netcdf_calls* netcdf_library(std::string&)
{
    static const netcdf_calls calls{&::nc_create, &::nc_close, &::nc_abort, &::nc_strerror, &::nc_def_dim,
        &::nc_def_var, &::nc_def_var_chunking, &::nc_def_var_fill, &::nc_enddef, &::nc_put_att_text,
        &::nc_put_att_double, &::nc_put_att_short, &::nc_put_att_uchar, &::nc_put_var_longlong, &::nc_put_var_short,
        &::nc_put_var_float, &::nc_put_var_uchar, &::nc_put_var_double, &::nc_put_var_string};
    return &calls;
}

} // namespace report
