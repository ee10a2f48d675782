// Exclusive new files on POSIX systems; see new_file.h.
#include "platform/new_file.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace report {

bool write_new_file(
    const std::filesystem::path& path, const char* data, std::size_t size, bool& existed, std::string& reason)
{
    existed = false;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        existed = errno == EEXIST;
        reason = std::strerror(errno);
        return false;
    }
    std::size_t done = 0;
    while (done < size) {
        const ssize_t wrote = ::write(fd, data + done, size - done);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0) {
            reason = wrote < 0 ? std::strerror(errno) : "nothing written";
            ::close(fd);
            ::unlink(path.c_str());
            return false;
        }
        done += static_cast<std::size_t>(wrote);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        reason = std::strerror(errno);
        ::unlink(path.c_str());
        return false;
    }
    return true;
}

} // namespace report
