// SPDX-License-Identifier: MIT
// The files tab's view model and list model against the real daemon, with
// the real clipboard of a private X server.

#include "stuck_file_system.h"
#include "test_support.h"
#include "viewmodels/file_list_model.h"
#include "viewmodels/file_preview_controller.h"
#include "viewmodels/files_view_model.h"
#include "viewmodels/symbol_icons.h"
#include "viewmodels/thumbnail_provider.h"

#include <QAbstractItemModelTester>
#include <QBuffer>
#include <QClipboard>
#include <QImage>
#include <QMimeData>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QtQml/qqmlextensionplugin.h>

#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

Q_IMPORT_QML_PLUGIN(CorvellePlugin)

using namespace corvelle;
using namespace corvelle::testing;
using namespace std::chrono_literals;

namespace {

bool privateMounts = false;

QQuickWindow* windowTitled(const QString& title)
{
    for (QWindow* window : QGuiApplication::topLevelWindows())
        if (window->title() == title && window->isVisible())
            return qobject_cast<QQuickWindow*>(window);
    return nullptr;
}

QStringList namesIn(const FileListModel& model)
{
    QStringList names;
    for (int i = 0; i < model.rowCount(); ++i)
        names << model.index(i).data(FileListModel::FileNameRole).toString();
    return names;
}

}  // namespace

class TestFilesViewModel : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void addsGoInOrderAndTheListFollowsById();
    void addsWithoutADaemonPrintOneLineEach();
    void pastedAndDroppedImagesBecomeFiles();
    void awkwardDrops_data();
    void awkwardDrops();
    void onlyRegularFilesTheUserCanReadAreStaged_data();
    void onlyRegularFilesTheUserCanReadAreStaged();
    void pasteOfTextStagesNothing();
    void selectionAndDeletion();
    void clearAll();
    void movingToTheSamePlaceSendsNothing();
    void aDropMovesTheDraggedFileOnce();
    void missingFilesAreMarkedAtOnce();
    void aStuckShareHoldsUpNeitherDragNorPreview();
    void previewShowsWhatDecodes_data();
    void previewShowsWhatDecodes();
    void previewSizes_data();
    void previewSizes();
    void typeLooksAndSizes_data();
    void typeLooksAndSizes();

private:
    void settle(FilesViewModel& model, QSignalSpy& finished, int count);

    std::unique_ptr<Daemon> daemon_;
    std::unique_ptr<DaemonConnector> connector_;
    QTemporaryDir files_;
};

void TestFilesViewModel::initTestCase()
{
    daemon_ = std::make_unique<Daemon>();
    daemon_->start();
    // The preview reads the shared connector's list: it must reach this daemon.
    qputenv("CORVELLE_PORT", QByteArray::number(daemon_->port()));
    connector_ = std::make_unique<DaemonConnector>(daemon_->url());
    connectAndWait(*connector_);
    for (const char* name : {"a.txt", "b.pdf", "c.tar.gz"}) {
        QFile file(files_.filePath(name));
        openOrStop(file, QIODevice::WriteOnly);
        file.write(QByteArray(1500, 'x'));
    }
}

void TestFilesViewModel::init()
{
    await(connector_->clearAllFiles());
    await(connector_->sendRequest("ping"));
    QDir(files_.filePath("Pasted")).removeRecursively();
}

void TestFilesViewModel::settle(FilesViewModel& model, QSignalSpy& finished, int count)
{
    QVERIFY(waitFor([&] { return finished.count() >= count; }));
    await(connector_->sendRequest("ping"));  // the state that followed has arrived
    model.refreshFiles();
}

