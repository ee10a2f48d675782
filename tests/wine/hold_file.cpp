// A helper of the Wine tests: another Windows program that holds a file open while the logger
// runs, sharing it for reading only, as a program reading the snapshot might. Other programs may
// then read the file but cannot open it for writing.
//
// Usage: hold_file FILE HELD_MARKER RELEASE_MARKER MAX_SECONDS
// Opens FILE, creates HELD_MARKER once FILE is held, then holds it until RELEASE_MARKER exists
// or MAX_SECONDS have passed, and closes it. Exit status: 0 released on request, 1 bad usage,
// 2 FILE or HELD_MARKER could not be opened, 3 gave up waiting for RELEASE_MARKER.
#include <share.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

bool file_exists(const char* path)
{
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr)
        return false;
    std::fclose(file);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: hold_file FILE HELD_MARKER RELEASE_MARKER MAX_SECONDS\n");
        return 1;
    }
    const char* const held_path = argv[1];
    const char* const held_marker = argv[2];
    const char* const release_marker = argv[3];
    const long max_seconds = std::strtol(argv[4], nullptr, 10);
    if (max_seconds <= 0) {
        std::fprintf(stderr, "hold_file: MAX_SECONDS must be a whole number above 0\n");
        return 1;
    }

    // Read access, shared for reading only: the system refuses anyone who asks to write.
    std::FILE* held = _fsopen(held_path, "rb", _SH_DENYWR);
    if (held == nullptr) {
        std::fprintf(stderr, "hold_file: cannot open %s\n", held_path);
        return 2;
    }
    std::FILE* marker = std::fopen(held_marker, "wb");
    if (marker == nullptr) {
        std::fprintf(stderr, "hold_file: cannot create %s\n", held_marker);
        std::fclose(held);
        return 2;
    }
    std::fclose(marker);

    const auto give_up_at = std::chrono::steady_clock::now() + std::chrono::seconds(max_seconds);
    bool released = false;
    while (!released && std::chrono::steady_clock::now() < give_up_at) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        released = file_exists(release_marker);
    }
    std::fclose(held);
    if (!released) {
        std::fprintf(stderr, "hold_file: %s did not appear within %ld s\n", release_marker, max_seconds);
        return 3;
    }
    return 0;
}
