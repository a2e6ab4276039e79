// SPDX-License-Identifier: MIT
// The update check against release feeds served by a small HTTP server of
// the test's own, on the loopback interface, and the dialog that shows what
// a check the user asked for found.

#include "shell/message_dialog.h"
#include "viewmodels/symbol_icons.h"
#include "test_support.h"
#include "viewmodels/release_feed.h"
#include "viewmodels/updater_view_model.h"

#include <QAccessible>
#include <QGuiApplication>
#include <QIcon>
#include <QDesktopServices>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWindow>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(CorvellePlugin)

using namespace corvelle;
using namespace corvelle::testing;

namespace {

void collectShown(QQuickItem* item, const char* className, QList<QQuickItem*>& found)
{
    if (!item->isVisible())
        return;
    if (item->inherits(className))
        found << item;
    for (QQuickItem* child : item->childItems())
        collectShown(child, className, found);
}

// The items of a class on a window's screen: its labels (QQuickLabel), its
// buttons (QQuickAbstractButton).
QList<QQuickItem*> shownItems(QQuickWindow* window, const char* className)
{
    QList<QQuickItem*> found;
    collectShown(window->contentItem(), className, found);
    return found;
}

QQuickItem* shownButton(QQuickWindow* window, const QString& text)
{
    for (QQuickItem* button : shownItems(window, "QQuickAbstractButton"))
        if (button->property("text").toString() == text)
            return button;
    return nullptr;
}

// The browser, as the desktop services see it: records the web addresses
// it is asked to open while it stands in.
class BrowserStandIn : public QObject {
    Q_OBJECT
public:
    BrowserStandIn() { QDesktopServices::setUrlHandler("https", this, "open"); }
    ~BrowserStandIn() override { QDesktopServices::unsetUrlHandler("https"); }
    QList<QUrl> opened;
public slots:
    void open(const QUrl& url) { opened << url; }
};

QByteArray feedWith(const QList<std::pair<QString, QString>>& versionsAndBuilds)
{
    QByteArray xml = "<?xml version=\"1.0\"?>\n<rss version=\"2.0\" xmlns:corvelle=\"https://corvelle.example/release\">"
                     "<channel><title>Corvelle</title>";
    for (const auto& [version, build] : versionsAndBuilds)
        xml += QStringLiteral("<item><title>Corvelle %1</title><link>https://corvelle.example/%1</link>"
                              "<description>Notes of %1</description>"
                              "<enclosure url=\"https://corvelle.example/%1.tar.gz\" corvelle:version=\"%1\" "
                              "corvelle:build=\"%2\" type=\"application/octet-stream\"/></item>")
                   .arg(version, build)
                   .toUtf8();
    return xml + "</channel></rss>";
}

// One newer release whose notes and link are exactly what the server wrote.
QByteArray feedWithNotes(const QByteArray& notes, const QByteArray& link)
{
    return "<rss version=\"2.0\" xmlns:corvelle=\"https://corvelle.example/release\"><channel><item>"
           "<link>" + link + "</link><description><![CDATA[" + notes + "]]></description>"
           "<enclosure corvelle:version=\"99.0.0\" corvelle:build=\"990\"/></item></channel></rss>";
}

// Answers each path as the test set it up: a body, a redirect, silence, or
// an endless stream.
class FeedServer : public QObject {
public:
    enum class Kind { body, redirectToSelf, silent, endless };
    struct Route {
        Kind kind = Kind::body;
        QByteArray body;
        int status = 200;
        bool announceLength = true;
        QByteArray reason = "X";  // the status line's reason phrase
    };

    FeedServer()
    {
        server_.listen(QHostAddress::LocalHost);
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection())
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { receive(socket); });
        });
    }
    QUrl url(const QString& path) const
    {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(server_.serverPort()).arg(path));
    }

    QHash<QString, Route> routes;
    int requests = 0;
    qint64 streamed = 0;

