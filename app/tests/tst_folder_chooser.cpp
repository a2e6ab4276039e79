// SPDX-License-Identifier: MIT
// The folder chooser: what a look into a folder lists, how typed paths are
// read, what may be chosen, a folder that never answers, and the window
// itself, one at a time.

#include "services/files/subfolder_listing.h"
#include "shell/folder_chooser_controller.h"
#include "viewmodels/symbol_icons.h"
#include "stuck_file_system.h"
#include "test_support.h"
#include "viewmodels/folder_chooser_view_model.h"

#include <QAbstractItemModelTester>
#include <QGuiApplication>
#include <QIcon>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickItem>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(CorvellePlugin)

using namespace corvelle;
using namespace corvelle::testing;
using namespace std::chrono_literals;

namespace {

bool privateMounts = false;

// A folder of sub-folders, files and links, as the tests need them.
class Fixture {
public:
    QString path(const QString& name = {}) const { return name.isEmpty() ? dir_.path() : dir_.filePath(name); }
    bool folder(const QString& name) const { return QDir().mkpath(path(name)); }
    bool file(const QString& name) const
    {
        QFile file(path(name));
        return file.open(QIODevice::WriteOnly) && file.write("x") == 1;
    }
    bool link(const QString& target, const QString& name) const { return QFile::link(target, path(name)); }

private:
    QTemporaryDir dir_;
};

QStringList rows(FolderChooserViewModel& chooser)
{
    QStringList names;
    SubfolderListModel* model = chooser.subfolders();
    for (int row = 0; row < model->rowCount(); ++row)
        names << model->index(row).data(SubfolderListModel::FolderNameRole).toString();
    return names;
}

int rowOf(FolderChooserViewModel& chooser, const QString& name)
{
    return int(rows(chooser).indexOf(name));
}

}  // namespace

class TestFolderChooser : public QObject {
    Q_OBJECT

private slots:
    void listsVisibleSubfoldersSorted();
    void aCapLimitsTheListing_data();
    void aCapLimitsTheListing();
    void typedPathsAreRead_data();
    void typedPathsAreRead();
    void goesUpAndIntoFolders();
    void startsAtHomeWhenTheSuggestedFolderIsGone();
    void onlyAFolderCanBeOpenedOrChosen_data();
    void onlyAFolderCanBeOpenedOrChosen();
    void theChosenFolderIsSentOnceAsShown_data();
    void theChosenFolderIsSentOnceAsShown();
    void aFolderThatNeverAnswersTimesOut();
    void oneWindowAtATime();
    void aChooserOpenAtTheEndGoesQuietly();
};

