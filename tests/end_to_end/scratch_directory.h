// A throwaway folder under the system's temporary directory for one end-to-end run: `work` is the
// logger's working directory, `aux` holds what the simulated unit reads and writes (values file,
// call trace) so that it never shows up among the logger's files. Removed on destruction.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace end_to_end {

class scratch_directory {
public:
    scratch_directory();
    ~scratch_directory();
    scratch_directory(const scratch_directory&) = delete;
    scratch_directory& operator=(const scratch_directory&) = delete;

    const std::filesystem::path& work() const { return work_; }
    const std::filesystem::path& aux() const { return aux_; }

    // A file's whole content; empty when it does not exist.
    static std::string read(const std::filesystem::path& file);
    static void write(const std::filesystem::path& file, const std::string& bytes);
    // The names in a folder, sorted.
    static std::vector<std::string> entries(const std::filesystem::path& folder);

private:
    std::filesystem::path root_;
    std::filesystem::path work_;
    std::filesystem::path aux_;
};

} // namespace end_to_end
