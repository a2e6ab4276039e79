// SPDX-License-Identifier: MIT
// Ctrl+V into Files against a real daemon, with the clipboard owned by
// another process (xclip) on a private X server, and image links served by
// a small local HTTP server.

#include "services/clipboard/pasteboard.h"
#include "services/files/image_download.h"
#include "services/files/pasted_image_store.h"
#include "shell/paste_into_files.h"
#include "test_support.h"

#include <QGuiApplication>
#include <QBuffer>
#include <QClipboard>
#include <QMimeData>
#include <QImage>
#include <QImageReader>
#include <QNetworkAccessManager>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

using namespace corvelle;
using namespace corvelle::testing;

namespace {

// Makes xclip the clipboard's owner, offering `bytes` as `mimeType` only,
// and waits until this process has heard of the new owner.
void ownClipboard(const QString& mimeType, const QByteArray& bytes)
{
    QSignalSpy changed(QGuiApplication::clipboard(), &QClipboard::changed);
    QProcess xclip;
    xclip.setStandardOutputFile(QProcess::nullDevice());  // its server keeps them open
    xclip.setStandardErrorFile(QProcess::nullDevice());
    xclip.start("xclip", {"-selection", "clipboard", "-t", mimeType, "-i"});
    QVERIFY(xclip.waitForStarted());
    xclip.write(bytes);
    xclip.closeWriteChannel();
    QVERIFY(xclip.waitForFinished(30000));
    QVERIFY(waitFor([&] { return !changed.isEmpty(); }));
}

// Answers GET requests from a table of path -> raw HTTP response; a path
// missing from the table is never answered.
class HttpServer : public QObject {
public:
    QHash<QByteArray, QByteArray> responses;
    QList<QByteArray> requested;

    HttpServer()
    {
        server_.listen(QHostAddress::LocalHost, 0);
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            QTcpSocket* socket = server_.nextPendingConnection();
            connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                const QByteArray path = socket->readLine().split(' ').value(1);
                requested << path;
                if (responses.contains(path)) {
                    socket->write(responses[path]);
                    socket->disconnectFromHost();
                }
            });
        });
    }
    QString url(const QString& path) const { return QStringLiteral("http://127.0.0.1:%1%2").arg(server_.serverPort()).arg(path); }

    static QByteArray ok(const QByteArray& body)
    {
        return "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    }

private:
    QTcpServer server_;
};

}  // namespace

class TestPasteIntoFiles : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void copiedFilesAreStagedInOrder_data();
    void copiedFilesAreStagedInOrder();
    void copiedImageIsSavedAndStaged();
    void savedNamesNeverOverwrite();
    void textAloneIsNoFileAndNoImage();
    void brokenImageStagesNothing();
    void refusedImageIsReported();
    void hugeTextStagesNothing();
    void ownersThatHoldBackLeaveThePanelAnswering_data();
    void ownersThatHoldBackLeaveThePanelAnswering();
    void imageLinks_data();
    void imageLinks();
    void everyImageTypeDecodes_data();
    void everyImageTypeDecodes();
    void specialFilesAreNotStaged();
    void downloadBounds();
    void unreferencedPastedImagesAreRemoved();

private:
    QStringList stagedNames() const;
    QString paste();  // what was printed

    qint64 pasteMs_ = 0;        // of the last paste, until it finished
    qint64 longestGapMs_ = 0;   // the main thread's longest stall meanwhile

    std::unique_ptr<Daemon> daemon_;
    std::unique_ptr<DaemonConnector> connector_;
    QTemporaryDir files_;
    HttpServer http_;
};

void TestPasteIntoFiles::initTestCase()
{
    daemon_ = std::make_unique<Daemon>();
    daemon_->start();
    connector_ = std::make_unique<DaemonConnector>(daemon_->url());
    connectAndWait(*connector_);
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
        QFile file(files_.filePath(name));
        openOrStop(file, QIODevice::WriteOnly);
        file.write(name);
    }
}

