// SPDX-License-Identifier: MIT
#pragma once

#include <QAbstractListModel>
#include <QDateTime>

namespace corvelle {

// A screenshot detected but not yet staged.
struct PendingScreenshot {
    QString id;
    QString fileName;
    QDateTime detectedAt;
};

// The screenshots being staged, in the order they were found: the files
// tab shows one placeholder for each, keyed by its id.
class PendingScreenshotList : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role { IdRole = Qt::UserRole + 1, FileNameRole };

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    int count() const { return int(items_.size()); }
    const QList<PendingScreenshot>& items() const { return items_; }

    // Returns the new entry's id.
    QString append(const QString& fileName);
    void remove(const QString& id);

signals:
    void countChanged();

private:
    QList<PendingScreenshot> items_;
};

}  // namespace corvelle
