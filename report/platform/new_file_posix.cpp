// Exclusive new files on POSIX systems; see new_file.h.
#include "platform/new_file.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace report {

new_file::~new_file()
{
    abandon();
}

void new_file::abandon()
{
    // A negative handle means nothing is open: after `finish`, or after a failed `create`, this
    // does nothing and a finished file is left in place.
    if (handle_ < 0)
        return;
    ::close(static_cast<int>(handle_));
    ::unlink(path_.c_str());
    handle_ = -1;
}

bool new_file::create(const std::filesystem::path& path, bool& existed, std::string& reason)
{
    // A file still unfinished from an earlier `create` is removed before the new one is made.
    abandon();
    existed = false;
    // O_EXCL with O_CREAT fails when anything is in the place, a dangling link included, and
    // O_CLOEXEC keeps the descriptor out of any program started by exec.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        // Only EEXIST counts as something in the place; a missing folder or a refused permission
        // leaves `existed` false.
        existed = errno == EEXIST;
        reason = std::strerror(errno);
        return false;
    }
    path_ = path;
    handle_ = fd;
    return true;
}

bool new_file::write(const char* data, std::size_t size, std::string& reason)
{
    if (handle_ < 0) {
        reason = "the file is not open";
        return false;
    }
    std::size_t done = 0;
    while (done < size) {
        // A write may take fewer bytes than asked, so each pass goes on from `done`; an
        // interrupted one is tried again.
        const ssize_t wrote = ::write(static_cast<int>(handle_), data + done, size - done);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0) {
            reason = wrote < 0 ? std::strerror(errno) : "nothing written";
            abandon();
            return false;
        }
        done += static_cast<std::size_t>(wrote);
    }
    return true;
}

bool new_file::finish(std::string& reason)
{
    if (handle_ < 0) {
        reason = "the file is not open";
        return false;
    }
    const int fd = static_cast<int>(handle_);
    if (::fsync(fd) != 0) {
        reason = std::strerror(errno);
        abandon();
        return false;
    }
    // The handle is cleared before closing so that a failed close is not closed again by
    // `abandon`; the file is then removed directly.
    handle_ = -1;
    if (::close(fd) != 0) {
        reason = std::strerror(errno);
        ::unlink(path_.c_str());
        return false;
    }
    return true;
}

bool put_on_disk(const std::filesystem::path& path, std::string& reason)
{
    // O_NOFOLLOW makes a link in the place fail the open, and the file is never made here.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        reason = std::strerror(errno);
        return false;
    }
    const bool synced = ::fsync(fd) == 0;
    if (!synced)
        reason = std::strerror(errno);
    ::close(fd);
    return synced;
}

} // namespace report
