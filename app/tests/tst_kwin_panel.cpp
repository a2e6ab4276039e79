// SPDX-License-Identifier: MIT
// The KWin placement against a real headless KWin (run inside one by
// app/tests/wayland/kwin_session.py). What KWin makes of the windows comes
// from a KWin script that reports over D-Bus; clicks go through KWin's fake
// input (kwin_click), as a person's would.

#include "services/platform/kde/kwin_placement_script.h"
#include "services/platform/panel_placement.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QProcess>
#include <QRasterWindow>
#include <QTemporaryDir>
#include <QTest>

using namespace corvelle;

namespace {

const QString panelTitle = QStringLiteral("Corvelle");
const QString chooserTitle = QStringLiteral("Choose a Slot");
const QString keyTargetTitle = QStringLiteral("key-target");
const QString kwin = QStringLiteral("org.kde.KWin");
constexpr int callTimeoutMs = 5000;
constexpr int waitMs = 10000;

QDBusMessage kwinCall(const QString& path, const QString& interface, const QString& method,
                      const QVariantList& arguments = {})
{
    QDBusMessage message = QDBusMessage::createMethodCall(kwin, path, interface, method);
    message.setArguments(arguments);
    return QDBusConnection::sessionBus().call(message, QDBus::Block, callTimeoutMs);
}

QDBusMessage scripting(const QString& method, const QVariantList& arguments = {})
{
    return kwinCall(QStringLiteral("/Scripting"), QStringLiteral("org.kde.kwin.Scripting"), method, arguments);
}

bool scriptLoaded(const QString& name)
{
    return scripting(QStringLiteral("isScriptLoaded"), {name}).arguments().value(0).toBool();
}

// Test scripts of ours, run in KWin; what they report arrives at report().
class KwinScripts : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.corvelle.TestKwinScripts")

public:
    static constexpr const char* objectPath = "/test/kwin";

    KwinScripts() { QDBusConnection::sessionBus().registerObject(objectPath, this, QDBusConnection::ExportScriptableSlots); }

    // Loads and starts `body` under `name`, replacing a script of that
    // name; `report(text)` in it sends text back to reports.
    bool run(const QString& name, const QString& body)
    {
        const QString path = folder_.filePath(name + QStringLiteral(".js"));
        QFile file(path);
        const QString reporter = QStringLiteral("const report = text => callDBus(%1, %2, %3, \"report\", text);\n")
                                     .arg(quoted(QDBusConnection::sessionBus().baseService()),
                                          quoted(QLatin1String(objectPath)),
                                          quoted(QStringLiteral("org.corvelle.TestKwinScripts")));
        if (!file.open(QIODevice::WriteOnly) || file.write((reporter + body).toUtf8()) < 0)
            return false;
        file.close();
        scripting(QStringLiteral("unloadScript"), {name});
        if (scripting(QStringLiteral("loadScript"), {path, name}).arguments().value(0).toInt() < 0)
            return false;
        return scripting(QStringLiteral("start")).type() == QDBusMessage::ReplyMessage;
    }

    // The next report whose text starts with `prefix`, without the prefix.
    std::optional<QString> waitForReport(const QString& prefix)
    {
        std::optional<QString> found;
        [[maybe_unused]] const bool arrived = QTest::qWaitFor(
            [&] {
                for (qsizetype i = 0; i < reports_.size() && !found; ++i) {
                    if (reports_[i].startsWith(prefix))
                        found = reports_.takeAt(i).mid(prefix.size());
                }
                return found.has_value();
            },
            waitMs);
        return found;
    }

    // Every window KWin manages, as KWin sees it. Scripts run in the order
    // they were loaded, so a placement loaded before has run by now.
    QJsonArray windows()
    {
        const QString token = QStringLiteral("windows-%1 ").arg(++queries_);
        const QString body = QStringLiteral(R"JS(
const all = typeof workspace.windowList === "function" ? workspace.windowList() : workspace.clientList();
report(%1 + JSON.stringify(all.map(w => ({
    caption: w.caption, appId: w.desktopFileName, active: w.active, keepAbove: w.keepAbove,
    onAllDesktops: w.onAllDesktops, skipTaskbar: w.skipTaskbar, skipPager: w.skipPager,
    skipSwitcher: w.skipSwitcher, x: w.frameGeometry.x, y: w.frameGeometry.y,
    width: w.frameGeometry.width, height: w.frameGeometry.height}))));
)JS").arg(quoted(token));
        if (!run(QStringLiteral("corvelle-test-windows"), body))
            return {};
        return QJsonDocument::fromJson(waitForReport(token).value_or(QString()).toUtf8()).array();
    }

