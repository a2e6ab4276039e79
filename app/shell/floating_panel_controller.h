// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>
#include <QRect>
#include <QTimer>

#include <memory>

#include <QQuickWindow>

class QQmlApplicationEngine;

namespace corvelle {

class PanelPlacement;

// Owns the floating panel: created once from the QML engine, then only
// hidden and shown. Its frame is remembered across runs.
class FloatingPanelController : public QObject {
    Q_OBJECT
public:
    static constexpr const char* frameKey = "CorvelleMainPanel";
    static constexpr QSize initialSize{320, 480};
    static constexpr QSize minimumSize{200, 150};
    static constexpr QSize maximumSize{600, 800};

    explicit FloatingPanelController(QQmlApplicationEngine& engine, QObject* parent = nullptr);
    ~FloatingPanelController() override;

    bool isPanelVisible() const;
    // None until the panel is first shown.
    QQuickWindow* panel() const { return panel_.get(); }

    void togglePanel();
    // Creates the panel when there is none, then brings it to the front
    // without taking the keyboard focus from the application in use.
    void showPanel();
    void hidePanel();
    // Remembers the panel's frame now (moves and resizes are saved shortly
    // after they end; quitting must not lose the last one).
    void saveFrame();

signals:
    void panelCreated(QQuickWindow* panel);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void createAndShowPanel();
    void bringToFront();
    // The saved frame if it still fits a screen, else a centred one.
    QRect initialFrame() const;

    QQmlApplicationEngine& engine_;
    // Owned here, made by the engine; a plain owner rather than a QPointer,
    // which would look at the window as a QQuickWindow while it is being
    // destroyed.
    std::unique_ptr<QQuickWindow> panel_;
    QTimer saveTimer_;  // moves and resizes come in bursts
    QRect shownFrame_;  // where the panel was when last hidden
    std::unique_ptr<PanelPlacement> placement_;
};

}  // namespace corvelle
