// SPDX-License-Identifier: MIT
#include "services/files/pasted_image_store.h"

#include "services/application/data_paths.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace corvelle {

namespace {

// Far more than anyone pastes in one second; the bound keeps a full folder
// from turning into an endless loop.
constexpr int maxNameAttempts = 1000;

QString candidateName(const QString& base, int attempt)
{
    if (attempt == 1)
        return base + QStringLiteral(".png");
    return base + QStringLiteral(" (%1).png").arg(attempt);
}

bool writeAll(int fd, const QByteArray& bytes)
{
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        written += n;
    }
    return true;
}

QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

}  // namespace

PastedImageStore::PastedImageStore(QString folder) : folder_(std::move(folder)) {}

std::optional<PastedImageStore> PastedImageStore::standard()
{
    const auto corvelle = DataPaths::corvelleFolder();
    if (!corvelle)
        return std::nullopt;
    return PastedImageStore(*corvelle + QStringLiteral("/Pasted"));
}

QString PastedImageStore::baseName(const QDateTime& when)
{
    QString stamp = when.toUTC().toString(Qt::ISODate);  // 2024-05-01T10:20:30Z
    stamp.replace(QLatin1Char(':'), QLatin1Char('-'));
    return QStringLiteral("Pasted Image ") + stamp;
}

PastedImageStore::Saved PastedImageStore::save(const QImage& image, const QDateTime& when) const
{
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (image.isNull() || !image.save(&buffer, "PNG"))
        return {{}, QStringLiteral("the image could not be converted to PNG")};

    if (!DataPaths::makePrivateFolderAndParent(folder_))
        return {{}, QStringLiteral("cannot create the folder ") + folder_};

    const QString base = baseName(when);
    for (int attempt = 1; attempt <= maxNameAttempts; ++attempt) {
        const QString path = QDir(folder_).filePath(candidateName(base, attempt));
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 && errno == EEXIST)
            continue;
        if (fd < 0)
            return {{}, systemError()};
        const bool ok = writeAll(fd, png);
        const QString error = ok ? QString() : systemError();
        if (::close(fd) != 0 || !ok) {
            ::unlink(QFile::encodeName(path).constData());
            return {{}, error.isEmpty() ? systemError() : error};
        }
        return {path, {}};
    }
    return {{}, QStringLiteral("no free file name for ") + base};
}

int PastedImageStore::removeUnreferenced(const QSet<QString>& referencedPaths, const QDateTime& startedAt) const
{
    const QDateTime notAfter = startedAt.addSecs(-removalMarginSeconds);
    int removed = 0;
    const QFileInfoList entries = QDir(folder_).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoSymLinks);
    for (const QFileInfo& entry : entries) {
        if (referencedPaths.contains(entry.absoluteFilePath()) || entry.lastModified() > notAfter)
            continue;
        if (QFile::remove(entry.absoluteFilePath()))
            ++removed;
    }
    return removed;
}

}  // namespace corvelle