    QJsonObject window(const QString& title)
    {
        for (const QJsonValue& window : windows()) {
            if (window[QLatin1String("caption")].toString() == title)
                return window.toObject();
        }
        return {};
    }

    // Waits until KWin manages a window of this title; its state then.
    QJsonObject mappedWindow(const QString& title)
    {
        QJsonObject found;
        [[maybe_unused]] const bool mapped = QTest::qWaitFor([&] { return !(found = window(title)).isEmpty(); }, waitMs);
        return found;
    }

    bool waitUntilGone(const QString& title)
    {
        return QTest::qWaitFor([&] { return window(title).isEmpty(); }, waitMs);
    }

public slots:
    Q_SCRIPTABLE void report(const QString& text) { reports_.append(text); }

private:
    static QString quoted(const QString& text)
    {
        const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
        return QString::fromUtf8(array.mid(1, array.size() - 2));
    }

    QTemporaryDir folder_;
    QStringList reports_;
    int queries_ = 0;
};

// A window of ours, as the panel or the chooser would be.
class TestWindow final : public QRasterWindow {
public:
    explicit TestWindow(const QString& title)
    {
        setTitle(title);
        resize(240, 160);
    }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(QRect(QPoint(), size()), Qt::darkCyan); }
};

void click(const QJsonObject& window)
{
    const int x = window[QLatin1String("x")].toInt() + window[QLatin1String("width")].toInt() / 2;
    const int y = window[QLatin1String("y")].toInt() + window[QLatin1String("height")].toInt() / 2;
    QProcess tool;
    tool.start(qEnvironmentVariable("CORVELLE_KWIN_CLICK"), {QString::number(x), QString::number(y)});
    QVERIFY2(tool.waitForFinished(waitMs), "kwin_click did not finish");
    QVERIFY2(tool.exitCode() == 0, tool.readAllStandardError().constData());
}

}  // namespace

class TestKwinPanel : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();
    void placedWhenShown_data();
    void placedWhenShown();
    void clickFocusesThePanel();
    void windowShownBeforeTheScriptIsPlacedToo();
    void placementOutlivesReconfiguring();
    void scriptGoesWithThePlacement();
    void scriptOfAnEarlierRunIsReplaced();
    void scriptUnloadedByAnotherProgramIsLoadedAgain();

private:
    void verifyPlaced(const QJsonObject& window);
    void verifyKeyTargetKeptTheFocus();
    void verifyPlacedAfterMapping();
    void showAndWait(TestWindow& window);

    KwinScripts kwin_;
    QProcess keyTarget_;
    QTemporaryDir folder_;
};

void TestKwinPanel::initTestCase()
{
    QVERIFY2(QDBusConnection::sessionBus().interface()->isServiceRegistered(kwin), "run inside kwin_session.py");
    QVERIFY2(!qEnvironmentVariable("CORVELLE_KEY_TARGET").isEmpty(), "CORVELLE_KEY_TARGET names wayland_key_target");
    QVERIFY2(!qEnvironmentVariable("CORVELLE_KWIN_CLICK").isEmpty(), "CORVELLE_KWIN_CLICK names kwin_click");
    keyTarget_.start(qEnvironmentVariable("CORVELLE_KEY_TARGET"),
                     {QStringLiteral("--log"), folder_.filePath(QStringLiteral("key-target.log"))});
    QVERIFY(keyTarget_.waitForStarted(waitMs));
    QVERIFY(!kwin_.mappedWindow(keyTargetTitle).isEmpty());
}

