// SPDX-License-Identifier: MIT
// The real settings window on a private X server: what it looks at again
// each time it is shown.

#include "services/screenshots/screenshot_watcher.h"
#include "services/shortcuts/shortcut_manager.h"
#include "viewmodels/symbol_icons.h"
#include "test_support.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QSettings>
#include <QSignalSpy>
#include <QtQml/qqmlextensionplugin.h>

#include <xcb/xcb.h>

Q_IMPORT_QML_PLUGIN(CorvellePlugin)

using namespace corvelle;
using namespace corvelle::testing;

namespace {

// Another X client holding Super+V (keycode 55, Mod4), as a desktop's own
// shortcut would: the shortcuts cannot start while it does.
class SuperVHolder {
public:
    SuperVHolder() : connection_(xcb_connect(nullptr, nullptr))
    {
        root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
        xcb_grab_key(connection_, 1, root_, XCB_MOD_MASK_4, superV, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
        roundTrip();
    }
    ~SuperVHolder() { xcb_disconnect(connection_); }

    void release()
    {
        xcb_ungrab_key(connection_, superV, root_, XCB_MOD_MASK_4);
        roundTrip();
    }

private:
    static constexpr xcb_keycode_t superV = 55;
    void roundTrip() { free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr)); }
    xcb_connection_t* connection_;
    xcb_window_t root_;
};

}  // namespace

class TestSettingsWindow : public QObject {
    Q_OBJECT

private slots:
    // The chords freed and the folder made while the window was closed both
    // show once it opens again: the permission first, then the folder.
    void eachShowingLooksAgain()
    {
        const QString folder = QDir(qEnvironmentVariable("HOME")).filePath("shots");
        QSettings().setValue(ScreenshotWatcher::bookmarkKey, folder);
        SuperVHolder holder;
        ShortcutManager& shortcuts = ShortcutManager::shared();
        ScreenshotWatcher& watcher = ScreenshotWatcher::shared();

        QQmlEngine engine;
        SymbolIcons::addTo(engine);
        QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/Corvelle/PreferencesWindow.qml")));
        std::unique_ptr<QObject> root(component.create());
        auto* window = qobject_cast<QQuickWindow*>(root.get());
        QVERIFY2(window, qPrintable(component.errorString()));
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QVERIFY(!shortcuts.hasAccessibilityPermission());
        QTest::qWait(300);  // the folder's check answers
        QVERIFY(!watcher.hasScreenshotFolderAccess());
        window->hide();

        holder.release();
        QVERIFY(QDir().mkpath(folder));
        QStringList looked;
        connect(&shortcuts, &ShortcutManager::hasAccessibilityPermissionChanged, this, [&] { looked << "shortcuts"; });
        connect(&watcher, &ScreenshotWatcher::folderAccessChanged, this, [&] { looked << "folder"; });
        QTest::qWait(300);
        QVERIFY(looked.isEmpty());  // nothing looks while the window is closed

        window->show();
        QTRY_COMPARE(looked, (QStringList{"shortcuts", "folder"}));
        QVERIFY(shortcuts.hasAccessibilityPermission());
        QVERIFY(watcher.hasScreenshotFolderAccess());
    }
};

int main(int argc, char* argv[])
{
    QTemporaryDir home;  // settings and folders of this test only
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", home.filePath("config").toUtf8());
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + home.filePath("no-bus").toUtf8());
    qunsetenv("WAYLAND_DISPLAY");
    QCoreApplication::setOrganizationName("CorvelleTest");
    QCoreApplication::setApplicationName("CorvelleTest");
    return runWithPrivateXServer<TestSettingsWindow>(argc, argv);
}

#include "tst_settings_window.moc"
