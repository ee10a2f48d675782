// Files the report writes: made new and exclusively, so that nothing already in their place (a
// planted link, a FIFO, another program's file) is ever opened, followed or overwritten. One
// implementation per system (new_file_posix.cpp or new_file_windows.cpp, chosen by CMake).
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace report {

// Creates `path`, which must not exist in any form (O_CREAT|O_EXCL|O_NOFOLLOW; CREATE_NEW on
// Windows), writes `size` bytes of `data`, puts them on the disk and closes it. False with the
// system's reason when anything fails; `existed` then says whether something was in the place.
// A file it made and could not finish is removed.
bool write_new_file(
    const std::filesystem::path& path, const char* data, std::size_t size, bool& existed, std::string& reason);

} // namespace report
