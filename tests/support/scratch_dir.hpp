// A scratch folder under the system's temporary folder, removed with its owner.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>

namespace scanner::test_support {

class ScratchDir {
public:
    // `prefix` names the folder (with the process id and a counter), so that
    // leftovers of a crashed test say where they came from.
    explicit ScratchDir(const std::string& prefix) {
        path_ = std::filesystem::temp_directory_path() /
                (prefix + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
        std::filesystem::create_directories(path_);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    ~ScratchDir() { std::filesystem::remove_all(path_); }

    // The path of `name` inside the folder.
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    static inline int counter_ = 0;
    std::filesystem::path path_;
};

}  // namespace scanner::test_support
