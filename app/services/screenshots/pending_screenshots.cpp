// SPDX-License-Identifier: MIT
#include "services/screenshots/pending_screenshots.h"

#include <QUuid>

namespace corvelle {

int PendingScreenshotList::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : count();
}

QVariant PendingScreenshotList::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= items_.size())
        return {};
    const PendingScreenshot& item = items_[index.row()];
    switch (role) {
    case IdRole: return item.id;
    case FileNameRole: return item.fileName;
    default: return {};
    }
}

QHash<int, QByteArray> PendingScreenshotList::roleNames() const
{
    return {{IdRole, "pendingId"}, {FileNameRole, "fileName"}};
}

QString PendingScreenshotList::append(const QString& fileName)
{
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    beginInsertRows({}, count(), count());
    items_.append({id, fileName, QDateTime::currentDateTimeUtc()});
    endInsertRows();
    emit countChanged();
    return id;
}

void PendingScreenshotList::remove(const QString& id)
{
    for (qsizetype i = items_.size() - 1; i >= 0; --i) {
        if (items_[i].id != id)
            continue;
        beginRemoveRows({}, int(i), int(i));
        items_.removeAt(i);
        endRemoveRows();
        emit countChanged();
    }
}

}  // namespace corvelle
