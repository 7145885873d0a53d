#pragma once
// The plug-in's one setting. It is user-scoped and read-only for the plug-in:
// a user (or an administrator) may put it into ~/.config/Vorn/RDPClient.conf
// ($XDG_CONFIG_HOME respected) as
//
//     [General]
//     DatabaseName=Other.db

#include <QString>

#include <filesystem>

namespace Vorn::Core::RDPClient::Properties {

class Settings {
public:
    static constexpr const char* DefaultDatabaseName = "Vorn.Core.RDPClientDatabase.db";

    // The settings of the current user.
    static Settings Default();
    // Settings read from one file (tests).
    explicit Settings(std::filesystem::path file);

    // The database file's name inside the data folder.
    QString DatabaseName() const;

    const std::filesystem::path& File() const { return file_; }

private:
    std::filesystem::path file_;
};

} // namespace Vorn::Core::RDPClient::Properties
