// Making the throwaway folder; see test_folder.h.
#include "test_folder.h"

#include <stdexcept>
#include <stdlib.h>

std::filesystem::path test_folder::make_unique_directory(std::string pattern)
{
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("cannot make a temporary folder from " + pattern);
    return pattern;
}