void TestPasteIntoFiles::init()
{
    await(connector_->clearAllFiles());
    QVERIFY(waitFor([this] { return connector_->fileReferences().isEmpty(); }));
    QDir(files_.filePath("Pasted")).removeRecursively();
}

QStringList TestPasteIntoFiles::stagedNames() const
{
    QList<FileReference> files = connector_->fileReferences();
    // The daemon lists the newest first; the order of staging is oldest first.
    std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.sortOrder < b.sortOrder; });
    QStringList names;
    for (const FileReference& file : files)
        names << file.fileName;
    return names;
}

QString TestPasteIntoFiles::paste()
{
    PasteIntoFiles paste(*connector_, PastedImageStore(files_.filePath("Pasted")));
    QSignalSpy finished(&paste, &PasteIntoFiles::pasteFinished);
    CapturedStdout out;
    EventLoopGaps gaps;
    QElapsedTimer clock;
    clock.start();
    paste.pasteFromClipboard();
    const bool done = waitFor([&] { return finished.count() == 1; }, 40000);
    pasteMs_ = clock.elapsed();
    longestGapMs_ = gaps.longestMs();
    if (!done)
        return QStringLiteral("(the paste never finished)");
    QTest::qWait(50);  // a second, wrong finish would show here
    return finished.count() == 1 ? out.text() : QStringLiteral("(finished twice)");
}

void TestPasteIntoFiles::copiedFilesAreStagedInOrder_data()
{
    QTest::addColumn<QString>("mimeType");
    QTest::addColumn<QString>("text");  // %1 = the folder of the sample files
    QTest::addColumn<QStringList>("staged");

    QTest::newRow("uri-list, a missing file skipped")
        << "text/uri-list" << "file://%1/b.txt\r\nfile://%1/missing.txt\r\nfile://%1/a.txt\r\n"
        << QStringList{"b.txt", "a.txt"};
    QTest::newRow("uri-list, comments and web links ignored")
        << "text/uri-list" << "# copied\r\nhttps://example.com/x.png\r\nfile://%1/c.txt\r\n" << QStringList{"c.txt"};
    QTest::newRow("file manager's copied files")
        << "x-special/gnome-copied-files" << "copy\nfile://%1/c.txt\nfile://%1/a.txt" << QStringList{"c.txt", "a.txt"};
    QTest::newRow("escaped names") << "text/uri-list" << "file://%1/%61.txt\r\n" << QStringList{"a.txt"};
}

void TestPasteIntoFiles::copiedFilesAreStagedInOrder()
{
    QFETCH(QString, mimeType);
    QFETCH(QString, text);
    QFETCH(QStringList, staged);
    QString list = text;
    list.replace("%1", files_.path());
    ownClipboard(mimeType, list.toUtf8());
    QCOMPARE(paste(), QString());
    QTRY_COMPARE(stagedNames(), staged);
}

void TestPasteIntoFiles::refusedImageIsReported()
{
    if (geteuid() != 0)
        QSKIP("hiding a folder from the daemon needs a mount namespace, so root");
    const QString pasted = files_.filePath("Pasted");
    QVERIFY(QDir().mkpath(pasted));
    Daemon confined;
    confined.hideFolder(pasted);
    confined.start();
    DaemonConnector connector(confined.url());
    connectAndWait(connector);

    ownClipboard("image/png", pngBytes(8, 8));
    PasteIntoFiles paste(connector, PastedImageStore(pasted));
    QSignalSpy finished(&paste, &PasteIntoFiles::pasteFinished);
    QString printed;
    {
        CapturedStdout out;
        paste.pasteFromClipboard();
        waitFor([&] { return finished.count() == 1; });
        printed = out.text();
    }
    QCOMPARE(finished.count(), 1);
    QVERIFY2(printed.startsWith("Failed to save pasted image: File not found: " + pasted + "/Pasted Image "),
             qPrintable(printed));
    QVERIFY(connector.fileReferences().isEmpty());
}

