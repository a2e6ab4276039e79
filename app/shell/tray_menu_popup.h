// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>
#include <QPoint>
#include <QQuickWindow>
#include <QStringList>

#include <memory>

class QQmlEngine;

namespace corvelle {

// The tray's menu where the tray does not draw it (an X11 tray): a pop-up
// window of ours at the click, driven by keys or the pointer. Made the first
// time it opens. The lines are texts; an empty one is a separator.
class TrayMenuPopup : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the tray icon")
    Q_PROPERTY(QStringList entries READ entries CONSTANT)
    Q_PROPERTY(int currentIndex READ currentIndex NOTIFY currentIndexChanged)
public:
    TrayMenuPopup(QQmlEngine& engine, QStringList entries, QObject* parent = nullptr);
    ~TrayMenuPopup() override;

    QStringList entries() const { return entries_; }
    int currentIndex() const { return currentIndex_; }

    // Opens with no line chosen, its corner at `globalPosition`, kept on the
    // screen there.
    void open(QPoint globalPosition);

    // Down from nothing is the first line, Up from nothing the last; both
    // skip separators and stop at the ends.
    Q_INVOKABLE void moveDown();
    Q_INVOKABLE void moveUp();
    Q_INVOKABLE void setCurrentIndex(int index);
    // Runs the current line, or line `index`, and closes.
    Q_INVOKABLE void activate(int index = -1);
    Q_INVOKABLE void close();

signals:
    void currentIndexChanged();
    void activated(int index);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool createWindow();
    bool selectable(int index) const;

    QQmlEngine& engine_;
    QStringList entries_;
    int currentIndex_ = -1;
    std::unique_ptr<QQuickWindow> window_;
};

}  // namespace corvelle
