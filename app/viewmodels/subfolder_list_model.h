// SPDX-License-Identifier: MIT
#pragma once

#include <QAbstractListModel>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

namespace corvelle {

// The sub-folders of the folder chooser's folder, one row each. A new
// folder replaces every row at once: nothing of the last folder's rows is
// worth keeping.
class SubfolderListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the folder chooser view model")

public:
    enum Role {
        FolderNameRole = Qt::UserRole + 1,
        FolderPathRole,
    };
    Q_ENUM(Role)

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // `names`: sub-folders of the absolute path `folder`.
    void reset(const QString& folder, const QStringList& names);
    // The absolute path of a row, or empty for a row that is not there.
    QString pathAt(int row) const;

private:
    QString folder_;
    QStringList names_;
};

}  // namespace corvelle