void TestFolderChooser::listsVisibleSubfoldersSorted()
{
    Fixture fixture;
    for (const char* name : {"beta", "Alpha", "gamma10", "gamma9", ".hidden"})
        QVERIFY(fixture.folder(name));
    QVERIFY(fixture.file("zeta.txt"));
    QVERIFY(fixture.link(fixture.path("beta"), "link to beta"));
    QVERIFY(fixture.link(fixture.path("zeta.txt"), "link to zeta"));
    QVERIFY(fixture.link(fixture.path("nowhere"), "dangling"));

    FolderChooserViewModel chooser;
    QAbstractItemModelTester tester(chooser.subfolders(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    chooser.start(fixture.path());
    QVERIFY(chooser.busy());
    QTRY_VERIFY(!chooser.busy());
    QCOMPARE(chooser.folder(), fixture.path());
    QCOMPARE(chooser.pathText(), fixture.path());
    QCOMPARE(rows(chooser), (QStringList{"Alpha", "beta", "gamma9", "gamma10", "link to beta"}));
    QCOMPARE(chooser.subfolders()->pathAt(1), fixture.path("beta"));
    QCOMPARE(chooser.listNote(), QString());
    QCOMPARE(chooser.errorString(), QString());
}

void TestFolderChooser::aCapLimitsTheListing_data()
{
    QTest::addColumn<int>("folders");
    QTest::addColumn<int>("files");
    QTest::addColumn<int>("maxFolders");
    QTest::addColumn<int>("maxEntries");
    QTest::addColumn<int>("listed");
    QTest::addColumn<bool>("truncated");
    QTest::newRow("under the cap") << 4 << 0 << 5 << 100 << 4 << false;
    QTest::newRow("exactly the cap") << 5 << 3 << 5 << 100 << 5 << false;
    QTest::newRow("over the cap") << 8 << 0 << 5 << 100 << 5 << true;
    // Files count against the entries read, not against the folders shown.
    QTest::newRow("entries read") << 3 << 50 << 5 << 20 << -1 << true;
}

void TestFolderChooser::aCapLimitsTheListing()
{
    QFETCH(int, folders);
    QFETCH(int, files);
    QFETCH(int, maxFolders);
    QFETCH(int, maxEntries);
    QFETCH(int, listed);
    QFETCH(bool, truncated);
    Fixture fixture;
    for (int n = 0; n < folders; ++n)
        QVERIFY(fixture.folder(QString("folder %1").arg(n)));
    for (int n = 0; n < files; ++n)
        QVERIFY(fixture.file(QString("file %1").arg(n)));

    const SubfolderListing listing = listSubfolders(fixture.path(), maxFolders, maxEntries);
    QCOMPARE(listing.outcome, SubfolderListing::Outcome::listed);
    QCOMPARE(listing.truncated, truncated);
    if (listed >= 0)
        QCOMPARE(listing.names.size(), listed);
    QVERIFY(listing.names.size() <= std::min(folders, maxFolders));

    // The chooser says when it shows only some.
    FolderChooserViewModel chooser(5s, maxFolders);
    chooser.start(fixture.path());
    QTRY_VERIFY(!chooser.busy());
    QCOMPARE(chooser.subfolders()->rowCount(), std::min(folders, maxFolders));
    QCOMPARE(chooser.listNote().isEmpty(), folders <= maxFolders);
}

void TestFolderChooser::typedPathsAreRead_data()
{
    const QString home = QDir::homePath();
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("resolved");
    QTest::newRow("absolute") << "/srv/shots" << "/base" << "/srv/shots";
    QTest::newRow("pasted with a newline") << "  /srv/shots/\n" << "/base" << "/srv/shots";
    QTest::newRow("untidy") << "/srv/./a//b/../shots" << "/base" << "/srv/a/shots";
    QTest::newRow("relative") << "shots" << "/base" << "/base/shots";
    QTest::newRow("relative upwards") << "../shots" << "/base/here" << "/base/shots";
    QTest::newRow("relative with no folder shown") << "shots" << "" << "";
    QTest::newRow("home") << "~" << "/base" << home;
    QTest::newRow("in home") << "~/Pictures" << "/base" << home + "/Pictures";
    QTest::newRow("another user's home is a name") << "~bob" << "/base" << "/base/~bob";
    QTest::newRow("file address") << "file:///srv/my%20shots" << "/base" << "/srv/my shots";
    QTest::newRow("blank") << "  " << "/base" << "";
    QTest::newRow("root") << "/" << "/base" << "/";
}

void TestFolderChooser::typedPathsAreRead()
{
    QFETCH(QString, typed);
    QFETCH(QString, base);
    QFETCH(QString, resolved);
    QCOMPARE(FolderChooserViewModel::resolvePath(typed, base), resolved);
}

void TestFolderChooser::goesUpAndIntoFolders()
{
    Fixture fixture;
    QVERIFY(fixture.folder("beta/inner"));
    QVERIFY(fixture.folder("alpha"));
    FolderChooserViewModel chooser;
    chooser.start(fixture.path("beta"));
    QTRY_VERIFY(!chooser.busy());
    QCOMPARE(rows(chooser), QStringList{"inner"});
    QVERIFY(chooser.canGoUp());

    chooser.goUp();
    QTRY_VERIFY(!chooser.busy());
    QCOMPARE(chooser.folder(), fixture.path());
    QCOMPARE(chooser.pathText(), fixture.path());
    QCOMPARE(rows(chooser), (QStringList{"alpha", "beta"}));

    // A path typed over a picked row unpicks it.
    chooser.selectRow(rowOf(chooser, "alpha"));
    QCOMPARE(chooser.pathText(), fixture.path("alpha"));
    chooser.setPathText(fixture.path("alpha/x"));
    QCOMPARE(chooser.selectedRow(), -1);

    chooser.selectRow(rowOf(chooser, "beta"));
    QCOMPARE(chooser.pathText(), fixture.path("beta"));
    chooser.openRow(chooser.selectedRow());
    QTRY_VERIFY(!chooser.busy());
    QCOMPARE(chooser.folder(), fixture.path("beta"));
    QCOMPARE(chooser.selectedRow(), -1);

    chooser.setPathText(fixture.path("alpha"));
    chooser.openTypedPath();
    QTRY_VERIFY(!chooser.busy());
    QCOMPARE(chooser.folder(), fixture.path("alpha"));

    // Up and Down stay within the list.
    chooser.goUp();
    QTRY_VERIFY(!chooser.busy());
    chooser.moveSelection(-1);
    QCOMPARE(chooser.selectedRow(), 0);
    chooser.moveSelection(5);
    QCOMPARE(chooser.selectedRow(), 1);

    chooser.start("/");
    QTRY_VERIFY(!chooser.busy());
    QCOMPARE(chooser.folder(), "/");
    QVERIFY(!chooser.canGoUp());
    chooser.goUp();
    QVERIFY(!chooser.busy());
    QCOMPARE(chooser.folder(), "/");
}

void TestFolderChooser::startsAtHomeWhenTheSuggestedFolderIsGone()
{
    Fixture fixture;
    FolderChooserViewModel chooser;
    chooser.start(fixture.path("gone"));
    QTRY_VERIFY(!chooser.busy());
    QCOMPARE(chooser.folder(), QDir::homePath());
    QCOMPARE(chooser.errorString(), QString());
}

void TestFolderChooser::onlyAFolderCanBeOpenedOrChosen_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("error");
    QTest::newRow("missing") << "missing" << "There is no folder at that path.";
    QTest::newRow("inside a missing folder") << "missing/inner" << "There is no folder at that path.";
    QTest::newRow("file") << "file.txt" << "That path is a file, not a folder.";
    QTest::newRow("inside a file") << "file.txt/inner" << "That path is a file, not a folder.";
    QTest::newRow("link to a file") << "link to file" << "That path is a file, not a folder.";
    QTest::newRow("blank") << "" << "Type the path of a folder.";
}

// Neither Enter nor Choose goes anywhere with a path that is no folder:
// the error says why, and what is shown stays.
void TestFolderChooser::onlyAFolderCanBeOpenedOrChosen()
{
    QFETCH(QString, name);
    QFETCH(QString, error);
    Fixture fixture;
    QVERIFY(fixture.folder("here"));
    QVERIFY(fixture.file("file.txt"));
    QVERIFY(fixture.link(fixture.path("file.txt"), "link to file"));
    FolderChooserViewModel chooser;
    QSignalSpy chosen(&chooser, &FolderChooserViewModel::folderChosen);
    QSignalSpy finished(&chooser, &FolderChooserViewModel::finished);
    chooser.start(fixture.path());
    QTRY_VERIFY(!chooser.busy());
    const QString typed = name.isEmpty() ? QString(" ") : fixture.path(name);

    chooser.setPathText(typed);
    chooser.choose();
    QTRY_VERIFY(!chooser.busy());
    QCOMPARE(chooser.errorString(), error);
    chooser.openTypedPath();
    QTRY_VERIFY(!chooser.busy());
    QCOMPARE(chooser.errorString(), error);
    QCOMPARE(chooser.folder(), fixture.path());
    QCOMPARE(chooser.pathText(), typed);  // left to be corrected
    QCOMPARE(rows(chooser), QStringList{"here"});
    QCOMPARE(chooser.subfolders()->rowCount(), 1);
    QTest::qWait(50);
    QCOMPARE(chosen.size(), 0);
    QCOMPARE(finished.size(), 0);

    // A folder after all: the error goes.
    chooser.selectRow(0);
    QCOMPARE(chooser.errorString(), QString());
}

void TestFolderChooser::theChosenFolderIsSentOnceAsShown_data()
{
    QTest::addColumn<QString>("typed");  // relative to the fixture; empty: the picked row
    QTest::addColumn<QString>("sent");
    QTest::newRow("picked") << "" << "shots";
    QTest::newRow("typed") << "shots" << "shots";
    QTest::newRow("pasted untidy") << " shots/./\n" << "shots";
    QTest::newRow("link to a folder, as named") << "link to shots" << "link to shots";
    QTest::newRow("the folder shown") << "." << "";
}

void TestFolderChooser::theChosenFolderIsSentOnceAsShown()
{
    QFETCH(QString, typed);
    QFETCH(QString, sent);
    Fixture fixture;
    QVERIFY(fixture.folder("shots"));
    QVERIFY(fixture.folder("other"));
    QVERIFY(fixture.link(fixture.path("shots"), "link to shots"));
    FolderChooserViewModel chooser;
    QSignalSpy chosen(&chooser, &FolderChooserViewModel::folderChosen);
    QSignalSpy finished(&chooser, &FolderChooserViewModel::finished);
    chooser.start(fixture.path());
    QTRY_VERIFY(!chooser.busy());
    if (typed.isEmpty())
        chooser.selectRow(rowOf(chooser, "shots"));
    else
        chooser.setPathText(typed);

    chooser.choose();
    QTRY_COMPARE(finished.size(), 1);
    QCOMPARE(chosen.size(), 1);
    QCOMPARE(chosen.first().first().toString(), fixture.path(sent));
    // Done: neither another choice nor a cancel says more.
    chooser.choose();
    chooser.cancel();
    QTest::qWait(50);
    QCOMPARE(chosen.size(), 1);
    QCOMPARE(finished.size(), 1);
}

void TestFolderChooser::aFolderThatNeverAnswersTimesOut()
{
    if (!privateMounts)
        QSKIP("needs root and a private mount namespace for the FUSE mount");
    Fixture fixture;
    QVERIFY(fixture.folder("share"));
    QVERIFY(fixture.folder("local"));
    StuckFileSystem share(fixture.path("share"), 20s);
    if (!share.isMounted())
        QSKIP(qPrintable(share.errorString()));
    FolderChooserViewModel chooser(300ms);
    QSignalSpy chosen(&chooser, &FolderChooserViewModel::folderChosen);
    chooser.start(fixture.path());
    QTRY_VERIFY(!chooser.busy());

    chooser.openRow(rowOf(chooser, "share"));
    QVERIFY2(chooser.busy(), "the listing waited on the main thread");
    QTRY_VERIFY(share.heldCalls() >= 1);
    QTRY_VERIFY(!chooser.busy());
    QCOMPARE(chooser.errorString(), "That folder did not answer in time.");
    QCOMPARE(chooser.folder(), fixture.path());

    chooser.setPathText(share.filePath("shots"));
    chooser.choose();
    QTRY_VERIFY(!chooser.busy());
    QCOMPARE(chooser.errorString(), "That folder did not answer in time.");
    QCOMPARE(chosen.size(), 0);

    // The chooser still answers for other folders.
    chooser.openRow(rowOf(chooser, "local"));
    QTRY_VERIFY(!chooser.busy());
    QCOMPARE(chooser.folder(), fixture.path("local"));
    QVERIFY(share.isHolding());
}

void TestFolderChooser::oneWindowAtATime()
{
    Fixture fixture;
    QVERIFY(fixture.folder("shots"));
    QQmlEngine engine;
    SymbolIcons::addTo(engine);
    FolderChooserController controller(engine);
    QSignalSpy chosen(&controller, &FolderChooserController::folderChosen);
    const QString title = "Select your screenshot folder to grant Corvelle access";

    controller.open(title, fixture.path());
    QPointer<QQuickWindow> window = controller.window();
    QVERIFY(window);
    QCOMPARE(window->title(), title);
    QVERIFY(window->isVisible());
    auto* chooser = window->findChild<FolderChooserViewModel*>();
    QVERIFY(chooser);
    QTRY_COMPARE(chooser->folder(), fixture.path());
    controller.open(title, QDir::homePath());
    QCOMPARE(controller.window(), window.data());

    // Closed by the window manager: nothing chosen, the window goes.
    window->close();
    QTRY_VERIFY(window.isNull());
    QCOMPARE(chosen.size(), 0);

    controller.open(title, fixture.path());
    window = controller.window();
    QVERIFY(window);
    chooser = window->findChild<FolderChooserViewModel*>();
    QTRY_COMPARE(chooser->folder(), fixture.path());
    chooser->setPathText("shots");
    chooser->choose();
    QTRY_VERIFY(window.isNull());
    QCOMPARE(chosen.size(), 1);
    QCOMPARE(chosen.first().first().toString(), fixture.path("shots"));
}

// The application quits with a chooser open: the window goes with the
// controller, before the engine that made it.
void TestFolderChooser::aChooserOpenAtTheEndGoesQuietly()
{
    Fixture fixture;
    QQmlEngine engine;
    SymbolIcons::addTo(engine);
    QPointer<QQuickWindow> window;
    {
        FolderChooserController controller(engine);
        controller.open("Choose", fixture.path());
        window = controller.window();
        QVERIFY(QTest::qWaitForWindowExposed(window));
    }
    QVERIFY(window.isNull());
}

int main(int argc, char* argv[])
{
    // Before any thread starts; the FUSE mounts then vanish with this process.
    privateMounts = StuckFileSystem::enterPrivateMountNamespace();
    QTemporaryDir home;  // where the chooser falls back to, of this test only
    qputenv("HOME", home.path().toUtf8());
    for (const char* variable : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
        const QString folder = home.filePath(QString::fromLatin1(variable).toLower());
        QDir().mkpath(folder);
        QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        qputenv(variable, folder.toUtf8());
    }
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + home.filePath("no-bus").toUtf8());
    QGuiApplication app(argc, argv);
    // The chooser's icons, from the theme the application falls back to; the offscreen
    // platform looks for themes in no system folder by itself.
    QIcon::setThemeSearchPaths(QIcon::themeSearchPaths() << QStringLiteral("/usr/share/icons"));
    SymbolIcons::installFallbackTheme();
    TestFolderChooser test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_folder_chooser.moc"
