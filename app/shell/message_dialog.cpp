// SPDX-License-Identifier: MIT
#include "shell/message_dialog.h"

#include "shell/qml_window.h"
#include "viewmodels/message_view_model.h"

#include <QQmlEngine>
#include <QQuickWindow>

namespace corvelle {

namespace {

const QUrl dialogUrl(QStringLiteral("qrc:/Corvelle/MessageDialog.qml"));

}  // namespace

QQuickWindow* showMessageDialog(QQmlEngine& engine, const QString& title, const QString& text, const QUrl& link,
                                QWindow* above)
{
    auto* viewModel = new MessageViewModel(text, link);
    QQuickWindow* dialog = createQmlWindow(
        engine, dialogUrl, {{QStringLiteral("viewModel"), QVariant::fromValue(viewModel)}, {QStringLiteral("title"), title}},
        QStringLiteral("Failed to show a message: "));
    if (!dialog) {
        delete viewModel;
        return nullptr;
    }
    viewModel->setParent(dialog);  // goes with the window, after its bindings
    QObject::connect(viewModel, &MessageViewModel::finished, dialog, &QWindow::close);
    QObject::connect(dialog, &QWindow::visibleChanged, dialog, [dialog](bool visible) {
        if (!visible)
            dialog->deleteLater();
    });
    // The panel floats above ordinary windows: so must a dialog that belongs
    // to it, or it opens hidden behind it.
    if (above && above->isVisible())
        dialog->setTransientParent(above);
    dialog->show();
    dialog->raise();
    dialog->requestActivate();
    return dialog;
}

}  // namespace corvelle