void TestPasteIntoFiles::copiedImageIsSavedAndStaged()
{
    ownClipboard("image/png", pngBytes(40, 30));
    QCOMPARE(paste(), QString());
    QTRY_COMPARE(stagedNames().size(), 1);
    const QStringList names = stagedNames();
    QVERIFY2(QRegularExpression(R"(^Pasted Image \d{4}-\d\d-\d\dT\d\d-\d\d-\d\dZ\.png$)").match(names[0]).hasMatch(),
             qPrintable(names[0]));
    const QString path = connector_->fileReferences()[0].filePath;
    QCOMPARE(path, files_.filePath("Pasted/" + names[0]));
    QCOMPARE(QImage(path).size(), QSize(40, 30));
}

void TestPasteIntoFiles::savedNamesNeverOverwrite()
{
    const PastedImageStore store(files_.filePath("Pasted"));
    const QDateTime when = QDateTime::fromString("2024-05-01T10:20:30Z", Qt::ISODate);
    QImage small(4, 4, QImage::Format_RGB32);
    small.fill(Qt::red);

    const QStringList expected = {"Pasted Image 2024-05-01T10-20-30Z.png", "Pasted Image 2024-05-01T10-20-30Z (2).png",
                                  "Pasted Image 2024-05-01T10-20-30Z (3).png"};
    for (const QString& name : expected) {
        const auto saved = store.save(small, when);
        QCOMPARE(saved.error, QString());
        QCOMPARE(saved.path, files_.filePath("Pasted/" + name));
    }
    // The first file is still the first image, and the folder is private.
    QCOMPARE(QImage(files_.filePath("Pasted/" + expected[0])).size(), QSize(4, 4));
    QCOMPARE(QFileInfo(files_.filePath("Pasted")).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup),
             QFileDevice::Permissions());

    // A folder that cannot be made is a reported failure, not a crash.
    const PastedImageStore blocked(files_.filePath("a.txt/Pasted"));
    const auto failed = blocked.save(small, when);
    QVERIFY(failed.path.isEmpty());
    QVERIFY(!failed.error.isEmpty());
}

void TestPasteIntoFiles::textAloneIsNoFileAndNoImage()
{
    ownClipboard("UTF8_STRING", "just words, file:///etc/passwd");
    QVERIFY(Pasteboard::readFileUrls().isEmpty());
    QVERIFY(!Pasteboard::readImage().has_value());
    QCOMPARE(Pasteboard::readText(), std::optional<QString>("just words, file:///etc/passwd"));
    QCOMPARE(paste(), QString());
    QCOMPARE(stagedNames(), QStringList());
}

void TestPasteIntoFiles::brokenImageStagesNothing()
{
    QByteArray broken = pngBytes(40, 30);
    broken.truncate(60);
    ownClipboard("image/png", broken);
    QVERIFY(!Pasteboard::readImage().has_value());
    QCOMPARE(paste(), QString());
    QCOMPARE(stagedNames(), QStringList());
}

void TestPasteIntoFiles::hugeTextStagesNothing()
{
    ownClipboard("UTF8_STRING", QByteArray(100 * 1024 * 1024, 'x'));
    QCOMPARE(paste(), QString());
    QCOMPARE(stagedNames(), QStringList());
    QVERIFY2(longestGapMs_ < 1000, qPrintable(QString("the main thread stalled %1 ms").arg(longestGapMs_)));

    // A valid image link, but longer than any link a person copies: not
    // parsed, not fetched.
    http_.requested.clear();
    ownClipboard("UTF8_STRING", http_.url("/" + QString(9000, 'a') + ".png").toUtf8());
    QCOMPARE(paste(), QString());
    QTest::qWait(200);
    QVERIFY(http_.requested.isEmpty());
}

// An owner that never delivers, or a picture that takes seconds to decode
// and encode, never stalls the main thread; a read that gets no answer ends
// at its limit and says so.
void TestPasteIntoFiles::ownersThatHoldBackLeaveThePanelAnswering_data()
{
    QTest::addColumn<QString>("owner");
    QTest::addColumn<QString>("printed");
    QTest::addColumn<int>("stagedCount");
    const QString noAnswer = "Failed to read the clipboard: the clipboard's owner did not answer within 3 seconds\n";
    QTest::newRow("lists images and text, never delivers") << "silent" << noAnswer << 0;
    QTest::newRow("stalls an incremental transfer") << "stalled" << noAnswer << 0;
    QTest::newRow("8000 x 8000 picture") << "picture" << "" << 1;
}

