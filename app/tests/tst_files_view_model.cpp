// The files tab's view model and list model against the real daemon, with
// the real clipboard of a private X server.

#include "stuck_file_system.h"
#include "test_support.h"
#include "viewmodels/file_list_model.h"
#include "viewmodels/file_preview_controller.h"
#include "viewmodels/files_view_model.h"

#include <QAbstractItemModelTester>
#include <QBuffer>
#include <QClipboard>
#include <QImage>
#include <QMimeData>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QtQml/qqmlextensionplugin.h>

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
    void pasteOfTextStagesNothing();
    void selectionAndDeletion();
    void clearAll();
    void movingToTheSamePlaceSendsNothing();
    void aDropMovesTheDraggedFileOnce();
    void missingFilesAreMarkedAtOnce();
    void aStuckShareHoldsUpNeitherDragNorPreview();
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
        file.open(QIODevice::WriteOnly);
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
    doomed.open(QIODevice::WriteOnly);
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
