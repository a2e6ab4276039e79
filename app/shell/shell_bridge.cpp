// SPDX-License-Identifier: MIT
#include "shell/shell_bridge.h"


namespace corvelle {

namespace {

ShellBridge* instance = nullptr;

}  // namespace

ShellBridge::ShellBridge(QObject* parent) : QObject(parent)
{
    Q_ASSERT(!instance);
    instance = this;
}

ShellBridge::~ShellBridge()
{
    instance = nullptr;
}

ShellBridge* ShellBridge::create(QQmlEngine*, QJSEngine*)
{
    Q_ASSERT(instance);
    // Owned by the application delegate, never by the QML engine.
    QJSEngine::setObjectOwnership(instance, QJSEngine::CppOwnership);
    return instance;
}

QString CorvelleTab::title(int tab)
{
    return tab == Clipboard ? QStringLiteral("Clipboard") : QStringLiteral("Files");
}

QString CorvelleTab::symbol(int tab)
{
    return tab == Clipboard ? QStringLiteral("clipboard") : QStringLiteral("doc.on.doc");
}

}  // namespace corvelle
