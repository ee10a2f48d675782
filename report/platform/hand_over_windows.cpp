// Windows has no netCDF build to hand over to; see hand_over.h.
#include "platform/hand_over.h"

namespace report {

std::optional<std::filesystem::path> own_program_folder()
{
    return std::nullopt;
}

std::string hand_over(const std::filesystem::path&, const std::vector<std::string>&)
{
    return "not on this system";
}

} // namespace report