private:
    // One request at a time, also several on one kept-alive connection.
    void receive(QTcpSocket* socket)
    {
        QByteArray buffer = socket->property("buffer").toByteArray() + socket->readAll();
        qsizetype end;
        while ((end = buffer.indexOf("\r\n\r\n")) >= 0) {
            answer(socket, buffer.left(end));
            buffer.remove(0, end + 4);
        }
        socket->setProperty("buffer", buffer);
    }

    void answer(QTcpSocket* socket, const QByteArray& request)
    {
        ++requests;
        const QString path = QString::fromLatin1(request.split(' ').value(1));
        const Route route = routes.value(path);
        switch (route.kind) {
        case Kind::silent:
            return;
        case Kind::redirectToSelf:
            socket->write("HTTP/1.1 302 Found\r\nLocation: " + path.toLatin1() + "\r\nContent-Length: 0\r\n\r\n");
            return;
        case Kind::endless:
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/rss+xml\r\n");
            if (route.announceLength)
                socket->write("Content-Length: 104857600\r\n");
            socket->write("Connection: close\r\n\r\n<rss version=\"2.0\"><channel>");
            // 100 MB at most, a piece whenever the last one is gone.
            connect(socket, &QTcpSocket::bytesWritten, socket, [this, socket](qint64 written) {
                streamed += written;
                if (streamed < 100 * 1024 * 1024 && socket->state() == QAbstractSocket::ConnectedState)
                    socket->write(QByteArray(64 * 1024, ' '));
            });
            return;
        case Kind::body:
            socket->write(QStringLiteral("HTTP/1.1 %1 ").arg(route.status).toLatin1() + route.reason
                          + QStringLiteral("\r\nContent-Type: application/rss+xml\r\nContent-Length: %1\r\n"
                                           "Connection: close\r\n\r\n")
                                .arg(route.body.size())
                                .toLatin1()
                          + route.body);
            socket->disconnectFromHost();
            return;
        }
    }

    QTcpServer server_;
};

const QString appVersion = QStringLiteral(CORVELLE_VERSION);
const QString buildVersion = QStringLiteral(CORVELLE_BUILD_NUMBER);

}  // namespace

Q_DECLARE_METATYPE(FeedServer::Route)

class TestUpdaterViewModel : public QObject {
    Q_OBJECT

private slots:
    void init();
    void feedsAreRead_data();
    void feedsAreRead();
    void aNewerVersionIsFoundAndClearedByALaterCheck();
    void badFeedsFailWithAReasonAndClearTheUpdate_data();
    void badFeedsFailWithAReasonAndClearTheUpdate();
    void theUsersCheckEndsInADialog();
    void whatTheFeedSaysIsShownAsPlainText_data();
    void whatTheFeedSaysIsShownAsPlainText();
    void aServersReasonIsShownAsPlainText_data();
    void aServersReasonIsShownAsPlainText();
    void theDialogShowsPlainTextOverThePanel_data();
    void theDialogShowsPlainTextOverThePanel();
    void theDialogClosesByEachButtonAndKey_data();
    void theDialogClosesByEachButtonAndKey();
    void theDialogFitsItsText_data();
    void theDialogFitsItsText();
    void theFirstCheckRunsByItself();
    void withoutAFeedChecksAreOff();
};

// The dialog's views complain only of faults: a binding loop, for one,
// leaves the window at whatever size the loop stopped at.
void TestUpdaterViewModel::init()
{
    QTest::failOnWarning(QRegularExpression(QStringLiteral("qrc:/|Binding loop")));
}

void TestUpdaterViewModel::feedsAreRead_data()
{
    QTest::addColumn<QByteArray>("feed");
    QTest::addColumn<QString>("newer");  // the version found, empty for none
    const QString next = QStringLiteral("%1.1").arg(appVersion);
    QTest::newRow("newer") << feedWith({{"99.0.0", "990"}}) << "99.0.0";
    QTest::newRow("newest of several") << feedWith({{"50.0", "5"}, {"99.1", "9"}, {"70.0", "7"}}) << "99.1";
    QTest::newRow("older only") << feedWith({{"0.0.1", "1"}}) << "";
    QTest::newRow("the same") << feedWith({{appVersion, buildVersion}}) << "";
    QTest::newRow("same version, later build") << feedWith({{appVersion, buildVersion + ".1"}}) << appVersion;
    QTest::newRow("version not a number") << feedWith({{"soon", "1"}, {"9.x", "2"}}) << "";
    QTest::newRow("no items") << feedWith({}) << "";
    QTest::newRow("patch above ours") << feedWith({{next, "1"}}) << next;
}