void TestPasteIntoFiles::ownersThatHoldBackLeaveThePanelAnswering()
{
    QFETCH(QString, owner);
    QFETCH(QString, printed);
    QFETCH(int, stagedCount);
    std::optional<SilentClipboardOwner> silent;
    if (owner == "picture") {
        QImage picture(8000, 8000, QImage::Format_RGB32);
        picture.fill(Qt::darkCyan);
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        picture.save(&buffer, "PNG");
        ownClipboard("image/png", png);
    } else {
        silent.emplace(owner);
    }
    QCOMPARE(paste(), printed);
    QVERIFY2(longestGapMs_ < 1000, qPrintable(QString("the main thread stalled %1 ms").arg(longestGapMs_)));
    if (stagedCount == 0)
        QVERIFY2(pasteMs_ < 4500, qPrintable(QString("the read took %1 ms").arg(pasteMs_)));
    QTRY_COMPARE_WITH_TIMEOUT(stagedNames().size(), stagedCount, 60000);
    if (stagedCount == 1)
        QCOMPARE(QImageReader(connector_->fileReferences()[0].filePath).size(), QSize(8000, 8000));
}

void TestPasteIntoFiles::imageLinks_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("response");
    QTest::addColumn<QString>("printed");
    QTest::addColumn<int>("stagedCount");

    QTest::newRow("upper-case JPG extension") << "/shots/pic.JPG" << HttpServer::ok(pngBytes(8, 8)) << "" << 1;
    QTest::newRow("svg is no image link") << "/logo.svg" << HttpServer::ok("<svg/>") << "" << 0;
    QTest::newRow("not found") << "/gone.png" << QByteArray("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n")
                               << "Failed to download image: the server answered with status 404\n" << 0;
    QTest::newRow("not an image") << "/fake.png" << HttpServer::ok("<html>login</html>")
                                  << "Failed to save pasted image: the downloaded data is not an image\n" << 0;
}

void TestPasteIntoFiles::imageLinks()
{
    QFETCH(QString, path);
    QFETCH(QByteArray, response);
    QFETCH(QString, printed);
    QFETCH(int, stagedCount);
    http_.responses[path.toUtf8()] = response;
    http_.requested.clear();

    ownClipboard("UTF8_STRING", http_.url(path).toUtf8());
    QCOMPARE(paste(), printed);
    QTRY_COMPARE(stagedNames().size(), stagedCount);
    // Only links to images are fetched at all.
    QCOMPARE(http_.requested.isEmpty(), path.endsWith(".svg"));
}

void TestPasteIntoFiles::everyImageTypeDecodes_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("printed");
    for (const char* type : {"png", "jpg", "jpeg", "gif", "bmp", "tiff", "webp"})
        QTest::newRow(type) << type << "";
    // No image plugin decodes HEIC here: refused before it is fetched.
    QTest::newRow("heic") << "heic" << "Failed to download image: no decoder for HEIC images is installed\n";
}

// A link to each image type that a link may name, served as the real tools
// write it, is fetched, decoded and staged as a PNG.
void TestPasteIntoFiles::everyImageTypeDecodes()
{
    QFETCH(QString, type);
    QFETCH(QString, printed);
    const QByteArray image = imageIn(type == "jpg" ? "jpeg" : type, 12, 8);
    QVERIFY(!image.isEmpty());
    const QString path = "/photo." + type.toUpper();
    http_.responses[path.toUtf8()] = HttpServer::ok(image);
    http_.requested.clear();

    ownClipboard("UTF8_STRING", http_.url(path).toUtf8());
    QCOMPARE(paste(), printed);
    if (!printed.isEmpty()) {
        QVERIFY(http_.requested.isEmpty());
        QCOMPARE(stagedNames(), QStringList());
        return;
    }
    QTRY_COMPARE(stagedNames().size(), 1);
    QCOMPARE(QImage(connector_->fileReferences()[0].filePath).size(), QSize(12, 8));
}

