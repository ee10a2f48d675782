// A library the fault table preloads into the logger under test (LD_PRELOAD): every fsync() and
// fdatasync() the logger makes goes on to the system's as ever, and, once it has succeeded, is
// noted as one line "<call> <the file's size then> <the file's path>" at the end of the file that
// RIOMETER_SYNC_TRACE names. Pointed at the simulated unit's call trace, the notes fall in among the
// driver calls in the order they happened. Only plain system calls: it runs inside the logger.
#include <cstdio>
#include <cstdlib>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using sync_call = int (*)(int);

sync_call system_call(const char* name)
{
    return reinterpret_cast<sync_call>(dlsym(RTLD_NEXT, name));
}

void note(const char* call, int fd)
{
    const char* trace = std::getenv("RIOMETER_SYNC_TRACE");
    if (trace == nullptr)
        return;
    char self[64];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    char path[4096];
    const ssize_t length = readlink(self, path, sizeof path - 1);
    path[length > 0 ? length : 0] = '\0';
    struct stat status = {};
    fstat(fd, &status);
    char line[sizeof path + 64];
    const int size
        = std::snprintf(line, sizeof line, "%s %lld %s\n", call, static_cast<long long>(status.st_size), path);
    const int out = open(trace, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (out < 0)
        return;
    if (size > 0 && write(out, line, static_cast<std::size_t>(size)) != size)
        std::fputs("sync_shim: the note was cut short\n", stderr);
    close(out);
}

} // namespace

extern "C" int fsync(int fd)
{
    static const sync_call system_fsync = system_call("fsync");
    const int result = system_fsync(fd);
    if (result == 0)
        note("fsync", fd);
    return result;
}

extern "C" int fdatasync(int fd)
{
    static const sync_call system_fdatasync = system_call("fdatasync");
    const int result = system_fdatasync(fd);
    if (result == 0)
        note("fdatasync", fd);
    return result;
}