void TestUpdaterViewModel::feedsAreRead()
{
    QFETCH(QByteArray, feed);
    QFETCH(QString, newer);
    const ParsedReleaseFeed parsed = ReleaseFeed::parse(feed);
    QCOMPARE(parsed.error, QString());
    const auto found = ReleaseFeed::newerThan(parsed.releases, appVersion, buildVersion);
    QCOMPARE(found ? found->version : QString(), newer);
    if (found) {
        QCOMPARE(found->link, QUrl("https://corvelle.example/" + newer));
        QCOMPARE(found->notes, "Notes of " + newer);
    }
}

void TestUpdaterViewModel::aNewerVersionIsFoundAndClearedByALaterCheck()
{
    FeedServer server;
    server.routes["/feed"] = {FeedServer::Kind::body, feedWith({{"99.0.0", "990"}})};
    UpdaterViewModel model(server.url("/feed"));
    QSignalSpy finished(&model, &UpdaterViewModel::checkFinished);
    QSignalSpy dialogs(&model, &UpdaterViewModel::dialogRequested);
    QVERIFY(model.canCheckForUpdates());
    model.checkForUpdatesInBackground();
    QVERIFY(!model.canCheckForUpdates());
    QVERIFY(finished.wait(5000));
    QVERIFY(model.canCheckForUpdates());
    QVERIFY(model.updateAvailable());
    QCOMPARE(model.latestVersion(), QString("99.0.0"));
    QCOMPARE(model.downloadLink(), QUrl("https://corvelle.example/99.0.0"));

    server.routes["/feed"] = {FeedServer::Kind::body, feedWith({{"0.0.1", "1"}})};
    QSignalSpy changed(&model, &UpdaterViewModel::updateChanged);
    model.checkForUpdatesInBackground();
    QVERIFY(finished.wait(5000));
    QVERIFY(!model.updateAvailable());
    QCOMPARE(model.latestVersion(), QString());
    QCOMPARE(changed.size(), 1);
    QVERIFY(dialogs.isEmpty());  // quiet checks show nothing
}

void TestUpdaterViewModel::badFeedsFailWithAReasonAndClearTheUpdate_data()
{
    QTest::addColumn<FeedServer::Route>("route");
    QTest::addColumn<QString>("reason");
    using K = FeedServer::Kind;
    QTest::newRow("not XML") << FeedServer::Route{K::body, "this is { not: xml <"} << "the update feed is not valid XML";
    QTest::newRow("broken XML") << FeedServer::Route{K::body, "<rss version=\"2.0\"><channel><item>"}
                                << "the update feed is not valid XML";
    QTest::newRow("not a feed") << FeedServer::Route{K::body, "<html><body>hello</body></html>"}
                                << "the update feed is not an RSS feed";
    QTest::newRow("not found") << FeedServer::Route{K::body, "gone", 404} << "";
    QTest::newRow("100 MB announced") << FeedServer::Route{K::endless, {}, 200, true} << "the update feed is larger than 1 MB";
    QTest::newRow("100 MB unannounced") << FeedServer::Route{K::endless, {}, 200, false}
                                        << "the update feed is larger than 1 MB";
    QTest::newRow("endless redirects") << FeedServer::Route{K::redirectToSelf, {}, 200, true} << "";
    QTest::newRow("no answer") << FeedServer::Route{K::silent, {}, 200, true} << "the update server did not answer in time";
}