void TestFilesViewModel::addsGoInOrderAndTheListFollowsById()
{
    FilesViewModel model(*connector_, PastedImageStore(files_.filePath("Pasted")));
    QAbstractItemModelTester tester(model.fileModel(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    QSignalSpy finished(&model, &FilesViewModel::operationFinished);
    QSignalSpy inserted(model.fileModel(), &QAbstractItemModel::rowsInserted);
    QSignalSpy reset(model.fileModel(), &QAbstractItemModel::modelReset);

    model.addFiles({QUrl::fromLocalFile(files_.filePath("a.txt")), QUrl::fromLocalFile(files_.filePath("b.pdf")),
                    QUrl::fromLocalFile(files_.filePath("c.tar.gz"))});
    QVERIFY(model.isLoading());
    settle(model, finished, 1);
    QVERIFY(!model.isLoading());
    // The daemon lists the newest first.
    QCOMPARE(namesIn(*model.fileModel()), QStringList({"c.tar.gz", "b.pdf", "a.txt"}));
    QCOMPARE(reset.count(), 0);
    QVERIFY(inserted.count() >= 3);

    // Reordered by the daemon: rows move, nothing is rebuilt.
    model.moveFile(0, 2);
    settle(model, finished, 2);
    QCOMPARE(namesIn(*model.fileModel()), QStringList({"b.pdf", "a.txt", "c.tar.gz"}));
    QCOMPARE(reset.count(), 0);
}

void TestFilesViewModel::addsWithoutADaemonPrintOneLineEach()
{
    DaemonConnector offline(QUrl("ws://127.0.0.1:1"));
    FilesViewModel model(offline, PastedImageStore(files_.filePath("Pasted")));
    QSignalSpy finished(&model, &FilesViewModel::operationFinished);
    CapturedStdout out;
    model.addFiles({QUrl::fromLocalFile(files_.filePath("a.txt")), QUrl::fromLocalFile(files_.filePath("b.pdf"))});
    QVERIFY(waitFor([&] { return finished.count() == 1; }));
    QCOMPARE(out.text(), QString("Failed to add file a.txt: Not connected to daemon\n"
                                 "Failed to add file b.pdf: Not connected to daemon\n"));
    QCOMPARE(model.fileModel()->rowCount(), 0);
}

void TestFilesViewModel::pastedAndDroppedImagesBecomeFiles()
{
    FilesViewModel model(*connector_, PastedImageStore(files_.filePath("Pasted")));
    QSignalSpy finished(&model, &FilesViewModel::operationFinished);

    auto* data = new QMimeData;
    data->setImageData(QImage::fromData(pngBytes(20, 10)));
    QGuiApplication::clipboard()->setMimeData(data);
    model.pasteFromPasteboard();
    model.addImageData(pngBytes(30, 15));  // dropped within the same second
    settle(model, finished, 2);
    const QStringList names = namesIn(*model.fileModel());
    QCOMPARE(names.size(), 2);
    QVERIFY(names[0] != names[1]);
    QCOMPARE(QDir(files_.filePath("Pasted")).entryList(QDir::Files).size(), 2);

    CapturedStdout out;
    model.addImageData("not an image");
    QCOMPARE(out.text(), QString("Failed to save pasted image: the dropped data is not an image\n"));
}

void TestFilesViewModel::awkwardDrops_data()
{
    QTest::addColumn<QString>("name");  // made in the sample folder unless it starts with "gone"
    QTest::addColumn<bool>("isFolder");
    QTest::addColumn<QString>("printed");  // %1 = the sample folder
    QTest::addColumn<QStringList>("staged");

    QTest::newRow("a folder is staged as one entry") << "Album" << true << "" << QStringList{"Album", "a.txt"};
    QTest::newRow("a file gone before it is staged")
        << "gone.txt" << false << "Failed to add file gone.txt: File not found: %1/gone.txt\n" << QStringList{"a.txt"};
    QTest::newRow("a name like an option") << "-rf --all.txt" << false << "" << QStringList{"-rf --all.txt", "a.txt"};
    QTest::newRow("a name with a line break") << "two\nlines.txt" << false << ""
                                              << QStringList{"two\nlines.txt", "a.txt"};
}

// Each odd drop arrives between two good files: it prints a line at most
// and neither stops nor duplicates the others.
void TestFilesViewModel::awkwardDrops()
{
    QFETCH(QString, name);
    QFETCH(bool, isFolder);
    QFETCH(QString, printed);
    QFETCH(QStringList, staged);
    QTemporaryDir folder;
    const QString path = folder.filePath(name);
    if (isFolder)
        QVERIFY(QDir().mkdir(path));
    else if (!name.startsWith("gone")) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }

    FilesViewModel model(*connector_, PastedImageStore(files_.filePath("Pasted")));
    QSignalSpy finished(&model, &FilesViewModel::operationFinished);
    QString seen;
    {  // captured only this long, so a failure below is still printed
        CapturedStdout out;
        model.addFiles({QUrl::fromLocalFile(files_.filePath("a.txt")), QUrl::fromLocalFile(path),
                        QUrl(QStringLiteral("https://example.com/a.txt"))});
        settle(model, finished, 1);
        seen = out.text();
    }
    QCOMPARE(seen, QString(printed).replace("%1", folder.path()));
    QCOMPARE(namesIn(*model.fileModel()), staged);
}

void TestFilesViewModel::onlyRegularFilesTheUserCanReadAreStaged_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("printed");  // %1 = the path
    QTest::newRow("device") << "device" << "Not a regular file: %1\n";
    QTest::newRow("kernel file") << "kernel file" << "Not a regular file: %1\n";
    QTest::newRow("fifo") << "fifo" << "Not a regular file: %1\n";
    QTest::newRow("socket") << "socket" << "Not a regular file: %1\n";
    QTest::newRow("link to a device") << "link to a device" << "Not a regular file: %1\n";
    QTest::newRow("the shadow file, for another user") << "shadow" << "Cannot read: %1\n";
    QTest::newRow("a file only its owner reads") << "private file" << "Cannot read: %1\n";
    QTest::newRow("a folder only its owner enters") << "private folder" << "Cannot read: %1\n";
}

