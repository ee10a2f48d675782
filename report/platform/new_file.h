// Files the report writes: made new and exclusively, so that nothing already in their place (a
// planted link, a FIFO, another program's file) is ever opened, followed or overwritten. One
// implementation per system (new_file_posix.cpp or new_file_windows.cpp, chosen by CMake).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace report {

// A file being written a piece at a time: made by `create`, which fails on anything in the place
// (O_CREAT|O_EXCL|O_NOFOLLOW; CREATE_NEW on Windows), filled by `write`, put on the disk and
// closed by `finish`. Until `finish` has succeeded the file is unfinished: a failed `write` or
// `finish`, or the object's end without `finish`, closes and removes it.
class new_file {
public:
    new_file() = default;
    new_file(const new_file&) = delete;
    new_file& operator=(const new_file&) = delete;
    ~new_file();

    // False with the system's reason when it cannot be made; `existed` then says whether
    // something was in the place.
    bool create(const std::filesystem::path& path, bool& existed, std::string& reason);
    // Appends `size` bytes of `data`; false with the system's reason (the file is then gone).
    bool write(const char* data, std::size_t size, std::string& reason);
    // Puts what was written on the disk and closes the file; false with the reason (the file is
    // then gone).
    bool finish(std::string& reason);

private:
    void abandon();

    std::filesystem::path path_;
    std::intptr_t handle_ = -1; // the descriptor, or the HANDLE; -1 when none is open
};

// Puts a file that another library made and closed (the netCDF library writes its own) on the
// disk; false with the system's reason. A link in its place is never followed.
bool put_on_disk(const std::filesystem::path& path, std::string& reason);

// Creates `path` as `new_file` does, writes `size` bytes of `data`, puts them on the disk and
// closes it. False with the system's reason when anything fails; `existed` then says whether
// something was in the place. A file it made and could not finish is removed.
inline bool write_new_file(
    const std::filesystem::path& path, const char* data, std::size_t size, bool& existed, std::string& reason)
{
    new_file file;
    return file.create(path, existed, reason) && file.write(data, size, reason) && file.finish(reason);
}

} // namespace report
