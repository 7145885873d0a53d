#pragma once
// The plug-in's settings, all in one file per scope, in one folder of ours:
//
//     ~/.config/Vorn/RDPClient.conf          the user's ($XDG_CONFIG_HOME respected)
//     /etc/xdg/Vorn/RDPClient.conf           system-wide defaults ($XDG_CONFIG_DIRS)
//
//     [General]
//     DatabaseName=Other.db
//     LogLevel=Debug
//     Skin=Fusion Dark
//
// A key in the user's file wins over the same key in a system file; of the
// system files, the first folder of $XDG_CONFIG_DIRS wins. The options given
// to the RDP client (/vc:vornts,key:value) win over both for that process.
// DatabaseName and LogLevel are read only; Skin is written back when the user
// picks one in the tray window.

#include <QString>

#include <filesystem>
#include <optional>
#include <vector>

namespace Vorn::Core::RDPClient::Properties {

class Settings {
public:
    static constexpr const char* DefaultDatabaseName = "Vorn.Core.RDPClientDatabase.db";
    static constexpr const char* FolderName = "Vorn";
    static constexpr const char* FileName = "RDPClient.conf";

    // The settings of the current user, over the system-wide defaults.
    static Settings Default();
    // The user's folder of ours: $XDG_CONFIG_HOME/Vorn, or ~/.config/Vorn.
    static std::filesystem::path UserFolder();
    // The system-wide files, most important first.
    static std::vector<std::filesystem::path> SystemFiles();

    // Settings read from given files (tests).
    explicit Settings(std::filesystem::path file, std::vector<std::filesystem::path> systemFiles = {});

    // The database file's name inside the data folder: the value set, when it
    // is a plain file name, else DefaultDatabaseName (whichever source set it).
    QString DatabaseName() const;
    // A name that stays inside its folder: not empty, no "/" or NUL, not "." or "..".
    static bool IsPlainFileName(const QString& name);
    // The log level's name as written ("Error" when none is set).
    QString LogLevel() const;
    // The skin chosen last; empty when none is stored.
    QString Skin() const;
    // Stores the skin in the user's file; false when the file cannot be written.
    bool SetSkin(const QString& name) const;

    // The value of a key: the process's own option first, then the user's
    // file, then the system files. Nothing when no one sets it.
    std::optional<QString> Value(const QString& key) const;

    const std::filesystem::path& File() const { return file_; }

    // Options of this process (from /vc:vornts,...), above every file. Keys
    // as in the files; an empty value removes the option.
    static void SetProcessOption(const QString& key, const QString& value);
    static void ClearProcessOptions();
    // An option of this process alone, whatever the files say.
    static std::optional<QString> ProcessOption(const QString& key);

private:
    std::filesystem::path file_;
    std::vector<std::filesystem::path> systemFiles_;
};

} // namespace Vorn::Core::RDPClient::Properties