// A copied list naming things that are no regular files: each is refused
// with one line and never sent; the files around them are staged.
void TestPasteIntoFiles::specialFilesAreNotStaged()
{
    QTemporaryDir folder;
    const QString fifo = folder.filePath("pipe.png");
    QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
    const QString list = QStringList{QUrl::fromLocalFile(files_.filePath("a.txt")).toString(), "file:///dev/zero",
                                     QUrl::fromLocalFile(fifo).toString(), "file:///proc/self/mem",
                                     QUrl::fromLocalFile(files_.filePath("b.txt")).toString()}
                             .join("\r\n");
    ownClipboard("text/uri-list", list.toUtf8());
    QCOMPARE(paste(), QString("Not a regular file: /dev/zero\n"
                              "Not a regular file: %1\n"
                              "Not a regular file: /proc/self/mem\n")
                          .arg(fifo));
    QTRY_COMPARE(stagedNames(), QStringList({"a.txt", "b.txt"}));
}

void TestPasteIntoFiles::downloadBounds()
{
    http_.responses["/big.png"] = HttpServer::ok(QByteArray(5000, 'x'));
    QNetworkAccessManager network;
    QString error;
    bool done = false;
    auto record = [&](const QByteArray&, const QString& failure) { error = failure; done = true; };

    ImageDownload::start(network, QUrl(http_.url("/big.png")), this, record, 1000, 10000);
    QVERIFY(waitFor([&] { return done; }));
    QCOMPARE(error, QString("the image is larger than 1000 bytes"));

    // Without a length up front, the bytes are counted as they come.
    http_.responses["/stream.png"] = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + QByteArray(5000, 'x');
    done = false;
    ImageDownload::start(network, QUrl(http_.url("/stream.png")), this, record, 1000, 10000);
    QVERIFY(waitFor([&] { return done; }));
    QCOMPARE(error, QString("the image is larger than 1000 bytes"));

    done = false;  // "/silent.png" is never answered
    ImageDownload::start(network, QUrl(http_.url("/silent.png")), this, record, 1000, 300);
    QVERIFY(waitFor([&] { return done; }));
    QCOMPARE(error, QString("no complete answer within 0.3 seconds"));

    done = false;
    ImageDownload::start(network, QUrl("ftp://127.0.0.1/x.png"), this, record);
    QVERIFY(done);
    QCOMPARE(error, QString("only http and https links are downloaded"));
}

void TestPasteIntoFiles::unreferencedPastedImagesAreRemoved()
{
    const PastedImageStore store(files_.filePath("Pasted"));
    QImage small(2, 2, QImage::Format_RGB32);
    small.fill(Qt::blue);
    const QDateTime start = QDateTime::currentDateTimeUtc();
    const auto writtenAt = [&](qint64 secondsBeforeStart) {
        const QString path = store.save(small, start).path;
        QFile file(path);
        openOrStop(file, QIODevice::ReadWrite);
        file.setFileTime(start.addSecs(-secondsBeforeStart), QFileDevice::FileModificationTime);
        return path;
    };
    const qint64 margin = PastedImageStore::removalMarginSeconds;
    const QString kept = writtenAt(2 * margin);     // referenced by a staged entry
    const QString orphan = writtenAt(2 * margin);   // referenced by nothing, long ago
    const QString recent = writtenAt(margin / 2);   // maybe being staged by another of our processes
    const QString fresh = writtenAt(-60);           // written after start

    QCOMPARE(store.removeUnreferenced({kept}, start), 1);
    QVERIFY(QFile::exists(kept));
    QVERIFY(!QFile::exists(orphan));
    QVERIFY(QFile::exists(recent));
    QVERIFY(QFile::exists(fresh));
}

int main(int argc, char* argv[])
{
    return runWithPrivateXServer<TestPasteIntoFiles>(argc, argv);
}

#include "tst_paste_into_files.moc"