// Each refused path arrives between two good files: one line for it, and
// the others are staged as ever.
void TestFilesViewModel::onlyRegularFilesTheUserCanReadAreStaged()
{
    QFETCH(QString, kind);
    QFETCH(QString, printed);
    // Readable by every user, as the refused files' folder must be for
    // "cannot read" to be about the file itself.
    QTemporaryDir folder(QDir::tempPath() + "/corvelle-special-XXXXXX");
    QVERIFY(QFile::setPermissions(folder.path(), QFileDevice::Permissions(0x7755)));
    QString path = folder.filePath("special.png");
    if (kind == "device") {
        path = "/dev/zero";
    } else if (kind == "kernel file") {
        path = "/proc/self/mem";
    } else if (kind == "fifo") {
        QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0644) == 0);
    } else if (kind == "socket") {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, QFile::encodeName(path).constData(), sizeof address.sun_path - 1);
        QVERIFY(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0);
        ::close(fd);
    } else if (kind == "link to a device") {
        QVERIFY(QFile::link("/dev/null", path));
    } else if (kind == "shadow") {
        path = "/etc/shadow";
    } else if (kind == "private file") {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    } else if (kind == "private folder") {
        path = folder.filePath("private");
        QVERIFY(QDir().mkdir(path));
        QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    }
    // Root reads everything: the unreadable are tried as another user.
    const bool asAnotherUser = printed.startsWith("Cannot read");
    if (asAnotherUser && ::geteuid() != 0)
        QSKIP("needs root to act as another user");

    FilesViewModel model(*connector_, PastedImageStore(files_.filePath("Pasted")));
    QSignalSpy finished(&model, &FilesViewModel::operationFinished);
    QString seen;
    {  // captured only this long, so a failure below is still printed
        CapturedStdout out;
        if (asAnotherUser)
            QVERIFY(::seteuid(65534) == 0);
        model.addFiles({QUrl::fromLocalFile(files_.filePath("a.txt")), QUrl::fromLocalFile(path),
                        QUrl::fromLocalFile(files_.filePath("b.pdf"))});
        const bool done = waitFor([&] { return finished.count() == 1; });
        if (asAnotherUser)
            QVERIFY(::seteuid(0) == 0);
        QVERIFY(done);
        settle(model, finished, 1);
        seen = out.text();
    }
    QCOMPARE(seen, QString(printed).arg(path));
    QCOMPARE(namesIn(*model.fileModel()), QStringList({"b.pdf", "a.txt"}));
}