void TestUpdaterViewModel::badFeedsFailWithAReasonAndClearTheUpdate()
{
    QFETCH(FeedServer::Route, route);
    QFETCH(QString, reason);
    FeedServer server;
    server.routes["/feed"] = {FeedServer::Kind::body, feedWith({{"99.0.0", "990"}})};
    // A short time limit for the silent server; the others answer at once.
    UpdaterViewModel model(server.url("/feed"), 1000);
    QSignalSpy finished(&model, &UpdaterViewModel::checkFinished);
    model.checkForUpdatesInBackground();
    QVERIFY(finished.wait(5000));
    QVERIFY(model.updateAvailable());

    server.routes["/feed"] = route;
    CapturedStdout out;
    model.checkForUpdatesInBackground();
    QVERIFY(finished.wait(10000));
    QVERIFY(!model.updateAvailable());
    QCOMPARE(model.latestVersion(), QString());
    QVERIFY(model.canCheckForUpdates());
    const QString text = out.text();
    QVERIFY2(text.startsWith("Update check failed: " + reason), qPrintable(text));
    QCOMPARE(text.count('\n'), 1);
    // A feed past the limit is cut off, not read to its end.
    QVERIFY2(server.streamed < 16 * 1024 * 1024, qPrintable(QString::number(server.streamed)));
}

void TestUpdaterViewModel::theUsersCheckEndsInADialog()
{
    FeedServer server;
    server.routes["/feed"] = {FeedServer::Kind::body, feedWith({{"99.0.0", "990"}})};
    UpdaterViewModel model(server.url("/feed"));
    QSignalSpy dialogs(&model, &UpdaterViewModel::dialogRequested);
    model.checkForUpdates();
    QVERIFY(dialogs.wait(5000));
    QVERIFY(dialogs.last().at(1).toString().startsWith("Corvelle 99.0.0 is available; you have " + appVersion + "."));
    QVERIFY(dialogs.last().at(1).toString().endsWith("Notes of 99.0.0"));
    QCOMPARE(dialogs.last().at(2).toUrl(), QUrl("https://corvelle.example/99.0.0"));

    server.routes["/feed"] = {FeedServer::Kind::body, feedWith({{"0.0.1", "1"}})};
    model.checkForUpdates();
    QVERIFY(dialogs.wait(5000));
    QCOMPARE(dialogs.last().at(1).toString(), QString("Corvelle is up to date"));
    QCOMPARE(dialogs.last().at(2).toUrl(), QUrl());

    server.routes["/feed"] = {FeedServer::Kind::body, "nonsense"};
    CapturedStdout out;
    model.checkForUpdates();
    QVERIFY(dialogs.wait(5000));
    QVERIFY(dialogs.last().at(1).toString().startsWith("The update check failed: the update feed is not"));
    QCOMPARE(dialogs.size(), 3);
}

void TestUpdaterViewModel::whatTheFeedSaysIsShownAsPlainText_data()
{
    QTest::addColumn<QByteArray>("notes");
    QTest::addColumn<QByteArray>("link");
    QTest::addColumn<QString>("shownNotes");
    QTest::addColumn<QUrl>("download");
    const QByteArray web = "https://corvelle.example/99";
    const QUrl webUrl(QString::fromLatin1(web));
    QTest::newRow("tags") << QByteArray("<h2>What's new</h2><p>Faster <b>paste</b>.</p>\n<ul>\n  <li>One</li>\n"
                                        "  <li>Two</li>\n</ul>")
                          << web << "What's new\nFaster paste.\nOne\nTwo" << webUrl;
    QTest::newRow("entities") << QByteArray("Fish &amp; chips &lt;3 &euro;&#8364;&#x1F600; &bogus; & more&#0;")
                              << web << QString::fromUtf8("Fish & chips <3 &euro;€😀 &bogus; & more&#0;") << webUrl;
    QTest::newRow("a link") << QByteArray("Read <a href=\"file:///etc/passwd\">the notes</a>.") << web
                            << "Read the notes." << webUrl;
    QTest::newRow("an img") << QByteArray("<img src=\"/usr/share/pixmaps/huge.png\" width=\"9000\">Fixed<img src=x/>")
                            << web << "Fixed" << webUrl;
    QTest::newRow("script, style and comment")
        << QByteArray("<style>p{}</style><SCRIPT>alert(1)</script><!-- <b>hidden</b> -->Shown") << web << "Shown"
        << webUrl;
    QTest::newRow("markup in entities stays text") << QByteArray("&lt;b&gt;bold&lt;/b&gt;") << web << "<b>bold</b>"
                                                   << webUrl;
    QTest::newRow("bidirectional override") << QByteArray("evil\xE2\x80\xAEtxt.exe") << web << "eviltxt.exe" << webUrl;
    QTest::newRow("blank lines") << QByteArray("<p>One</p><p></p><br><br><p>Two</p>") << web << "One\n\nTwo"
                                 << webUrl;
    QTest::newRow("plain text lines kept") << QByteArray("Fixes:\r\n- a\r\n- b") << web << "Fixes:\n- a\n- b" << webUrl;
    QTest::newRow("a tag cut off") << QByteArray("Ends <a href=\"https://x") << web << "Ends" << webUrl;
    QTest::newRow("not a tag") << QByteArray("1 < 2 and 3 > 2") << web << "1 < 2 and 3 > 2" << webUrl;
    const QString words = QString("word ").repeated(1000);
    QTest::newRow("overlong") << words.toUtf8() << web
                              << words.left(UpdaterViewModel::maxNotesChars - 1) + QString::fromUtf8("…") << webUrl;
    QByteArray manyLines;
    QStringList firstLines;
    for (int line = 1; line <= 50; ++line) {
        manyLines += "line " + QByteArray::number(line) + "<br>";
        if (line <= 20)
            firstLines << QString("line %1").arg(line);
    }
    QTest::newRow("too many lines") << manyLines << web << firstLines.join('\n') + QString::fromUtf8("…") << webUrl;
    QTest::newRow("file: link for Download refused") << QByteArray("Notes") << QByteArray("file:///etc/passwd")
                                                      << "Notes" << QUrl();
    QTest::newRow("javascript: link refused") << QByteArray("Notes") << QByteArray("javascript:alert(1)") << "Notes"
                                               << QUrl();
    QTest::newRow("plain http link kept") << QByteArray("Notes") << QByteArray("http://corvelle.example/99")
                                          << "Notes" << QUrl("http://corvelle.example/99");
}

