// SPDX-License-Identifier: MIT
#pragma once

#include "protocol/state_records.h"
#include "services/files/file_existence_watcher.h"

#include <QAbstractListModel>
#include <QHash>
#include <QtQml/qqmlregistration.h>

namespace corvelle {

// The staged files as rows for the files tab, in the daemon's order, kept in
// step by id: a new file inserts a row, a removed one removes its row, a new
// thumbnail changes only its row. Whether each file still exists is watched
// off the main thread, so a file deleted on disk shows as missing at once.
class FileListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the files view model")
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role {
        IdRole = Qt::UserRole + 1,
        FileNameRole,
        FilePathRole,
        SizeTextRole,
        TypeLabelRole,
        IconNameRole,
        ThumbnailRole,
        IsMissingRole,
    };
    Q_ENUM(Role)

    explicit FileListModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    int count() const { return int(rows_.size()); }

    void update(const QList<FileReference>& files);
    const QList<FileReference>& files() const { return files_; }
    // The row showing the file with this id, -1 when none does.
    int rowOf(const QString& id) const;
    // As last seen on disk; a file not looked at yet counts as there.
    bool isMissing(int row) const { return rows_.at(row).missing; }

    // "doc.richtext", "tablecells" ... by the file's type, and its colour name.
    static QString iconSymbol(const std::optional<QString>& fileType);
    static QString iconColor(const std::optional<QString>& fileType);
    // The theme icon for the file's type.
    static QString iconName(const std::optional<QString>& fileType);
    // The platform's byte-count wording ("1.2 MB"), "Unknown" without a size.
    static QString sizeText(const std::optional<qint64>& size);

signals:
    void countChanged();

private:
    struct Row {
        QString id;
        QString filePath;
        bool hasThumbnail = false;
        int thumbnailRevision = 0;
        bool missing = false;
    };
    void onChecked(const QString& path, bool exists);
    void applyChecked();

    QList<FileReference> files_;
    QList<Row> rows_;
    FileExistenceWatcher existence_;
    // Answers not shown yet, by path: whether the file is there.
    QHash<QString, bool> checked_;
    // How many rows show each path: its watch ends with the last of them.
    QHash<QString, int> rowsByPath_;
    int revision_ = 0;
};

}  // namespace corvelle
