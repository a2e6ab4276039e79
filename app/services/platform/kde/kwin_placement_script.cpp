// SPDX-License-Identifier: MIT
#include "services/platform/kde/kwin_placement_script.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace corvelle {

namespace {

// Runs inside KWin. Every show of a Qt window on Wayland maps a new
// toplevel, so each show arrives as a new window. KWin activates a new
// window before scripts hear of it, and a focus stealing prevention rule
// does not stop that for Wayland windows: the script hands the focus
// straight back, within the same dispatch, so the application in use gets
// the leave and the enter in one batch. Only windows of ours with this
// title are touched; once our application has quit there are none, and the
// script idles until the next start replaces it. KWin 6 renamed the calls
// for clients to windows; the script takes either.
constexpr const char* scriptBody = R"JS(
const kwin6 = typeof workspace.windowList === "function";
const windows = () => kwin6 ? workspace.windowList() : workspace.clientList();
const activeWindow = () => kwin6 ? workspace.activeWindow : workspace.activeClient;
const activate = w => { if (kwin6) workspace.activeWindow = w; else workspace.activeClient = w; };
const added = kwin6 ? workspace.windowAdded : workspace.clientAdded;
const removed = kwin6 ? workspace.windowRemoved : workspace.clientRemoved;
const activated = kwin6 ? workspace.windowActivated : workspace.clientActivated;

// KWin tells windows of one caption apart by a suffix, " <2>".
function ours(w) {
    if (!w || (w.desktopFileName !== appId && String(w.resourceClass) !== appId))
        return false;
    const caption = String(w.caption);
    return caption === title || (caption.startsWith(title) && /^ <[0-9]+>$/.test(caption.slice(title.length)));
}

function place(w) {
    w.keepAbove = true;
    w.onAllDesktops = true;
    w.skipTaskbar = true;
    w.skipPager = true;
    w.skipSwitcher = true;
}

// The window the user works in, to give the focus back to. KWin reports
// no window active for a moment before each new one.
let inUse = ours(activeWindow()) ? null : activeWindow();
activated.connect(w => { if (w && !ours(w)) inUse = w; });
removed.connect(w => { if (w === inUse) inUse = null; });

added.connect(w => {
    if (!ours(w))
        return;
    place(w);
    if (focusedWhenShown)
        activate(w);
    else if (w.active && inUse)
        activate(inUse);
});

// Shown before the script was loaded (the panel at start, while the script
// is on its way): placed, and a panel that took the focus hands it to the
// window the user was in.
windows().filter(ours).forEach(w => {
    place(w);
    if (focusedWhenShown || !w.active)
        return;
    // KWin 5.27 gives scripts no stacking order: the newest other window
    // stands for it.
    const stack = workspace.stackingOrder || windows();
    const under = stack.filter(o => !ours(o) && o.normalWindow && !o.minimized).pop();
    if (under)
        activate(under);
});
)JS";

QString jsString(const QString& text)
{
    // A JSON array's one element is a valid JavaScript string literal.
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(array.mid(1, array.size() - 2));
}

}  // namespace

QString kwinPlacementScriptName(const QString& title)
{
    QString name = QStringLiteral("corvelle-placement-");
    for (const QChar c : title.toLower())
        name += c.isLetterOrNumber() && c.unicode() < 128 ? c : QLatin1Char('-');
    return name;
}

QByteArray kwinPlacementScript(const QString& title, bool focusedWhenShown)
{
    const QString head = QStringLiteral("const title = %1;\nconst appId = \"corvelle\";\nconst focusedWhenShown = %2;\n")
                             .arg(jsString(title), focusedWhenShown ? QStringLiteral("true") : QStringLiteral("false"));
    return head.toUtf8() + scriptBody;
}

}  // namespace corvelle