void TestUpdaterViewModel::whatTheFeedSaysIsShownAsPlainText()
{
    QFETCH(QByteArray, notes);
    QFETCH(QByteArray, link);
    QFETCH(QString, shownNotes);
    QFETCH(QUrl, download);
    FeedServer server;
    server.routes["/feed"] = {FeedServer::Kind::body, feedWithNotes(notes, link)};
    UpdaterViewModel model(server.url("/feed"));
    QSignalSpy dialogs(&model, &UpdaterViewModel::dialogRequested);
    model.checkForUpdates();
    QVERIFY(dialogs.wait(5000));
    QCOMPARE(dialogs.last().at(1).toString(),
             "Corvelle 99.0.0 is available; you have " + appVersion + ".\n\n" + shownNotes);
    QCOMPARE(dialogs.last().at(2).toUrl(), download);
    QCOMPARE(model.downloadLink(), download);
}

void TestUpdaterViewModel::aServersReasonIsShownAsPlainText_data()
{
    QTest::addColumn<FeedServer::Route>("route");
    QTest::addColumn<QString>("shownReason");  // what the dialog and the log line end with
    using K = FeedServer::Kind;
    QTest::newRow("a link") << FeedServer::Route{K::body, "gone", 404, true,
                                                 "<a href=\"file:///etc/passwd\">Not Found</a>"}
                            << "server replied: Not Found";
    QTest::newRow("an image") << FeedServer::Route{K::body, "gone", 404, true, "<img src=\"/tmp/big.png\">Gone &amp; away"}
                              << "server replied: Gone & away";
    // Past the cut, within what Qt takes: Qt 6.11 closes the connection on
    // a status line of 4000 bytes, before any reason reaches us.
    QTest::newRow("overlong") << FeedServer::Route{K::body, "gone", 404, true, QByteArray(1000, 'x')}
                              << QString(10, 'x') + QString::fromUtf8("…");
}