// Each case starts with the key target in use, as the application the
// user works in, with a log of its own.
void TestKwinPanel::init()
{
    if (!kwin_.window(keyTargetTitle)[QLatin1String("active")].toBool())
        click(kwin_.window(keyTargetTitle));
    QVERIFY(QTest::qWaitFor([&] { return kwin_.window(keyTargetTitle)[QLatin1String("active")].toBool(); }, waitMs));
    QFile::resize(folder_.filePath(QStringLiteral("key-target.log")), 0);
}

// A window of the case before must not stand in for one of the next.
void TestKwinPanel::cleanup()
{
    QVERIFY(kwin_.waitUntilGone(panelTitle));
    QVERIFY(kwin_.waitUntilGone(chooserTitle));
}

void TestKwinPanel::cleanupTestCase()
{
    keyTarget_.kill();
    keyTarget_.waitForFinished(waitMs);
}

void TestKwinPanel::verifyPlaced(const QJsonObject& window)
{
    QVERIFY2(!window.isEmpty(), "KWin has no such window");
    for (const char* state : {"keepAbove", "onAllDesktops", "skipTaskbar", "skipPager", "skipSwitcher"})
        QVERIFY2(window[QLatin1String(state)].toBool(), state);
}

void TestKwinPanel::verifyKeyTargetKeptTheFocus()
{
    QVERIFY(kwin_.window(keyTargetTitle)[QLatin1String("active")].toBool());
    // Had KWin left it without the focus for a moment, it would have logged it.
    QFile log(folder_.filePath(QStringLiteral("key-target.log")));
    QVERIFY(log.open(QIODevice::ReadOnly));
    QVERIFY2(!log.readAll().contains("focus-out"), "the application in use lost the focus");
}

// A panel that mapped before the script came: placed once it comes, and
// the focus it took as it mapped is back with the application in use.
void TestKwinPanel::verifyPlacedAfterMapping()
{
    QVERIFY(QTest::qWaitFor([&] { return kwin_.window(panelTitle)[QLatin1String("keepAbove")].toBool(); }, waitMs));
    verifyPlaced(kwin_.window(panelTitle));
    QVERIFY(QTest::qWaitFor([&] { return kwin_.window(keyTargetTitle)[QLatin1String("active")].toBool(); }, waitMs));
    QVERIFY(!kwin_.window(panelTitle)[QLatin1String("active")].toBool());
}

void TestKwinPanel::showAndWait(TestWindow& window)
{
    window.show();
    QVERIFY(!kwin_.mappedWindow(window.title()).isEmpty());
}

void TestKwinPanel::placedWhenShown_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<bool>("focusedWhenShown");
    QTest::newRow("panel") << panelTitle << false;
    QTest::newRow("chooser") << chooserTitle << true;
}

void TestKwinPanel::placedWhenShown()
{
    QFETCH(QString, title);
    QFETCH(bool, focusedWhenShown);
    auto placement = PanelPlacement::createKwin(title, focusedWhenShown);
    QVERIFY(QTest::qWaitFor([&] { return scriptLoaded(kwinPlacementScriptName(title)); }, waitMs));
    TestWindow window(title);
    // Every show maps a new window: the second is placed like the first.
    for (int show = 0; show < 2; ++show) {
        placement->applyBeforeShow(window);
        showAndWait(window);
        const QJsonObject state = kwin_.window(title);
        verifyPlaced(state);
        QCOMPARE(state[QLatin1String("active")].toBool(), focusedWhenShown);
        if (focusedWhenShown)
            QVERIFY(QTest::qWaitFor([&] { return window.isActive(); }, waitMs));
        else
            QVERIFY(!window.isActive());
        if (!focusedWhenShown)
            verifyKeyTargetKeptTheFocus();
        window.hide();
        QVERIFY(kwin_.waitUntilGone(title));
        init();
    }
}

void TestKwinPanel::clickFocusesThePanel()
{
    auto placement = PanelPlacement::createKwin(panelTitle, false);
    QVERIFY(QTest::qWaitFor([&] { return scriptLoaded(kwinPlacementScriptName(panelTitle)); }, waitMs));
    TestWindow panel(panelTitle);
    placement->applyBeforeShow(panel);
    showAndWait(panel);
    QVERIFY(!kwin_.window(panelTitle)[QLatin1String("active")].toBool());
    click(kwin_.window(panelTitle));
    // So its text fields can be typed into: the keyboard is the panel's.
    QVERIFY(QTest::qWaitFor([&] { return panel.isActive(); }, waitMs));
    const QJsonObject state = kwin_.window(panelTitle);
    QVERIFY(state[QLatin1String("active")].toBool());
    verifyPlaced(state);
}

