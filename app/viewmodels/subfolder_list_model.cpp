// SPDX-License-Identifier: MIT
#include "viewmodels/subfolder_list_model.h"

namespace corvelle {

int SubfolderListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(names_.size());
}

QVariant SubfolderListModel::data(const QModelIndex& index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    switch (role) {
    case Qt::DisplayRole:
    case FolderNameRole:
        return names_.at(index.row());
    case FolderPathRole:
        return pathAt(index.row());
    default:
        return {};
    }
}

QHash<int, QByteArray> SubfolderListModel::roleNames() const
{
    return {{FolderNameRole, "folderName"}, {FolderPathRole, "folderPath"}};
}

void SubfolderListModel::reset(const QString& folder, const QStringList& names)
{
    beginResetModel();
    folder_ = folder;
    names_ = names;
    endResetModel();
}

QString SubfolderListModel::pathAt(int row) const
{
    if (row < 0 || row >= names_.size())
        return {};
    // Joined as text: a path is only named here, never looked at.
    return folder_.endsWith(QLatin1Char('/')) ? folder_ + names_.at(row) : folder_ + QLatin1Char('/') + names_.at(row);
}

}  // namespace corvelle