void TestUpdaterViewModel::aServersReasonIsShownAsPlainText()
{
    QFETCH(FeedServer::Route, route);
    QFETCH(QString, shownReason);
    FeedServer server;
    server.routes["/feed"] = route;
    UpdaterViewModel model(server.url("/feed"));
    QSignalSpy dialogs(&model, &UpdaterViewModel::dialogRequested);
    CapturedStdout out;
    model.checkForUpdates();
    QVERIFY(dialogs.wait(5000));
    const QString text = dialogs.last().at(1).toString();
    QVERIFY2(text.startsWith("The update check failed: ") && text.endsWith(shownReason), qPrintable(text));
    QVERIFY(text.size() <= QString("The update check failed: ").size() + UpdaterViewModel::maxReasonChars);
    QCOMPARE(dialogs.last().at(2).toUrl(), QUrl());
    const QString printed = out.text();
    QVERIFY2(printed.startsWith("Update check failed: ") && printed.endsWith(shownReason + "\n"), qPrintable(printed));
    QCOMPARE(printed.count('\n'), 1);
}

void TestUpdaterViewModel::theDialogShowsPlainTextOverThePanel_data()
{
    QTest::addColumn<QUrl>("link");
    QTest::addColumn<bool>("offersDownload");
    QTest::newRow("https") << QUrl("https://corvelle.example/99") << true;
    QTest::newRow("http") << QUrl("http://corvelle.example/99") << true;
    QTest::newRow("none") << QUrl() << false;
    QTest::newRow("file") << QUrl("file:///etc/passwd") << false;
    QTest::newRow("javascript") << QUrl("javascript:alert(1)") << false;
    QTest::newRow("web scheme without a host") << QUrl("https:///etc/passwd") << false;
}

void TestUpdaterViewModel::theDialogShowsPlainTextOverThePanel()
{
    QFETCH(QUrl, link);
    QFETCH(bool, offersDownload);
    QQmlEngine engine;
    SymbolIcons::addTo(engine);
    // The panel as the application makes it: a window that stays on top.
    QWindow panel;
    panel.setFlags(Qt::Tool | Qt::WindowStaysOnTopHint);
    panel.show();
    // Text that a view left to guess would take for rich text.
    const QString text = QStringLiteral("<a href=\"file:///etc/passwd\">Not Found</a> <img src=\"/tmp/big.png\">");
    QPointer<QQuickWindow> dialog = showMessageDialog(engine, "Check for Updates", text, link, &panel);
    QVERIFY(dialog);
    QCOMPARE(dialog->title(), "Check for Updates");
    const QList<QQuickItem*> labels = shownItems(dialog, "QQuickLabel");
    QCOMPARE(labels.size(), 1);
    QCOMPARE(labels.first()->property("text").toString(), text);
    QCOMPARE(labels.first()->property("textFormat").toInt(), int(Qt::PlainText));
    // What a screen reader, and the UI tests, read.
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(labels.first());
    QVERIFY(accessible);
    QCOMPARE(accessible->text(QAccessible::Name), text);
    QStringList buttons;
    for (QQuickItem* button : shownItems(dialog, "QQuickAbstractButton"))
        buttons << button->property("text").toString();
    buttons.sort();
    const QStringList expected = offersDownload ? QStringList{"Download", "OK"} : QStringList{"OK"};
    QCOMPARE(buttons, expected);
    QVERIFY(dialog->flags().testFlag(Qt::WindowStaysOnTopHint));
    QVERIFY(dialog->isVisible());
    QCOMPARE(dialog->transientParent(), &panel);
    dialog->close();
    QTRY_VERIFY(dialog.isNull());  // it deletes itself
}

void TestUpdaterViewModel::theDialogClosesByEachButtonAndKey_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("opensLink");
    QTest::newRow("Download") << "Download" << 0 << true;
    QTest::newRow("OK") << "OK" << 0 << false;
    QTest::newRow("Enter") << QString() << int(Qt::Key_Return) << false;
    QTest::newRow("Escape") << QString() << int(Qt::Key_Escape) << false;
}

void TestUpdaterViewModel::theDialogClosesByEachButtonAndKey()
{
    QFETCH(QString, button);
    QFETCH(int, key);
    QFETCH(bool, opensLink);
    BrowserStandIn browser;
    QQmlEngine engine;
    SymbolIcons::addTo(engine);
    const QUrl link("https://corvelle.example/99");
    QPointer<QQuickWindow> dialog = showMessageDialog(engine, "Check for Updates", "Corvelle 99 is out.", link, nullptr);
    QVERIFY(dialog);
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    if (key) {
        QTRY_VERIFY(dialog->isActive());
        QTest::keyClick(dialog, Qt::Key(key));
    } else {
        QQuickItem* pressed = shownButton(dialog, button);
        QVERIFY(pressed);
        QTest::mouseClick(dialog, Qt::LeftButton, {},
                          pressed->mapToScene(QPointF(pressed->width() / 2, pressed->height() / 2)).toPoint());
    }
    QTRY_VERIFY(dialog.isNull());
    QCOMPARE(browser.opened, opensLink ? QList<QUrl>{link} : QList<QUrl>{});
}

