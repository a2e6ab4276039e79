// SPDX-License-Identifier: MIT
#include "viewmodels/file_list_model.h"

#include "viewmodels/symbol_icons.h"
#include "viewmodels/thumbnail_provider.h"

#include <QLocale>
#include <QSet>

namespace corvelle {

namespace {

struct TypeLook {
    QStringList types;
    const char* symbol;
    const char* color;
};

const QList<TypeLook>& typeLooks()
{
    static const QList<TypeLook> looks = {
        {{"pdf"}, "doc.richtext", "red"},
        {{"txt", "md", "rtf"}, "doc.text", "gray"},
        {{"doc", "docx"}, "doc.text", "blue"},
        {{"xls", "xlsx", "csv"}, "tablecells", "green"},
        {{"ppt", "pptx", "key"}, "doc.text.image", "orange"},
        {{"zip", "tar", "gz", "rar", "7z"}, "doc.zipper", "purple"},
        {{"mp3", "wav", "aac", "m4a", "flac"}, "music.note", "pink"},
        {{"mp4", "mov", "avi", "mkv", "webm"}, "film", "indigo"},
        {{"js", "ts", "py", "swift", "rs", "go", "java", "c", "cpp", "h"}, "curlybraces", "cyan"},
        {{"json", "xml", "yaml", "yml"}, "doc.badge.gearshape", "gray"},
        {{"html", "css", "scss"}, "globe", "gray"},
    };
    return looks;
}

const TypeLook* lookFor(const std::optional<QString>& fileType)
{
    if (!fileType)
        return nullptr;
    const QString type = fileType->toLower();
    for (const TypeLook& look : typeLooks())
        if (look.types.contains(type))
            return &look;
    return nullptr;
}

}  // namespace

FileListModel::FileListModel(QObject* parent) : QAbstractListModel(parent)
{
    connect(&existence_, &FileExistenceWatcher::checked, this, &FileListModel::onChecked);
}

QString FileListModel::iconSymbol(const std::optional<QString>& fileType)
{
    const TypeLook* look = lookFor(fileType);
    return look ? QString::fromLatin1(look->symbol) : QStringLiteral("doc");
}

QString FileListModel::iconColor(const std::optional<QString>& fileType)
{
    const TypeLook* look = lookFor(fileType);
    return look ? QString::fromLatin1(look->color) : QStringLiteral("gray");
}

QString FileListModel::iconName(const std::optional<QString>& fileType)
{
    return SymbolIcons::icon(iconSymbol(fileType));
}

QString FileListModel::sizeText(const std::optional<qint64>& size)
{
    if (!size)
        return QStringLiteral("Unknown");
    return QLocale().formattedDataSize(*size, 1, QLocale::DataSizeSIFormat);
}

int FileListModel::rowOf(const QString& id) const
{
    for (qsizetype i = 0; i < rows_.size(); ++i) {
        if (rows_[i].id == id)
            return int(i);
    }
    return -1;
}

int FileListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(rows_.size());
}

QVariant FileListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rows_.size())
        return {};
    const FileReference& file = files_[index.row()];
    const Row& row = rows_[index.row()];
    switch (role) {
    case IdRole: return file.id;
    case FileNameRole: return file.fileName;
    case FilePathRole: return file.filePath;
    case SizeTextRole: return sizeText(file.fileSize);
    case TypeLabelRole: return file.fileType ? file.fileType->toUpper() : QString();
    case IconNameRole: return iconName(file.fileType);
    case ThumbnailRole:
        // A new revision makes the view ask again rather than use its cache.
        return row.hasThumbnail ? QStringLiteral("image://thumbnails/%1?%2").arg(file.id).arg(row.thumbnailRevision)
                                : QString();
    case IsMissingRole: return row.missing;
    default: return {};
    }
}

QHash<int, QByteArray> FileListModel::roleNames() const
{
    return {
        {IdRole, "fileId"},        {FileNameRole, "fileName"},   {FilePathRole, "filePath"},
        {SizeTextRole, "sizeText"}, {TypeLabelRole, "typeLabel"}, {IconNameRole, "iconName"},
        {ThumbnailRole, "thumbnail"}, {IsMissingRole, "isMissing"},
    };
}

void FileListModel::update(const QList<FileReference>& files)
{
    const int before = count();
    // Removals first, from the end, then insertions and moves in the new order.
    QSet<QString> incoming;
    for (const FileReference& file : files)
        incoming.insert(file.id);
    for (qsizetype i = rows_.size() - 1; i >= 0; --i) {
        if (incoming.contains(rows_[i].id))
            continue;
        beginRemoveRows({}, int(i), int(i));
        ThumbnailStore::shared().remove(rows_[i].id);
        const QString path = rows_.takeAt(i).filePath;
        files_.removeAt(i);
        endRemoveRows();
        if (--rowsByPath_[path] == 0) {
            rowsByPath_.remove(path);
            existence_.unwatch(path);
        }
    }
    for (qsizetype target = 0; target < files.size(); ++target) {
        const FileReference& file = files[target];
        qsizetype current = target;
        while (current < rows_.size() && rows_[current].id != file.id)
            ++current;
        if (current == rows_.size()) {
            if (file.thumbnailData)
                ThumbnailStore::shared().set(file.id, *file.thumbnailData);
            beginInsertRows({}, int(target), int(target));
            // Shown as present until the first look answers: looking may take
            // long on a slow share, and a file that is there (the usual case)
            // should not flash as missing meanwhile.
            rows_.insert(target, Row{file.id, file.filePath, file.thumbnailData.has_value(), ++revision_, false});
            files_.insert(target, file);
            endInsertRows();
            ++rowsByPath_[file.filePath];
            existence_.watch(file.filePath);
            continue;
        }
        if (current != target) {
            beginMoveRows({}, int(current), int(current), {}, int(target));
            rows_.move(current, target);
            files_.move(current, target);
            endMoveRows();
        }
        const FileReference& shown = files_[target];
        // Revisions, where the daemon names them, spare comparing the bytes.
        const bool thumbnailChanged = file.thumbnailData.has_value() != shown.thumbnailData.has_value() ||
                                      (file.thumbnailRevision ? file.thumbnailRevision != shown.thumbnailRevision
                                                              : file.thumbnailData != shown.thumbnailData);
        files_[target] = file;
        if (thumbnailChanged) {
            if (file.thumbnailData)
                ThumbnailStore::shared().set(file.id, *file.thumbnailData);
            else
                ThumbnailStore::shared().remove(file.id);
            rows_[target].hasThumbnail = file.thumbnailData.has_value();
            rows_[target].thumbnailRevision = ++revision_;
            emit dataChanged(index(int(target)), index(int(target)), {ThumbnailRole});
        }
    }
    if (count() != before)
        emit countChanged();
}

// Answers come one by one, a thousand of them for a thousand new rows: they
// are gathered and shown in one pass over the rows, not one pass each.
void FileListModel::onChecked(const QString& path, bool exists)
{
    if (checked_.isEmpty())
        QMetaObject::invokeMethod(this, &FileListModel::applyChecked, Qt::QueuedConnection);
    checked_.insert(path, exists);
}

void FileListModel::applyChecked()
{
    const QHash<QString, bool> answers = std::exchange(checked_, {});
    for (qsizetype i = 0; i < rows_.size(); ++i) {
        const auto answer = answers.constFind(rows_[i].filePath);
        if (answer == answers.constEnd() || rows_[i].missing == !*answer)
            continue;
        rows_[i].missing = !*answer;
        emit dataChanged(index(int(i)), index(int(i)), {IsMissingRole});
    }
}

}  // namespace corvelle
