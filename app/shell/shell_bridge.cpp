#include "shell/shell_bridge.h"

#include <QFileInfo>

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

bool ShellBridge::fileExists(const QString& path)
{
    return QFileInfo::exists(path);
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