void TestUpdaterViewModel::theDialogFitsItsText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("width");
    QTest::addColumn<bool>("severalLines");
    QTest::newRow("short") << "Corvelle is up to date." << 360 << false;
    QTest::newRow("short lines") << "Corvelle 99.0.0 is available; you have 0.1.0.\n\nWhat's new\nFaster paste." << 360
                                 << true;
    QTest::newRow("long") << QString("The update check failed: the server said so. ").repeated(8) << 480 << true;
    QTest::newRow("one long word") << QString(300, 'x') << 480 << true;
}

// As wide as the text needs, between bounds; longer text wraps, and every
// line and the button stay inside.
void TestUpdaterViewModel::theDialogFitsItsText()
{
    QFETCH(QString, text);
    QFETCH(int, width);
    QFETCH(bool, severalLines);
    QQmlEngine engine;
    SymbolIcons::addTo(engine);
    QPointer<QQuickWindow> dialog = showMessageDialog(engine, "Check for Updates", text, {}, nullptr);
    QVERIFY(dialog);
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    QCOMPARE(dialog->width(), width);
    QQuickItem* label = shownItems(dialog, "QQuickLabel").value(0);
    QVERIFY(label);
    QCOMPARE(label->property("lineCount").toInt() > 1, severalLines);
    const QRectF inWindow(QPointF(0, 0), dialog->size());
    const QRectF labelArea = label->mapRectToScene(QRectF(0, 0, label->width(), label->height()));
    QVERIFY(inWindow.contains(labelArea));
    QVERIFY(label->property("contentWidth").toReal() <= label->width());
    QVERIFY(label->property("contentHeight").toReal() <= label->height());
    QQuickItem* ok = shownButton(dialog, "OK");
    QVERIFY(ok);
    QVERIFY(inWindow.contains(ok->mapRectToScene(QRectF(0, 0, ok->width(), ok->height()))));
    QVERIFY(ok->y() >= 0 && ok->mapToScene({0, 0}).y() >= labelArea.bottom());
    delete dialog;
}

void TestUpdaterViewModel::theFirstCheckRunsByItself()
{
    FeedServer server;
    server.routes["/feed"] = {FeedServer::Kind::body, feedWith({{"99.0.0", "990"}})};
    UpdaterViewModel model(server.url("/feed"));
    QSignalSpy finished(&model, &UpdaterViewModel::checkFinished);
    QVERIFY(finished.wait(UpdaterViewModel::firstCheckDelayMs + 3000));
    QCOMPARE(server.requests, 1);
    QVERIFY(model.updateAvailable());
}

void TestUpdaterViewModel::withoutAFeedChecksAreOff()
{
    UpdaterViewModel model{QUrl()};
    QVERIFY(!model.checksEnabled());
    QVERIFY(!model.canCheckForUpdates());
    QSignalSpy dialogs(&model, &UpdaterViewModel::dialogRequested);
    model.checkForUpdates();
    QCOMPARE(dialogs.size(), 1);
    QCOMPARE(dialogs.first().at(1).toString(),
             "Corvelle " + appVersion + ". Updates come with your system's packages.");
    QCOMPARE(model.appVersion(), appVersion);
    QCOMPARE(model.buildVersion(), buildVersion);
}

int main(int argc, char* argv[])
{
    QGuiApplication app(argc, argv);
    // The dialog's icon, from the theme the application falls back to; the offscreen
    // platform looks for themes in no system folder by itself.
    QIcon::setThemeSearchPaths(QIcon::themeSearchPaths() << QStringLiteral("/usr/share/icons"));
    SymbolIcons::installFallbackTheme();
    TestUpdaterViewModel test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_updater_view_model.moc"
