/*
 * Answers the core's questions about the device by asking Qt, one free function per fact, with no
 * state kept between calls.
 */
#include "models/platform/native_model.h"

#include <QLocale>
#include <QStandardPaths>
#include <QSysInfo>

namespace app {

QString localeName()
{
    return QLocale::system().name();
}

QString deviceComputerName()
{
    return QSysInfo::machineHostName();
}

QString deviceSystemGuid()
{
    return QString::fromLatin1(QSysInfo::machineUniqueId());
}

QString documentsDirectory(QString* error)
{
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // The empty path is returned either way; a null error pointer only drops the text.
    if (dir.isEmpty() && error) {
        *error = QStringLiteral("the platform names no documents folder");
    }
    return dir;
}

} // namespace app
