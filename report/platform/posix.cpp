// The report's file access on POSIX systems; see read_only_file.h.
#include "platform/memory.h"
#include "platform/read_only_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <sys/stat.h>
#include <unistd.h>

namespace report {

void read_only_file::close()
{
    if (handle_ >= 0)
        ::close(static_cast<int>(handle_));
    handle_ = -1;
}

bool read_only_file::open(const std::filesystem::path& path, std::string& reason)
{
    close();
    // O_NONBLOCK: a FIFO in the file's place opens at once and is then refused below, where a
    // plain open would wait for a writer for ever. Reads of a regular file ignore it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        reason = std::strerror(errno);
        return false;
    }
    struct stat status { };
    if (fstat(fd, &status) != 0) {
        reason = std::strerror(errno);
        ::close(fd);
        return false;
    }
    if (!S_ISREG(status.st_mode)) {
        reason = S_ISDIR(status.st_mode) ? "it is a folder" : "it is not a regular file";
        ::close(fd);
        return false;
    }
    handle_ = fd;
    return true;
}

std::int64_t read_only_file::current_size() const
{
    struct stat status { };
    if (handle_ < 0 || fstat(static_cast<int>(handle_), &status) != 0)
        return 0;
    return static_cast<std::int64_t>(status.st_size);
}

std::size_t read_only_file::read_at(std::int64_t offset, char* into, std::size_t length) const
{
    std::size_t done = 0;
    while (done < length) {
        const ssize_t got = pread(static_cast<int>(handle_), into + done, length - done,
            static_cast<off_t>(offset) + static_cast<off_t>(done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        done += static_cast<std::size_t>(got);
    }
    return done;
}

bool replace_file(const std::filesystem::path& from, const std::filesystem::path& to, std::string& reason)
{
    if (std::rename(from.c_str(), to.c_str()) == 0)
        return true;
    reason = std::strerror(errno);
    return false;
}

std::filesystem::path default_snapshot_path()
{
    return std::filesystem::path("RIOMETER-DATA") / "riometer_HLV.out";
}

void keep_freed_memory_for_reuse()
{
#if defined(__GLIBC__)
    // Blocks up to 256 MiB come from the heap, and the heap's top is kept up to 512 MiB: a day's
    // records, its file's text and the read buffers are then used again day after day.
    mallopt(M_MMAP_THRESHOLD, 256 << 20);
    mallopt(M_TRIM_THRESHOLD, 512 << 20);
#endif
}

} // namespace report
