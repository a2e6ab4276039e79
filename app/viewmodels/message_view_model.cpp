// SPDX-License-Identifier: MIT
#include "viewmodels/message_view_model.h"

#include <QDesktopServices>

namespace corvelle {

MessageViewModel::MessageViewModel(const QString& message, const QUrl& link, QObject* parent)
    : QObject(parent), message_(message), link_(isWebLink(link) ? link : QUrl())
{
}

bool MessageViewModel::isWebLink(const QUrl& link)
{
    const QString scheme = link.scheme().toLower();
    return link.isValid() && !link.host().isEmpty()
        && (scheme == QLatin1String("https") || scheme == QLatin1String("http"));
}

void MessageViewModel::download()
{
    if (offersDownload())
        QDesktopServices::openUrl(link_);
    emit finished();
}

void MessageViewModel::dismiss()
{
    emit finished();
}

}  // namespace corvelle
