// SPDX-License-Identifier: MIT
#include "services/application/data_paths.h"

#include <QDir>
#include <QFileInfo>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvelle::DataPaths {

QString homeFolder()
{
    const QString home = qEnvironmentVariable("HOME");
    if (!home.isEmpty())
        return home;
    if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir)
        return QString::fromLocal8Bit(entry->pw_dir);
    return {};
}

std::optional<QString> dataFolder()
{
    const QString xdg = qEnvironmentVariable("XDG_DATA_HOME");
    if (!xdg.isEmpty() && QDir::isAbsolutePath(xdg))
        return QDir::cleanPath(xdg);
    const QString home = homeFolder();
    if (home.isEmpty())
        return std::nullopt;
    return QDir::cleanPath(home + QStringLiteral("/.local/share"));
}

std::optional<QString> corvelleFolder()
{
    const auto data = dataFolder();
    if (!data)
        return std::nullopt;
    return *data + QStringLiteral("/Corvelle");
}

bool makePrivateFolder(const QString& path)
{
    const QFileInfo parent(QFileInfo(path).absolutePath());
    if (!parent.isDir() && !QDir().mkpath(parent.absoluteFilePath()))
        return false;
    const QByteArray native = QFile::encodeName(path);
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    return QFileInfo(path).isDir();
}

bool makePrivateFolderAndParent(const QString& path)
{
    return makePrivateFolder(QFileInfo(path).absolutePath()) && makePrivateFolder(path);
}

bool isOwnPrivateFolder(const QString& path)
{
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return false;
    return S_ISDIR(info.st_mode) && info.st_uid == getuid() && (info.st_mode & 077) == 0;
}

}  // namespace corvelle::DataPaths
