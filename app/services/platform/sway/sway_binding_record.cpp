// SPDX-License-Identifier: MIT
#include "services/platform/sway/sway_binding_record.h"

#include <QRegularExpression>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvelle {

namespace {

// A few dozen bindings take a kilobyte; anything far larger is not ours.
constexpr qsizetype maxFileBytes = 64 * 1024;

// Our folder in the runtime directory, made when missing; empty unless it
// is a folder of ours that no one else can read or write.
QString privateFolder()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (runtime.isEmpty())
        return QString();
    const QString folder = runtime + QStringLiteral("/corvelle");
    const QByteArray path = folder.toLocal8Bit();
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
        return QString();
    struct stat info {};
    if (::lstat(path.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid()
        || (info.st_mode & 077) != 0)
        return QString();
    return folder;
}

QString defaultFilePath()
{
    const QString folder = privateFolder();
    return folder.isEmpty() ? QString() : folder + QStringLiteral("/sway-bindings");
}

}  // namespace

SwayBindingRecord::SwayBindingRecord() : filePath_(defaultFilePath()) {}

bool SwayBindingRecord::isRemoval(const QString& entry)
{
    static const QRegularExpression removal(QStringLiteral("^unbind(sym|code) (--[a-z-]+ )*[A-Za-z0-9_+]+$"));
    return removal.match(entry).hasMatch();
}

QStringList SwayBindingRecord::load() const
{
    if (filePath_.isEmpty())
        return {};
    const int fd = ::open(filePath_.toLocal8Bit().constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return {};
    QByteArray bytes(maxFileBytes, Qt::Uninitialized);
    qsizetype size = 0;
    while (size < maxFileBytes) {
        const ssize_t n = ::read(fd, bytes.data() + size, std::size_t(maxFileBytes - size));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        size += n;
    }
    ::close(fd);
    bytes.truncate(size);
    QStringList removals;
    for (const QString& line : QString::fromUtf8(bytes).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (isRemoval(line) && !removals.contains(line))
            removals.append(line);
    }
    return removals;
}

bool SwayBindingRecord::save(const QStringList& removals) const
{
    if (filePath_.isEmpty())
        return false;
    const QByteArray target = filePath_.toLocal8Bit();
    if (removals.isEmpty())
        return ::unlink(target.constData()) == 0 || errno == ENOENT;
    // Written aside and renamed over, so a crash mid-write leaves the last
    // whole record.
    const QByteArray temporary = target + ".new";
    ::unlink(temporary.constData());
    const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const QByteArray bytes = removals.join(QLatin1Char('\n')).toUtf8() + '\n';
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + written, std::size_t(bytes.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        written += n;
    }
    const bool whole = ::close(fd) == 0 && written == bytes.size();
    if (!whole || ::rename(temporary.constData(), target.constData()) != 0) {
        ::unlink(temporary.constData());
        return false;
    }
    return true;
}

}  // namespace corvelle