void TestFilesViewModel::pasteOfTextStagesNothing()
{
    FilesViewModel model(*connector_, PastedImageStore(files_.filePath("Pasted")));
    QSignalSpy finished(&model, &FilesViewModel::operationFinished);
    QGuiApplication::clipboard()->setText("just text");
    model.pasteFromPasteboard();
    QCOMPARE(finished.count(), 1);
    await(connector_->sendRequest("ping"));
    QCOMPARE(model.fileModel()->rowCount(), 0);
}

void TestFilesViewModel::selectionAndDeletion()
{
    FilesViewModel model(*connector_, PastedImageStore(files_.filePath("Pasted")));
    QSignalSpy finished(&model, &FilesViewModel::operationFinished);
    model.addFiles({QUrl::fromLocalFile(files_.filePath("a.txt")), QUrl::fromLocalFile(files_.filePath("b.pdf")),
                    QUrl::fromLocalFile(files_.filePath("c.tar.gz"))});
    settle(model, finished, 1);
    const auto idOf = [&](int row) { return model.fileModel()->index(row).data(FileListModel::IdRole).toString(); };

    model.startSelecting();
    model.toggleSelection(idOf(0));
    model.toggleSelection(idOf(2));
    model.toggleSelection(idOf(1));
    model.toggleSelection(idOf(1));  // twice: not selected
    QCOMPARE(model.selectedCount(), 2);
    model.deleteSelected();
    settle(model, finished, 2);
    QCOMPARE(namesIn(*model.fileModel()), QStringList({"b.pdf"}));
    QVERIFY(!model.isSelectMode());  // leaves selection mode once done
    QCOMPARE(model.selectedCount(), 0);

    model.deleteFile(idOf(0));
    settle(model, finished, 3);
    QCOMPARE(model.fileModel()->rowCount(), 0);
}

void TestFilesViewModel::clearAll()
{
    FilesViewModel model(*connector_, PastedImageStore(files_.filePath("Pasted")));
    QSignalSpy finished(&model, &FilesViewModel::operationFinished);
    model.addFiles({QUrl::fromLocalFile(files_.filePath("a.txt")), QUrl::fromLocalFile(files_.filePath("b.pdf"))});
    settle(model, finished, 1);
    model.deleteAllFiles();
    settle(model, finished, 2);
    QCOMPARE(model.fileModel()->rowCount(), 0);
    QCOMPARE(model.fileModel()->count(), 0);
}

void TestFilesViewModel::movingToTheSamePlaceSendsNothing()
{
    FilesViewModel model(*connector_, PastedImageStore(files_.filePath("Pasted")));
    QSignalSpy states(connector_.get(), &DaemonConnector::stateApplied);
    QSignalSpy finished(&model, &FilesViewModel::operationFinished);
    model.moveFile(1, 1);
    await(connector_->sendRequest("ping"));
    QCOMPARE(states.count(), 0);
    QCOMPARE(finished.count(), 0);
}

void TestFilesViewModel::aDropMovesTheDraggedFileOnce()
{
    FilesViewModel model(*connector_, PastedImageStore(files_.filePath("Pasted")));
    QSignalSpy finished(&model, &FilesViewModel::operationFinished);
    model.addFiles({QUrl::fromLocalFile(files_.filePath("a.txt")), QUrl::fromLocalFile(files_.filePath("b.pdf")),
                    QUrl::fromLocalFile(files_.filePath("c.tar.gz"))});
    settle(model, finished, 1);
    const auto idOf = [&](const QString& name) {
        for (const FileReference& file : model.fileModel()->files()) {
            if (file.fileName == name)
                return file.id;
        }
        return QString();
    };

    // Drops that ask for nothing: on itself, without a drag of ours, on a
    // file that is no longer listed.
    QSignalSpy states(connector_.get(), &DaemonConnector::stateApplied);
    model.beginDrag(idOf("b.pdf"));
    model.dropOnFile(idOf("b.pdf"));
    QCOMPARE(model.draggingFileId(), QString());
    model.dropOnFile(idOf("a.txt"));
    model.beginDrag(idOf("b.pdf"));
    model.dropOnFile(QStringLiteral("no-such-id"));
    await(connector_->sendRequest("ping"));
    QCOMPARE(states.count(), 0);
    QCOMPARE(finished.count(), 1);

    // The oldest dropped on the newest takes its place, with one request.
    model.beginDrag(idOf("a.txt"));
    QCOMPARE(model.draggingFileId(), idOf("a.txt"));
    model.dropOnFile(idOf("c.tar.gz"));
    QCOMPARE(model.draggingFileId(), QString());
    settle(model, finished, 2);
    QCOMPARE(finished.count(), 2);
    QCOMPARE(namesIn(*model.fileModel()), QStringList({"a.txt", "c.tar.gz", "b.pdf"}));

    // A drag that ends in another application leaves no file marked.
    model.beginDrag(idOf("b.pdf"));
    model.endDrag();
    QCOMPARE(model.draggingFileId(), QString());
}