void TestKwinPanel::windowShownBeforeTheScriptIsPlacedToo()
{
    // The user opens the panel before KWin has answered the placement.
    TestWindow panel(panelTitle);
    showAndWait(panel);
    auto placement = PanelPlacement::createKwin(panelTitle, false);
    verifyPlacedAfterMapping();
}

void TestKwinPanel::placementOutlivesReconfiguring()
{
    auto placement = PanelPlacement::createKwin(panelTitle, false);
    const QString name = kwinPlacementScriptName(panelTitle);
    QVERIFY(QTest::qWaitFor([&] { return scriptLoaded(name); }, waitMs));
    // KWin reconfigures a moment after it is asked to; a script of ours
    // hears when it has.
    QVERIFY(kwin_.run(QStringLiteral("corvelle-test-reconfigured"),
                      QStringLiteral("options.configChanged.connect(() => report(\"reconfigured\"));")));
    kwinCall(QStringLiteral("/KWin"), QStringLiteral("org.kde.KWin"), QStringLiteral("reconfigure"));
    QVERIFY(kwin_.waitForReport(QStringLiteral("reconfigured")));
    scripting(QStringLiteral("unloadScript"), {QStringLiteral("corvelle-test-reconfigured")});
    QVERIFY(scriptLoaded(name));
    TestWindow panel(panelTitle);
    placement->applyBeforeShow(panel);
    showAndWait(panel);
    verifyPlaced(kwin_.window(panelTitle));
    verifyKeyTargetKeptTheFocus();
}

void TestKwinPanel::scriptGoesWithThePlacement()
{
    const QString name = kwinPlacementScriptName(panelTitle);
    {
        auto placement = PanelPlacement::createKwin(panelTitle, false);
        QVERIFY(QTest::qWaitFor([&] { return scriptLoaded(name); }, waitMs));
    }
    QVERIFY(QTest::qWaitFor([&] { return !scriptLoaded(name); }, waitMs));
    TestWindow panel(panelTitle);
    showAndWait(panel);
    QVERIFY(!kwin_.window(panelTitle)[QLatin1String("keepAbove")].toBool());
}

void TestKwinPanel::scriptOfAnEarlierRunIsReplaced()
{
    // What a killed run left under the name: a script that no longer
    // places anything. Left loaded, the panel would never be placed.
    const QString name = kwinPlacementScriptName(panelTitle);
    QVERIFY(kwin_.run(name, QStringLiteral("report(\"stale\");")));
    QVERIFY(kwin_.waitForReport(QStringLiteral("stale")));
    TestWindow panel(panelTitle);
    showAndWait(panel);
    auto placement = PanelPlacement::createKwin(panelTitle, false);
    verifyPlacedAfterMapping();
}

void TestKwinPanel::scriptUnloadedByAnotherProgramIsLoadedAgain()
{
    auto placement = PanelPlacement::createKwin(panelTitle, false);
    const QString name = kwinPlacementScriptName(panelTitle);
    QVERIFY(QTest::qWaitFor([&] { return scriptLoaded(name); }, waitMs));
    scripting(QStringLiteral("unloadScript"), {name});
    QVERIFY(!scriptLoaded(name));
    TestWindow panel(panelTitle);
    placement->applyBeforeShow(panel);
    QVERIFY(QTest::qWaitFor([&] { return scriptLoaded(name); }, waitMs));
    showAndWait(panel);
    verifyPlaced(kwin_.window(panelTitle));
    verifyKeyTargetKeptTheFocus();
}

int main(int argc, char** argv)
{
    QGuiApplication application(argc, argv);
    // Our windows' app_id, as the application's desktop file gives it.
    QGuiApplication::setDesktopFileName(QStringLiteral("corvelle"));
    TestKwinPanel test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_kwin_panel.moc"
