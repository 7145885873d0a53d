#pragma once
// The product's own folder in the user's local application data: the settings
// database and the log live there. On Linux that is $XDG_DATA_HOME (default
// ~/.local/share) plus a folder of ours, so that a file named "Log.txt" does not
// land among every other application's data.

#include <filesystem>

namespace Vorn::Core::RDPClient {

// $XDG_DATA_HOME/Vorn/RDPClient, or ~/.local/share/Vorn/RDPClient. Not created.
std::filesystem::path LocalApplicationDataFolder();

// The same folder, created when missing; throws std::runtime_error when it
// cannot be created.
std::filesystem::path EnsureLocalApplicationDataFolder();

} // namespace Vorn::Core::RDPClient
