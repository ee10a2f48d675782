// FIFOs for the tests of what others may put into the report's output folder. POSIX only, as
// the tests that use them.
#pragma once

#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace report_test {

inline bool make_fifo(const std::filesystem::path& path)
{
    return mkfifo(path.c_str(), 0600) == 0;
}

// Opens and closes the writing end without waiting, so that a reader stuck in opening the FIFO
// goes on (and sees its end at once).
inline void release_fifo_reader(const std::filesystem::path& path)
{
    const int end = open(path.c_str(), O_WRONLY | O_NONBLOCK);
    if (end >= 0)
        close(end);
}

} // namespace report_test
