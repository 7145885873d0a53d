#include "channel/Settings.h"

#include <QSettings>

#include <cstdlib>

namespace Vorn::Core::RDPClient::Properties {

Settings::Settings(std::filesystem::path file) : file_(std::move(file)) {}

Settings Settings::Default() {
    std::filesystem::path base;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/')
        base = xdg;
    else if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0')
        base = std::filesystem::path(home) / ".config";
    else
        base = "/tmp";
    return Settings(base / "Vorn" / "RDPClient.conf");
}

QString Settings::DatabaseName() const {
    std::error_code error;
    if (!std::filesystem::exists(file_, error))
        return QString::fromLatin1(DefaultDatabaseName);
    QSettings settings(QString::fromStdString(file_.string()), QSettings::IniFormat);
    const QString value = settings.value(QStringLiteral("DatabaseName")).toString();
    return value.isEmpty() ? QString::fromLatin1(DefaultDatabaseName) : value;
}

} // namespace Vorn::Core::RDPClient::Properties
