// Making and removing the throwaway folder; see scratch_directory.h.
#include "end_to_end/scratch_directory.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <stdlib.h>

namespace end_to_end {

scratch_directory::scratch_directory()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "riometer-end-to-end-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("cannot make a temporary folder from " + pattern + ": " + std::strerror(errno));
    root_ = pattern;
    // DRDAQ_SIM separates its items with commas, so a path holding one could not be passed in it.
    if (pattern.find(',') != std::string::npos) {
        std::filesystem::remove_all(root_);
        throw std::runtime_error("the temporary folder's path holds a comma: " + pattern);
    }
    work_ = root_ / "work";
    aux_ = root_ / "aux";
    std::filesystem::create_directory(work_);
    std::filesystem::create_directory(aux_);
}

scratch_directory::~scratch_directory()
{
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
}

std::string scratch_directory::read(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void scratch_directory::write(const std::filesystem::path& file, const std::string& bytes)
{
    std::ofstream out(file, std::ios::binary);
    out << bytes;
    if (!out)
        throw std::runtime_error("cannot write " + file.string());
}

std::vector<std::string> scratch_directory::entries(const std::filesystem::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace end_to_end
