// SPDX-License-Identifier: MIT
#include "services/files/subfolder_listing.h"

#include <QFile>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace corvelle {

namespace {

SubfolderListing::Outcome outcomeOfError(int error)
{
    switch (error) {
    case ENOTDIR:
        return SubfolderListing::Outcome::notAFolder;
    case ENOENT:
        return SubfolderListing::Outcome::missing;
    default:
        return SubfolderListing::Outcome::unreadable;
    }
}

// The entry's own type when the file system gives it; a link, or a file
// system that does not say, takes one stat.
bool isFolderEntry(int folderFd, const dirent& entry)
{
    if (entry.d_type == DT_DIR)
        return true;
    if (entry.d_type != DT_LNK && entry.d_type != DT_UNKNOWN)
        return false;
    struct stat status {};
    return ::fstatat(folderFd, entry.d_name, &status, 0) == 0 && S_ISDIR(status.st_mode);
}

// As a person reads names, whatever the locale: case aside, and a run of
// digits by its value ("shots 9" before "shots 10"); names equal so far
// keep a stable order by their code points.
bool readsBefore(const QString& a, const QString& b)
{
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i].isDigit() && b[j].isDigit()) {
            const qsizetype startA = i;
            const qsizetype startB = j;
            while (i < a.size() && a[i].isDigit())
                ++i;
            while (j < b.size() && b[j].isDigit())
                ++j;
            // Leading zeros aside, the longer number is the larger.
            QStringView numberA = QStringView(a).mid(startA, i - startA);
            QStringView numberB = QStringView(b).mid(startB, j - startB);
            while (numberA.size() > 1 && numberA.front() == QLatin1Char('0'))
                numberA = numberA.mid(1);
            while (numberB.size() > 1 && numberB.front() == QLatin1Char('0'))
                numberB = numberB.mid(1);
            if (numberA.size() != numberB.size())
                return numberA.size() < numberB.size();
            if (const int order = numberA.compare(numberB); order != 0)
                return order < 0;
            continue;
        }
        const QChar x = a[i].toCaseFolded();
        const QChar y = b[j].toCaseFolded();
        if (x != y)
            return x < y;
        ++i;
        ++j;
    }
    if (a.size() - i != b.size() - j)
        return a.size() - i < b.size() - j;
    return a < b;
}

}  // namespace

SubfolderListing listSubfolders(const QString& folder, int maxFolders, int maxEntries)
{
    SubfolderListing listing;
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        listing.outcome = outcomeOfError(errno);
        return listing;
    }
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        listing.outcome = outcomeOfError(errno);
        ::close(fd);
        return listing;
    }
    listing.outcome = SubfolderListing::Outcome::listed;
    int read = 0;
    while (const dirent* entry = ::readdir(dir)) {
        if (read++ == maxEntries) {
            listing.truncated = true;
            break;
        }
        if (entry->d_name[0] == '.' || !isFolderEntry(fd, *entry))  // ".", ".." and hidden folders
            continue;
        if (listing.names.size() == maxFolders) {
            listing.truncated = true;
            break;
        }
        listing.names.append(QFile::decodeName(entry->d_name));
    }
    ::closedir(dir);  // closes fd too
    std::sort(listing.names.begin(), listing.names.end(), readsBefore);
    return listing;
}

SubfolderListing::Outcome checkFolder(const QString& path)
{
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return outcomeOfError(errno);
    return S_ISDIR(status.st_mode) ? SubfolderListing::Outcome::listed : SubfolderListing::Outcome::notAFolder;
}

}  // namespace corvelle
