// SPDX-License-Identifier: MIT
#include "services/application/launch_at_login.h"

#include "services/application/data_paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>

namespace corvelle {

namespace {

// Desktop-entry Exec quoting: the whole path in double quotes, with the four
// characters that are special inside them escaped by a backslash.
QString quotedExec(const QString& path)
{
    QString quoted;
    for (const QChar c : path) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        quoted += c;
    }
    // A literal percent sign is written twice (field codes start with %).
    quoted.replace(QLatin1Char('%'), QStringLiteral("%%"));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

}  // namespace

QString LaunchAtLogin::entryPath()
{
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (config.isEmpty() || !QDir::isAbsolutePath(config))
        config = DataPaths::homeFolder() + QStringLiteral("/.config");
    return QDir::cleanPath(config + QStringLiteral("/autostart/corvelle.desktop"));
}

QByteArray LaunchAtLogin::entryText(const QString& executable)
{
    // Escaping in a desktop entry's string values: backslash doubled first.
    QString exec = quotedExec(executable);
    exec.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    return QByteArrayLiteral("[Desktop Entry]\n"
                             "Type=Application\n"
                             "Name=Corvelle\n"
                             "Comment=Clipboard slots and a file shelf\n"
                             "Icon=corvelle\n")
        + "Exec=" + exec.toUtf8() + "\n"
        + QByteArrayLiteral("Terminal=false\n"
                            "X-GNOME-Autostart-enabled=true\n");
}

QString LaunchAtLogin::apply(bool enabled, const QString& executable)
{
    const QString path = entryPath();
    if (!enabled) {
        QFile entry(path);
        if (entry.exists() && !entry.remove())
            return entry.errorString();
        return {};
    }
    if (!QDir::isAbsolutePath(executable))
        return QStringLiteral("the program's path is not absolute: ") + executable;
    // A line break would end the Exec line and start keys of its own.
    if (std::any_of(executable.begin(), executable.end(), [](QChar c) { return c.category() == QChar::Other_Control; }))
        return QStringLiteral("the program's path holds control characters");
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return QStringLiteral("cannot create the folder ") + QFileInfo(path).absolutePath();
    QSaveFile entry(path);
    if (!entry.open(QIODevice::WriteOnly) || entry.write(entryText(executable)) < 0 || !entry.commit())
        return entry.errorString();
    return {};
}

}  // namespace corvelle
