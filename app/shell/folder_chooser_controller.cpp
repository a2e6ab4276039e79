// SPDX-License-Identifier: MIT
#include "shell/folder_chooser_controller.h"

#include "shell/qml_window.h"
#include "viewmodels/folder_chooser_view_model.h"

#include <QQmlEngine>

namespace corvelle {

namespace {

const QUrl chooserUrl(QStringLiteral("qrc:/Corvelle/FolderChooser.qml"));

}  // namespace

FolderChooserController::FolderChooserController(QQmlEngine& engine, QObject* parent)
    : QObject(parent), engine_(engine)
{
}

FolderChooserController::~FolderChooserController()
{
    if (!window_)
        return;
    // Its hiding on the way out is no cancel to carry out.
    window_->disconnect(this);
    delete window_;  // made by the engine, which may go first otherwise
}

void FolderChooserController::open(const QString& title, const QString& folder)
{
    if (window_) {
        window_->raise();
        window_->requestActivate();
        return;
    }
    auto* viewModel = new FolderChooserViewModel;
    QQuickWindow* window = createQmlWindow(
        engine_, chooserUrl, {{QStringLiteral("viewModel"), QVariant::fromValue(viewModel)}, {QStringLiteral("title"), title}},
        QStringLiteral("Failed to open the folder chooser: "));
    if (!window) {
        delete viewModel;
        return;
    }
    // Goes with the window, after the bindings that read it.
    viewModel->setParent(window);
    connect(viewModel, &FolderChooserViewModel::folderChosen, this, &FolderChooserController::folderChosen);
    connect(viewModel, &FolderChooserViewModel::finished, window, &QWindow::close);
    // Closed by the window manager as by Cancel; either way the window goes.
    connect(window, &QWindow::visibleChanged, this, [window, viewModel](bool visible) {
        if (visible)
            return;
        viewModel->cancel();
        window->deleteLater();
    });
    window_ = window;
    viewModel->start(folder);
    window->show();
    window->raise();
    window->requestActivate();
}

}  // namespace corvelle
