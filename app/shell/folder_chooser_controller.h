// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>
#include <QPointer>
#include <QQuickWindow>

class QQmlEngine;

namespace corvelle {

class FolderChooserViewModel;

// The folder chooser: one window at a time, made when asked for and
// destroyed once closed, with its view model and the listing it holds.
class FolderChooserController : public QObject {
    Q_OBJECT
public:
    explicit FolderChooserController(QQmlEngine& engine, QObject* parent = nullptr);
    ~FolderChooserController() override;

    // Opens a chooser titled `title` in `folder`, or raises the one open.
    void open(const QString& title, const QString& folder);
    // The chooser's window while it is open.
    QQuickWindow* window() const { return window_; }

signals:
    void folderChosen(const QString& path);

private:
    QQmlEngine& engine_;
    QPointer<QQuickWindow> window_;
};

}  // namespace corvelle
