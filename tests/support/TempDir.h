#pragma once
// A fresh folder under the system temp folder, removed with everything in it
// when the object goes.
#include <filesystem>
#include <string>

namespace Vorn::Testing {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& Path() const { return path_; }
    std::filesystem::path File(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

} // namespace Vorn::Testing