void TestFilesViewModel::missingFilesAreMarkedAtOnce()
{
    QFile doomed(files_.filePath("doomed.txt"));
    openOrStop(doomed, QIODevice::WriteOnly);
    doomed.write("soon gone");
    doomed.close();
    FilesViewModel model(*connector_, PastedImageStore(files_.filePath("Pasted")));
    QSignalSpy finished(&model, &FilesViewModel::operationFinished);
    model.addFiles({QUrl::fromLocalFile(files_.filePath("a.txt")), QUrl::fromLocalFile(doomed.fileName())});
    settle(model, finished, 1);
    const QModelIndex row = model.fileModel()->index(0);
    QCOMPARE(row.data(FileListModel::IsMissingRole).toBool(), false);
    const QString id = row.data(FileListModel::IdRole).toString();
    const QString kept = model.fileModel()->index(1).data(FileListModel::IdRole).toString();
    QVERIFY(!model.dragData(id).isEmpty());
    QVERIFY(doomed.remove());
    QVERIFY(waitFor([&] { return model.fileModel()->index(0).data(FileListModel::IsMissingRole).toBool(); }, 5000));
    // A file known to be gone is not offered to other programs, nor does a
    // drag start on it when it is one of several selected.
    QVERIFY(model.dragData(id).isEmpty());
    model.startSelecting();
    model.toggleSelection(id);
    model.toggleSelection(kept);
    QVERIFY(model.dragData(id).isEmpty());
    QVERIFY(!model.dragData(kept).isEmpty());
    // It cannot be moved by a drop either: a file can go missing mid-drag.
    QSignalSpy states(connector_.get(), &DaemonConnector::stateApplied);
    model.beginDrag(id);
    model.dropOnFile(kept);
    await(connector_->sendRequest("ping"));
    QCOMPARE(states.count(), 0);
    QCOMPARE(namesIn(*model.fileModel()), QStringList({"doomed.txt", "a.txt"}));
}

