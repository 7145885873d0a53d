#pragma once
// What the plug-in's rolling log files (Log*.txt) in a data folder hold, one
// after another; nothing when the folder does not exist (yet).
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

namespace Vorn::Testing {

inline std::string ReadLogFiles(const std::filesystem::path& folder) {
    std::string text;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        if (entry.path().filename().string().rfind("Log", 0) == 0) {
            std::ifstream in(entry.path());
            text.append(std::istreambuf_iterator<char>(in), {});
        }
    return text;
}

} // namespace Vorn::Testing
