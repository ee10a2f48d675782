// A throwaway working directory for one test: made empty with a RIOMETER-DATA folder in it,
// entered on construction, left and removed on destruction, whatever the test did.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

class test_folder {
public:
    test_folder() : previous_(std::filesystem::current_path())
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "riometer-test-XXXXXX").string();
        root_ = make_unique_directory(pattern);
        std::filesystem::current_path(root_);
        make_directory("RIOMETER-DATA");
    }
    ~test_folder()
    {
        std::error_code ignored;
        std::filesystem::current_path(previous_, ignored);
        std::filesystem::remove_all(root_, ignored);
    }
    test_folder(const test_folder&) = delete;
    test_folder& operator=(const test_folder&) = delete;

    const std::filesystem::path& root() const { return root_; }

    std::string read(const std::filesystem::path& file) const
    {
        std::ifstream in(root_ / file, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    // The file's lines without their CR LF ends.
    std::vector<std::string> lines(const std::filesystem::path& file) const
    {
        std::vector<std::string> found;
        std::istringstream text(read(file));
        for (std::string line; std::getline(text, line);)
            found.push_back(line.substr(0, line.find('\r')));
        return found;
    }

    void write(const std::filesystem::path& file, const std::string& bytes) const
    {
        std::ofstream(root_ / file, std::ios::binary) << bytes;
    }

    void append(const std::filesystem::path& file, const std::string& bytes) const
    {
        std::ofstream(root_ / file, std::ios::binary | std::ios::app) << bytes;
    }

    std::vector<std::string> entries(const std::filesystem::path& directory) const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(root_ / directory))
            names.push_back(entry.path().filename().string());
        return names;
    }

    void make_directory(const std::filesystem::path& directory) const
    {
        std::filesystem::create_directory(root_ / directory);
    }
    void remove(const std::filesystem::path& path) const { std::filesystem::remove_all(root_ / path); }

private:
    static std::filesystem::path make_unique_directory(std::string pattern);

    std::filesystem::path previous_;
    std::filesystem::path root_;
};
