// SPDX-License-Identifier: MIT
#include "services/screenshots/screenshot_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace corvelle::ScreenshotFiles {

namespace {

// A counter " (2)" or "-1" after the time, as each tool numbers a name taken twice.
const QRegularExpression& screenshotPattern()
{
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(QStringLiteral(
        "Screenshot (?:"
        "\\d{4}-\\d{2}-\\d{2} at \\d{2}\\.\\d{2}\\.\\d{2}"   // the classic default
        "|from \\d{4}-\\d{2}-\\d{2} \\d{2}-\\d{2}-\\d{2}"      // GNOME
        ")(?: \\(\\d+\\)|-\\d+)?\\.png"
        "|Screenshot_(?:"
        "\\d{8}_\\d{6}"                                        // KDE
        "|\\d{4}-\\d{2}-\\d{2}_\\d{2}-\\d{2}-\\d{2}"           // Xfce
        ")(?: \\(\\d+\\)|-\\d+)?\\.png")));
    return pattern;
}

}  // namespace

QString detectedFolder()
{
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    const QString desktop = QDir::home().filePath(QStringLiteral("Desktop"));
    QStringList candidates;
    if (!pictures.isEmpty() && pictures != QDir::homePath())
        candidates << QDir(pictures).filePath(QStringLiteral("Screenshots")) << pictures;
    candidates << desktop;
    for (const QString& folder : candidates)
        if (QFileInfo(folder).isDir())
            return folder;
    return desktop;
}

bool isScreenshotName(const QString& name)
{
    // Every pattern starts so; most names of a busy folder stop here.
    if (!name.startsWith(QLatin1String("Screenshot")))
        return false;
    return screenshotPattern().match(name).hasMatch();
}

std::optional<FileFacts> examine(const QByteArray& path)
{
    // Not following a link: one named like a screenshot could point at any
    // file the user can read, or at another user's.
    struct statx facts {};
    if (::statx(AT_FDCWD, path.constData(), AT_STATX_SYNC_AS_STAT | AT_SYMLINK_NOFOLLOW,
                STATX_BTIME | STATX_MTIME | STATX_SIZE | STATX_TYPE | STATX_INO, &facts)
        != 0)
        return std::nullopt;
    const statx_timestamp& stamp = (facts.stx_mask & STATX_BTIME) ? facts.stx_btime : facts.stx_mtime;
    FileFacts result;
    result.createdAt = timespec{stamp.tv_sec, stamp.tv_nsec};
    result.size = qint64(facts.stx_size);
    result.isRegular = S_ISREG(facts.stx_mode);
    result.device = makedev(facts.stx_dev_major, facts.stx_dev_minor);
    result.inode = facts.stx_ino;
    return result;
}

bool isUsableFolder(const QString& path)
{
    return !path.isEmpty() && QFileInfo(path).isDir() && ::access(QFile::encodeName(path).constData(), R_OK | X_OK) == 0;
}

Scan scan(const QByteArray& folder, const QSet<QByteArray>& settled, const timespec& since, qsizetype maxFound)
{
    Scan result;
    DIR* listing = ::opendir(folder.constData());
    if (!listing) {
        result.error = errno;
        return result;
    }
    // One listing; a stat only for names not yet looked at.
    while (const dirent* entry = ::readdir(listing)) {
        // No copy of a name already settled: most of a big folder.
        if (settled.contains(QByteArray::fromRawData(entry->d_name, qsizetype(std::strlen(entry->d_name)))))
            continue;
        const QByteArray name(entry->d_name);
        if (!isScreenshotName(QFile::decodeName(name))) {
            result.settled.append(name);
            continue;
        }
        const auto facts = examine(folder + '/' + name);
        if (!facts)
            continue;  // gone between listing and look: nothing to stage
        if (!facts->isRegular || !isLater(facts->createdAt, since)) {
            result.settled.append(name);
            continue;
        }
        result.found.append({name, *facts});
        if (result.found.size() >= maxFound) {
            result.more = true;
            break;
        }
    }
    ::closedir(listing);
    return result;
}

timespec fileSystemNow()
{
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    return now;
}

}  // namespace corvelle::ScreenshotFiles
