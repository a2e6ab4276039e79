// SPDX-License-Identifier: MIT
// Whether each staged file is still on disk, as the files tab's list model
// shows it: real files in a temporary folder, and a real file system that
// never answers, standing for a network share whose server has gone.

#include "stuck_file_system.h"
#include "test_support.h"
#include "viewmodels/file_list_model.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cstdio>

using namespace corvelle;
using namespace corvelle::testing;
using namespace std::chrono_literals;

namespace {

enum class Change { create, remove, moveAway, replaceByRename };
struct Step {
    Change change;
    bool missingAfter;
};
using Steps = QList<Step>;

// Makes this test binary act as the application quitting with a look held.
constexpr const char* quitProbeFlag = "--quit-while-looking";
bool privateMounts = false;

FileReference staged(const QString& id, const QString& path)
{
    FileReference file;
    file.id = id;
    file.filePath = path;
    file.fileName = path.mid(path.lastIndexOf('/') + 1);
    return file;
}

bool isMissing(const FileListModel& model, const QString& id)
{
    return model.index(model.rowOf(id)).data(FileListModel::IsMissingRole).toBool();
}

bool write(const QString& path, const QByteArray& text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}

bool apply(Change change, const QString& path)
{
    switch (change) {
    case Change::create: return write(path, "written again");
    case Change::remove: return QFile::remove(path);
    case Change::moveAway: return QFile::rename(path, path + ".moved");
    case Change::replaceByRename:
        // As editors save: a new file renamed over the old one, a new inode.
        return write(path + ".new", "newer") &&
               std::rename(QFile::encodeName(path + ".new").constData(), QFile::encodeName(path).constData()) == 0;
    }
    return false;
}

// The application's shape in small: stage the path, say so, quit when told,
// and return from main(), so the test sees whether quitting waits for a look.
int quitWhileLooking(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    FileListModel model;
    model.update({staged("held", QString::fromLocal8Bit(argv[2]))});
    std::puts("staged");
    std::fflush(stdout);
    QSocketNotifier quitCommand(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&quitCommand, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
    return app.exec();
}

}  // namespace

Q_DECLARE_METATYPE(Steps)

class TestFileExistenceWatcher : public QObject {
    Q_OBJECT

private slots:
    void followsTheFileOnDisk_data();
    void followsTheFileOnDisk();
    void aHeldLookHoldsUpNoOtherFile();
    void quitWithALookHeldReturnsPromptly();
};

void TestFileExistenceWatcher::followsTheFileOnDisk_data()
{
    QTest::addColumn<bool>("thereWhenStaged");
    QTest::addColumn<Steps>("steps");
    QTest::newRow("deleted") << true << Steps{{Change::remove, true}};
    QTest::newRow("moved away") << true << Steps{{Change::moveAway, true}};
    QTest::newRow("missing when staged, then created") << false << Steps{{Change::create, false}};
    QTest::newRow("deleted, then created again") << true << Steps{{Change::remove, true}, {Change::create, false}};
    // The rename leaves the row as it was; the deletion shows the new file is watched.
    QTest::newRow("replaced by renaming over it, then deleted")
        << true << Steps{{Change::replaceByRename, false}, {Change::remove, true}};
}

void TestFileExistenceWatcher::followsTheFileOnDisk()
{
    QFETCH(bool, thereWhenStaged);
    QFETCH(Steps, steps);
    QTemporaryDir folder;
    const QString path = folder.filePath("notes.txt");
    if (thereWhenStaged)
        QVERIFY(write(path, "first"));
    FileListModel model;
    model.update({staged("notes", path)});
    QTRY_COMPARE(isMissing(model, "notes"), !thereWhenStaged);
    for (const Step& step : steps) {
        QVERIFY(apply(step.change, path));
        QTRY_COMPARE(isMissing(model, "notes"), step.missingAfter);
    }
}

void TestFileExistenceWatcher::aHeldLookHoldsUpNoOtherFile()
{
    if (!privateMounts)
        QSKIP("needs root and a private mount namespace for the FUSE mount");
    QTemporaryDir folder;
    QVERIFY(QDir(folder.path()).mkdir("share"));
    StuckFileSystem share(folder.filePath("share"), 10s);
    if (!share.isMounted())
        QSKIP(qPrintable(share.errorString()));
    const QString here = folder.filePath("here.txt");
    const QString gone = folder.filePath("gone.txt");
    QVERIFY(write(here, "here"));

    FileListModel model;
    model.update({staged("held", share.filePath("reports/q3.pdf")), staged("here", here), staged("gone", gone)});
    QVERIFY2(share.isHolding(), "staging waited until the dead file system let go");
    QTRY_VERIFY(share.heldCalls() >= 1);

    QTRY_VERIFY(isMissing(model, "gone"));
    QVERIFY(!isMissing(model, "here"));
    // No answer yet: shown as it was staged, present.
    QVERIFY(!isMissing(model, "held"));
    // Changes to the other files are still followed.
    QVERIFY(QFile::remove(here));
    QTRY_VERIFY(isMissing(model, "here"));
    QVERIFY(write(gone, "back"));
    QTRY_VERIFY(!isMissing(model, "gone"));
    QVERIFY(share.isHolding());
}

void TestFileExistenceWatcher::quitWithALookHeldReturnsPromptly()
{
    if (!privateMounts)
        QSKIP("needs root and a private mount namespace for the FUSE mount");
    QTemporaryDir folder;
    QVERIFY(QDir(folder.path()).mkdir("share"));
    StuckFileSystem share(folder.filePath("share"), 20s);
    if (!share.isMounted())
        QSKIP(qPrintable(share.errorString()));

    QProcess app;
    // Under the sanitizers, the leak check at exit first stops every thread
    // through ptrace, and a thread waiting on the dead file system does not
    // stop: the check, not the quit, would wait for it. Leaks are checked in
    // this process, where the held calls are let go before the end.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const QString sanitizerOptions = env.value("ASAN_OPTIONS");
    env.insert("ASAN_OPTIONS", sanitizerOptions + (sanitizerOptions.isEmpty() ? "" : ":") + "detect_leaks=0");
    app.setProcessEnvironment(env);
    app.start(thisTestProgram(), {quitProbeFlag, share.filePath("reports/q3.pdf")});
    QVERIFY(app.waitForStarted());
    QVERIFY2(app.waitForReadyRead(5000), "staging waited for the dead file system");
    QCOMPARE(app.readLine().trimmed(), QByteArray("staged"));
    QTRY_VERIFY(share.heldCalls() >= 1);

    app.write("quit\n");
    QVERIFY2(app.waitForFinished(5000), "quitting waited for a look held by the dead file system");
    QCOMPARE(app.exitStatus(), QProcess::NormalExit);
    QCOMPARE(app.exitCode(), 0);
    // It quit by itself, not because the file system let go.
    QVERIFY(share.isHolding());
}

int main(int argc, char* argv[])
{
    if (argc == 3 && qstrcmp(argv[1], quitProbeFlag) == 0)
        return quitWhileLooking(argc, argv);
    // Before any thread starts; the FUSE mounts then vanish with this process.
    privateMounts = StuckFileSystem::enterPrivateMountNamespace();
    QCoreApplication app(argc, argv);
    TestFileExistenceWatcher test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_file_existence_watcher.moc"