void TestFilesViewModel::aStuckShareHoldsUpNeitherDragNorPreview()
{
    if (!privateMounts)
        QSKIP("needs root and a private mount namespace for the FUSE mount");
    QTemporaryDir folder;
    const QString shareFolder = folder.filePath("share");
    QVERIFY(QDir().mkpath(shareFolder));
    QFile image(shareFolder + "/held.png");
    QVERIFY(image.open(QIODevice::WriteOnly));
    image.write(pngBytes(60, 40));
    image.close();
    connectAndWait(DaemonConnector::shared());
    FilesViewModel model(*connector_, PastedImageStore(files_.filePath("Pasted")));
    QSignalSpy finished(&model, &FilesViewModel::operationFinished);
    model.addFiles({QUrl::fromLocalFile(image.fileName())});
    settle(model, finished, 1);
    const QString id = model.fileModel()->index(0).data(FileListModel::IdRole).toString();
    // Its thumbnail has come: nothing of the daemon's still looks at the file.
    QVERIFY(waitFor([&] { return DaemonConnector::shared().fileReferences().value(0).thumbnailData.has_value(); }));

    // The share stops answering, as a network share whose server went away.
    StuckFileSystem share(shareFolder, 10s);
    if (!share.isMounted())
        QSKIP(qPrintable(share.errorString()));

    const QVariantMap drag = model.dragData(id);
    QVERIFY2(share.isHolding(), "the drag waited until the dead file system let go");
    // Last seen there, so it is offered.
    QVERIFY(drag.value("text/uri-list").toString().contains("held.png"));

    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/"));
    engine.addImageProvider(QString::fromLatin1(ThumbnailProvider::name), new ThumbnailProvider);
    SymbolIcons::addTo(engine);
    FilePreviewController::create(&engine, nullptr);
    FilePreviewController::shared().showPreview(id);
    QVERIFY2(share.isHolding(), "opening the preview waited until the dead file system let go");
    // The look never answers: the preview opens anyway, the file shown as
    // out of reach, drawn from its thumbnail.
    QVERIFY(waitFor([] { return windowTitled("held.png"); }, 5000));
    QQuickWindow* preview = windowTitled("held.png");
    QCOMPARE(preview->property("exists").toBool(), false);
    QVERIFY(preview->property("imageSource").toString().startsWith("image://thumbnails/"));
    QVERIFY(share.isHolding());
    FilePreviewController::shared().closePreview();

    // Staging looks at each path off the main thread and gives up on the
    // dead share at its time limit; the next file is still staged.
    FileStager stager(*connector_, 500ms);
    bool staged = false;
    QString printed;
    {
        CapturedStdout out;
        stager.stage({image.fileName(), files_.filePath("a.txt")}, [](const QString&, const DaemonError&) {},
                     [&] { staged = true; });
        QVERIFY2(share.isHolding(), "staging waited until the dead file system let go");
        QVERIFY(waitFor([&] { return staged; }, 5000));
        printed = out.text();
    }
    QVERIFY(share.isHolding());
    QCOMPARE(printed, "File system did not answer: " + image.fileName() + "\n");
    settle(model, finished, 1);
    QCOMPARE(namesIn(*model.fileModel()), QStringList({"a.txt", "held.png"}));
}

void TestFilesViewModel::previewShowsWhatDecodes_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("shown");  // "image", "thumbnail" or "unavailable"
    QTest::newRow("webp") << "photo.webp" << imageIn("webp", 60, 40) << "image";
    QTest::newRow("tiff") << "scan.tiff" << imageIn("tiff", 60, 40) << "image";
    QTest::newRow("gif") << "anim.gif" << imageIn("gif", 60, 40) << "image";
    // No plugin decodes HEIC here; the daemon's image tool makes its thumbnail.
    QTest::newRow("heic, from its thumbnail") << "phone.heic" << imageIn("heic", 60, 40) << "thumbnail";
    QTest::newRow("no image and no thumbnail") << "broken.webp" << QByteArray("RIFF\x10\0\0\0WEBPnot really")
                                               << "unavailable";
}

