#pragma once
// Facts about the plug-in library file itself.

#include <QString>

#include <filesystem>

namespace Vorn::Core::RDPClient {

// The four-part file version ("1.0.0.0") stored in the library file that holds
// this code, read back from that file. Empty when it cannot be read.
QString PluginFileVersion();

// The version stored in the given ELF file's version section; empty when the
// file has none or is not a readable ELF file.
QString ReadFileVersion(const std::filesystem::path& file);

// The library (or program) file that holds this code, and its folder.
std::filesystem::path PluginFilePath();
std::filesystem::path PluginFolder();

} // namespace Vorn::Core::RDPClient
