// SPDX-License-Identifier: MIT
#include "services/application/settings_file.h"

#include "corvelle/held_call_threads.h"
#include "services/application/console.h"

#include <QCoreApplication>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>

#include <sys/stat.h>

#include <cerrno>
#include <future>

namespace corvelle {

namespace {

enum class FileState { readable, refused };

FileState stateOf(const QByteArray& path)
{
    struct stat status {};
    if (::stat(path.constData(), &status) != 0)
        return errno == ENOENT ? FileState::readable : FileState::refused;
    return S_ISREG(status.st_mode) && status.st_size <= SettingsFile::maxSize ? FileState::readable
                                                                               : FileState::refused;
}

std::unique_ptr<QTemporaryDir> useSessionSettings(const QString& refusedFile)
{
    printLine(QStringLiteral("Failed to read settings: ") + refusedFile + QStringLiteral(" (defaults used)"));
    auto folder = std::make_unique<QTemporaryDir>();
    // Without a private folder nothing is kept: no file can sit under /dev/null.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                       folder->isValid() ? folder->path() : QStringLiteral("/dev/null"));
    return folder;
}

}  // namespace

bool SettingsFile::isReadable(const QString& path, std::chrono::milliseconds limit)
{
    auto answer = std::make_shared<std::promise<FileState>>();
    std::future<FileState> state = answer->get_future();
    HeldCallThreads threads({0, 1, 1});
    threads.submit({HeldCallThreads::Clock::now() + limit, [] { return false; },
                    [answer, path = QFile::encodeName(path)]() -> std::function<void()> {
                        return [answer, result = stateOf(path)] { answer->set_value(result); };
                    }});
    return state.wait_for(limit) == std::future_status::ready && state.get() == FileState::readable;
}

QStringList SettingsFile::userFiles()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QLatin1Char('/');
    const QString organisation = QCoreApplication::organizationName();
    return {folder + organisation + QLatin1Char('/') + QCoreApplication::applicationName() + QStringLiteral(".conf"),
            folder + organisation + QStringLiteral(".conf")};
}

std::unique_ptr<QTemporaryDir> SettingsFile::guard()
{
    for (const QString& file : userFiles()) {
        if (!isReadable(file))
            return useSessionSettings(file);
    }
    QSettings settings;
    if (settings.status() != QSettings::NoError)
        return useSessionSettings(settings.fileName());
    return nullptr;
}

}  // namespace corvelle
