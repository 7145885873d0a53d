#pragma once
// A SANE configuration folder that enables only SANE's own "test" backend,
// for the whole test program. /etc/sane.d is read, never edited.
//
// The backend needs its full test.conf (without it the built-in resolution
// gives 1 x 1 pixel pages); its geometry limit is raised so an A4 page fits,
// and the default scan area is set to A4 at 50 dpi to keep pages small.
// `settings` are laid over those (a benchmark's 300-dpi colour page); the
// first call decides for the whole program.

#include "support/TempDir.h"

#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

namespace Vorn::Testing {

inline const std::filesystem::path&
PrepareSaneTestBackend(const std::map<std::string, std::string>& settings = {}) {
    static TempDir dir;
    static bool done = false;
    if (!done) {
        std::map<std::string, std::string> changes = {
            {"geometry_max", "300.0"}, {"br_x", "210.0"}, {"br_y", "297.0"}, {"resolution", "50.0"}};
        for (const auto& [key, value] : settings)
            changes[key] = value;
        std::ifstream in("/etc/sane.d/test.conf");
        std::string text, line;
        while (std::getline(in, line)) {
            const std::string key = line.substr(0, line.find(' '));
            auto it = changes.find(key);
            text += (it != changes.end() ? key + " " + it->second : line) + "\n";
        }
        std::ofstream(dir.File("test.conf")) << text;
        std::ofstream(dir.File("dll.conf")) << "test\n";
        // No trailing colon: only this folder, not the system one after it.
        setenv("SANE_CONFIG_DIR", dir.Path().c_str(), 1);
        done = true;
    }
    return dir.Path();
}

} // namespace Vorn::Testing