void TestFilesViewModel::previewShowsWhatDecodes()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(QString, shown);
    QVERIFY(!content.isEmpty());
    QFile file(files_.filePath(name));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
    file.close();
    DaemonConnector& shared = DaemonConnector::shared();
    connectAndWait(shared);
    FilesViewModel model(*connector_, PastedImageStore(files_.filePath("Pasted")));
    QSignalSpy finished(&model, &FilesViewModel::operationFinished);
    model.addFiles({QUrl::fromLocalFile(file.fileName())});
    settle(model, finished, 1);
    const QString id = model.fileModel()->index(0).data(FileListModel::IdRole).toString();
    // The preview reads the shared list; the thumbnail is drawn from the
    // one the shown list keeps.
    QVERIFY(waitFor([&] {
        const auto listed = shared.fileReferences();
        const auto shownList = model.fileModel()->files();
        return !listed.isEmpty() && listed[0].id == id &&
               (shown != "thumbnail" || (listed[0].thumbnailData && shownList.value(0).thumbnailData));
    }));

    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/"));
    engine.addImageProvider(QString::fromLatin1(ThumbnailProvider::name), new ThumbnailProvider);
    SymbolIcons::addTo(engine);
    FilePreviewController::create(&engine, nullptr);
    FilePreviewController::shared().showPreview(id);
    QVERIFY(waitFor([&] { return windowTitled(name); }, 5000));
    QQuickWindow* preview = windowTitled(name);
    const QString source = preview->property("imageSource").toString();
    if (shown == "image")
        QCOMPARE(source, QUrl::fromLocalFile(file.fileName()).toString());
    else if (shown == "thumbnail")
        QVERIFY2(source.startsWith("image://thumbnails/" + id), qPrintable(source));
    else
        QCOMPARE(source, QString());

    // What the window draws: the picture, decoded, or the placeholder.
    const auto visibleItem = [&](auto matches) {
        QList<QQuickItem*> items{preview->contentItem()};
        while (!items.isEmpty()) {
            QQuickItem* item = items.takeFirst();
            if (item->isVisible() && matches(item))
                return true;
            items << item->childItems();
        }
        return false;
    };
    // The window's icons are Images too, and ready wherever the desktop's
    // icon theme has them (GNOME's does): they are not the picture.
    const auto picture = [](QQuickItem* item) {
        return item->inherits("QQuickImage") && !item->inherits("QQuickIconImage")
               && item->property("status").toInt() == 1;  // Image.Ready
    };
    const auto unavailable = [](QQuickItem* item) {
        return item->property("text").toString() == QStringLiteral("Preview unavailable");
    };
    if (shown == "unavailable") {
        QVERIFY(waitFor([&] { return visibleItem(unavailable); }, 5000));
        QVERIFY(!visibleItem(picture));
    } else {
        QVERIFY(waitFor([&] { return visibleItem(picture); }, 5000));
        QVERIFY(!visibleItem(unavailable));
    }
    FilePreviewController::shared().closePreview();
    // Gone before its engine goes.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void TestFilesViewModel::previewSizes_data()
{
    QTest::addColumn<QSize>("image");  // invalid: no image
    QTest::addColumn<QRect>("workArea");
    QTest::addColumn<QSize>("content");
    const QRect laptop(0, 0, 1440, 900);
    QTest::newRow("large photo") << QSize(4000, 3000) << laptop << QSize(1080, 850);
    QTest::newRow("small") << QSize(100, 100) << laptop << QSize(200, 190);
    QTest::newRow("just taller than the minimum") << QSize(300, 151) << laptop << QSize(300, 191);
    QTest::newRow("at the minimum height") << QSize(300, 150) << laptop << QSize(300, 190);
    QTest::newRow("no image") << QSize() << laptop << QSize(280, 260);
}

void TestFilesViewModel::previewSizes()
{
    QFETCH(QSize, image);
    QFETCH(QRect, workArea);
    QFETCH(QSize, content);
    QCOMPARE(FilePreviewController::contentSize(image.isValid() ? std::optional(image) : std::nullopt, workArea),
             content);
}

void TestFilesViewModel::typeLooksAndSizes_data()
{
    QTest::addColumn<QVariant>("fileType");
    QTest::addColumn<QString>("symbol");
    QTest::addColumn<QString>("color");
    QTest::newRow("gz") << QVariant("gz") << "doc.zipper" << "purple";
    QTest::newRow("upper-case PDF") << QVariant("PDF") << "doc.richtext" << "red";
    QTest::newRow("docx") << QVariant("docx") << "doc.text" << "blue";
    QTest::newRow("py") << QVariant("py") << "curlybraces" << "cyan";
    QTest::newRow("png has no entry") << QVariant("png") << "doc" << "gray";
    QTest::newRow("no type") << QVariant() << "doc" << "gray";
}

void TestFilesViewModel::typeLooksAndSizes()
{
    QFETCH(QVariant, fileType);
    QFETCH(QString, symbol);
    QFETCH(QString, color);
    const std::optional<QString> type = fileType.isValid() ? std::optional(fileType.toString()) : std::nullopt;
    QCOMPARE(FileListModel::iconSymbol(type), symbol);
    QCOMPARE(FileListModel::iconColor(type), color);
    QCOMPARE(FileListModel::sizeText(std::nullopt), QString("Unknown"));
    QCOMPARE(FileListModel::sizeText(1234567), QString("1.2 MB"));
}

int main(int argc, char* argv[])
{
    // Before any thread starts; the FUSE mounts then vanish with this process.
    privateMounts = StuckFileSystem::enterPrivateMountNamespace();
    return runWithPrivateXServer<TestFilesViewModel>(argc, argv);
}

#include "tst_files_view_model.moc"
