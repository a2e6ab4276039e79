// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

namespace corvelle {

// What a message dialog says and offers: its text, shown as plain text
// whatever it looks like (part of it can come from a server), and a
// download only for a web address.
class MessageViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by showMessageDialog")
    Q_PROPERTY(QString message READ message CONSTANT)
    Q_PROPERTY(bool offersDownload READ offersDownload CONSTANT)

public:
    MessageViewModel(const QString& message, const QUrl& link, QObject* parent = nullptr);

    QString message() const { return message_; }
    bool offersDownload() const { return !link_.isEmpty(); }

    // Whether `link` may go to the browser: only web addresses, never a
    // local file or a scheme some other program registered.
    static bool isWebLink(const QUrl& link);

    // Opens the download's address in the browser; the dialog is done.
    Q_INVOKABLE void download();
    Q_INVOKABLE void dismiss();

signals:
    void finished();

private:
    QString message_;
    QUrl link_;  // empty unless a web address
};

}  // namespace corvelle
