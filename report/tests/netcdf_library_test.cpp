// The netCDF library loaded when a file is written: a station where it is missing, or where the
// name leads to another library, gets a sentence saying which library and what to install, never a
// crash. Built only where the program writes netCDF.
#include "case_name.h"
#include "platform/netcdf_library.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct loading_case {
    const char* legend;
    const char* soname;
    std::vector<std::string> said;
};

class netcdf_library : public testing::TestWithParam<loading_case> { };

TEST_P(netcdf_library, that_cannot_be_loaded_is_named_with_what_to_install)
{
    report::netcdf_calls calls{};
    std::string error;
    EXPECT_FALSE(report::load_netcdf_library(GetParam().soname, "libexample7", calls, error));
    for (const std::string& part : GetParam().said)
        EXPECT_NE(error.find(part), std::string::npos) << part << "\n" << error;
    EXPECT_NE(error.find(": install it (Debian package libexample7), or export with --format csv"), std::string::npos)
        << error;
}

INSTANTIATE_TEST_SUITE_P(report, netcdf_library,
    testing::Values(
        loading_case{"missing", "libnetcdf-not-installed.so.7",
            {"the netCDF library libnetcdf-not-installed.so.7 cannot be loaded (", "cannot open shared object file"}},
        loading_case{"another library", "libm.so.6",
            {"the library libm.so.6 has no nc_create: it is not the netCDF library this program was built for"}}),
    name_from_legend());

} // namespace
