#include "shell/message_dialog.h"

#include <QDesktopServices>
#include <QMessageBox>
#include <QPushButton>
#include <QWindow>

namespace corvelle {

namespace {

// The browser is handed only web addresses, never a local file or a scheme
// some other program registered.
bool isWebLink(const QUrl& link)
{
    const QString scheme = link.scheme().toLower();
    return link.isValid() && !link.host().isEmpty()
        && (scheme == QLatin1String("https") || scheme == QLatin1String("http"));
}

}  // namespace

QMessageBox* showMessageDialog(const QString& title, const QString& text, const QUrl& link, QWindow* above)
{
    auto* box = new QMessageBox(QMessageBox::Information, title, QString(), QMessageBox::Ok);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Set before the text: left to guess, QMessageBox renders anything that
    // starts like a tag as rich text, links and images included.
    box->setTextFormat(Qt::PlainText);
    box->setText(text);
    if (isWebLink(link)) {
        QPushButton* download = box->addButton(QStringLiteral("Download"), QMessageBox::AcceptRole);
        QObject::connect(download, &QPushButton::clicked, box, [link] { QDesktopServices::openUrl(link); });
        // With two buttons QMessageBox cannot tell which one Escape and the
        // close button mean, and ignores both.
        box->setEscapeButton(QMessageBox::Ok);
    }
    // The panel floats above ordinary windows: so must a dialog that belongs
    // to it, or it opens hidden behind it.
    box->setWindowFlag(Qt::WindowStaysOnTopHint);
    box->winId();
    if (above && above->isVisible() && box->windowHandle())
        box->windowHandle()->setTransientParent(above);
    box->show();
    box->raise();
    box->activateWindow();
    return box;
}

}  // namespace corvelle
