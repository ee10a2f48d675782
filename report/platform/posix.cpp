// The report's file access on POSIX systems; see read_only_file.h.
#include "platform/memory.h"
#include "platform/read_only_file.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#if defined(__GLIBC__)
#include <malloc.h>
#include <sys/mman.h>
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

void prepare_memory()
{
#if defined(__GLIBC__)
    // Every thread takes from the one heap, blocks up to 256 MiB included, and its top is kept up
    // to 512 MiB: a day's records, its file's text, the read buffers and the netCDF library's
    // caches are then used again day after day, whichever thread made them.
    mallopt(M_ARENA_MAX, 1);
    mallopt(M_MMAP_THRESHOLD, 256 << 20);
    mallopt(M_TRIM_THRESHOLD, 512 << 20);
    // The heap's next 64 MiB taken at once and put on large pages where the system gives them to
    // those who ask (transparent huge pages in "madvise" mode): a 2 MiB page costs one fault where
    // small pages cost 512, each several microseconds on a virtual machine, which was most of a
    // one-day command's time. Only the pages touched are ever taken from the system.
    constexpr std::uintptr_t large_page = 2 << 20;
    constexpr std::size_t room = 64 << 20;
    const auto heap_end = [] { return reinterpret_cast<std::uintptr_t>(sbrk(0)); };
    const std::uintptr_t before = heap_end();
    // A block one byte larger than the free top of the heap makes the heap grow by it and the pad;
    // the free keeps them. Growing writes only the header of the top's rest, a few bytes past
    // `before`: a 2 MiB range touched before the advice stays on small pages. (The block passes
    // through a volatile so that the compiler cannot leave the pair out.)
    mallopt(M_TOP_PAD, static_cast<int>(room));
    void* volatile block = std::malloc(mallinfo2().keepcost + 1);
    std::free(block);
    mallopt(M_TOP_PAD, 128 << 10); // the C library's own pad for any growth after
    const std::uintptr_t from = (before + 64 + large_page - 1) & ~(large_page - 1);
    const std::uintptr_t to = heap_end() & ~(large_page - 1);
    // Where the heap could not grow in place (the C library then maps its memory elsewhere) there
    // is nothing to advise; where the system has no large pages the advice is refused: either way
    // memory works as before.
    if (to > from)
        madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#endif
}

} // namespace report
