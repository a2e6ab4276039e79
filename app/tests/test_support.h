// SPDX-License-Identifier: MIT
#pragma once

// What the application's tests share: waiting without sleeping blindly,
// awaiting futures, and a real corvelle-daemon with a private home and port.

#include "services/daemon_link/daemon_connector.h"

#include <QGuiApplication>

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <unistd.h>
#include <algorithm>
#include <functional>
#include <optional>
#include <stdexcept>

namespace corvelle::testing {

// A file of the test's own that does not open leaves the test checking
// nothing it means to: stop the test program there, naming the file.
template <typename File, typename... Mode>
void openOrStop(File&& file, Mode... mode)
{
    if (!file.open(mode...))
        qFatal("cannot open %s: %s", qPrintable(file.fileName()), qPrintable(file.errorString()));
}

inline quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// Whether `pid` holds a socket listening on TCP `port`. A port found free
// may be taken by another test's program before ours binds it; a probe that
// connects would then talk to that program, not to ours.
inline bool listensOn(pid_t pid, quint16 port)
{
    QSet<QByteArray> listening;
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly))
        return false;
    table.readLine();  // the column names
    while (!table.atEnd()) {
        // sl local_address rem_address st ... inode, the state 0A is LISTEN
        const QList<QByteArray> columns = table.readLine().simplified().split(' ');
        if (columns.size() < 10 || columns[3] != "0A")
            continue;
        const QList<QByteArray> local = columns[1].split(':');
        if (local.size() == 2 && local[1].toUShort(nullptr, 16) == port)
            listening.insert("socket:[" + columns[9] + "]");
    }
    const QDir descriptors(QStringLiteral("/proc/%1/fd").arg(pid));
    for (const QString& name : descriptors.entryList(QDir::System | QDir::NoDotAndDotDot)) {
        char target[64] = {};
        const QByteArray path = descriptors.filePath(name).toLocal8Bit();
        if (::readlink(path.constData(), target, sizeof target - 1) > 0 && listening.contains(target))
            return true;
    }
    return false;
}

// Numbered copies of `line` (a pattern with %1) up to at least a MiB of
// UTF-8. The size is counted line by line: converting the whole text again
// for each of its lines took most of a test's time.
inline QString megabyteOfLines(const char* line)
{
    QString text;
    qsizetype utf8Size = 0;
    while (utf8Size < 1024 * 1024) {
        const QString numbered = QString::fromUtf8(line).arg(text.size());
        text += numbered;
        utf8Size += numbered.toUtf8().size();
    }
    return text;
}

inline bool waitFor(const std::function<bool()>& done, int ms = 15000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > ms)
            return false;
        QTest::qWait(5);
    }
    return true;
}

template <class T>
T await(QFuture<T> future)
{
    if (!waitFor([&] { return future.isFinished(); }))
        throw std::runtime_error("future did not finish");
    if constexpr (std::is_void_v<T>)
        future.waitForFinished();  // rethrows a failure
    else
        return future.result();
}

template <class T>
std::optional<DaemonError> failureOf(QFuture<T> future)
{
    try {
        await(future);
    } catch (const DaemonError& e) {
        return e;
    }
    return std::nullopt;
}

// The error a request must end with; a request that succeeds instead fails
// the test (Qt Test reports the exception) rather than reading a missing value.
template <class T>
DaemonError awaitError(QFuture<T> future)
{
    auto error = failureOf(std::move(future));
    if (!error)
        throw std::runtime_error("the request succeeded but was expected to fail");
    return *error;
}

// A real daemon in its own home folder; its PATH holds a stand-in copy tool
// that swallows the text, so pastes need no X server, unless the test asks
// for the real one on its display.
class Daemon {
public:
    enum class CopyTool { standIn, real };

    // Without a port, one found free; should another program take it first,
    // start() moves on to another.
    explicit Daemon(std::optional<quint16> port = std::nullopt, CopyTool copyTool = CopyTool::standIn)
        : port_(port.value_or(freePort())), portChosen_(!port)
    {
        QString path = "/usr/bin:/bin";
        if (copyTool == CopyTool::standIn) {
            const QString tools = home_.filePath("bin");
            QDir().mkpath(tools);
            QFile tool(tools + "/xclip");
            openOrStop(tool, QIODevice::WriteOnly);
            tool.write("#!/bin/sh\ncat > /dev/null\n");
            tool.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
            tool.close();
            path.prepend(tools + ":");
        }
        env_.insert("HOME", home_.path());
        env_.insert("PATH", path);
        env_.insert("CORVELLE_LOG", "warn");
        if (copyTool == CopyTool::real)
            env_.insert("DISPLAY", qEnvironmentVariable("DISPLAY"));
        process_.setProgram(qEnvironmentVariable("CORVELLE_DAEMON"));
    }
    ~Daemon() { kill(); }

    // Starts the daemon in a mount namespace of its own where an empty
    // file system covers `folder`: it sees no file the client puts there, as
    // a daemon confined away from the user's files would. Needs root.
    void hideFolder(const QString& folder)
    {
        process_.setArguments({"--mount", "--propagation", "private", "--", "/bin/sh", "-c",
                               R"(mount -t tmpfs none "$1" && exec "$2")", "sh", folder, process_.program()});
        process_.setProgram("/usr/bin/unshare");
    }

    void start()
    {
        for (int attempt = 0; attempt < 3; ++attempt) {
            env_.insert("CORVELLE_PORT", QString::number(port_));
            process_.setProcessEnvironment(env_);
            process_.start();
            QVERIFY2(process_.waitForStarted(), "daemon did not start");
            if (!portChosen_) {
                // The port the test chose, whoever holds it.
                QVERIFY2(waitFor([this] {
                    QTcpSocket probe;
                    probe.connectToHost(QHostAddress::LocalHost, port_);
                    return probe.waitForConnected(100);
                }), "daemon is not listening");
                return;
            }
            const auto pid = pid_t(process_.processId());
            if (waitFor([&] { return listensOn(pid, port_) || process_.state() == QProcess::NotRunning; })
                && process_.state() == QProcess::Running)
                return;
            // Another program took the port between our look and the bind.
            kill();
            port_ = freePort();
        }
        QFAIL("daemon is not listening");
    }
    void kill()
    {
        if (process_.state() == QProcess::NotRunning)
            return;
        // No SIGCONT first: a paused daemon woken for its last instant could
        // still answer a request that a test expects to die with it.
        process_.kill();
        process_.waitForFinished();
    }
    // Returns once every thread has stopped, not merely once the signal is sent.
    void pause()
    {
        const auto pid = pid_t(process_.processId());
        ::kill(pid, SIGSTOP);
        QVERIFY(waitFor([pid] {
            QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
            if (!stat.open(QIODevice::ReadOnly))
                return false;
            const QByteArray line = stat.readAll();
            const qsizetype close = line.lastIndexOf(')');
            return close > 0 && line.mid(close + 2, 1) == "T";
        }));
    }
    void resume() { ::kill(pid_t(process_.processId()), SIGCONT); }
    QUrl url() const { return QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(port_)); }
    quint16 port() const { return port_; }

private:
    QTemporaryDir home_;
    quint16 port_;
    bool portChosen_;
    QProcessEnvironment env_;
    QProcess process_;
};

inline void connectAndWait(DaemonConnector& c)
{
    c.connect();
    QVERIFY(waitFor([&] { return c.connectionState() == DaemonConnector::ConnectionState::connected; }));
}

// A small PNG of one colour, as another program would offer it.
inline QByteArray pngBytes(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Another user's program on `port`, played by foreign_listener.py as uid
// 65534: what our clients must not talk to. Reads what the program says, one
// line per event, without running the event loop, so a test can make the
// port change hands between two steps of the code under test.
class ForeignListener {
public:
    static constexpr uid_t owner = 65534;

    explicit ForeignListener(quint16 port, const QStringList& options = {})
    {
        QFile source(qEnvironmentVariable("CORVELLE_FOREIGN_LISTENER"));
        openOrStop(source, QIODevice::ReadOnly);
        // The source as an argument: the other user may not read our folders.
        process_.start("/usr/bin/setpriv", QStringList{"--reuid=65534", "--regid=65534", "--clear-groups",
                                                       "/usr/bin/python3", "-c", QString::fromUtf8(source.readAll()),
                                                       QString::number(port)} + options);
    }
    ~ForeignListener()
    {
        process_.kill();
        process_.waitForFinished();
    }

    // Waits for the program to say `line`.
    bool says(const QString& line, int timeoutMs = 10000)
    {
        QElapsedTimer clock;
        clock.start();
        while (!heard().contains(line)) {
            if (clock.elapsed() > timeoutMs || !process_.waitForReadyRead(int(timeoutMs - clock.elapsed())))
                return heard().contains(line);
        }
        return true;
    }
    // Everything it said so far.
    QStringList heard()
    {
        said_ += QString::fromUtf8(process_.readAllStandardOutput());
        return said_.split('\n', Qt::SkipEmptyParts);
    }
    // With --wait: start listening now.
    void listen() { process_.write("\n"); }

private:
    QProcess process_;
    QString said_;
};

// A small picture in `format` (png, jpg, tiff, webp, heic ...), made by
// ImageMagick as other programs write it; empty when the tool cannot.
inline QByteArray imageIn(const QString& format, int width = 12, int height = 8)
{
    QProcess convert;
    convert.start("convert", {"-size", QStringLiteral("%1x%2").arg(width).arg(height), "xc:teal", format + ":-"});
    if (!convert.waitForFinished(30000) || convert.exitCode() != 0)
        return {};
    return convert.readAllStandardOutput();
}

// Everything the code under test prints on standard output while this
// lives; the application reports failures only as printed lines.
class CapturedStdout {
public:
    CapturedStdout()
    {
        std::fflush(stdout);
        openOrStop(file_);
        saved_ = ::dup(STDOUT_FILENO);
        ::dup2(file_.handle(), STDOUT_FILENO);
    }
    ~CapturedStdout() { restore(); }

    QString text()
    {
        std::fflush(stdout);
        QFile read(file_.fileName());
        openOrStop(read, QIODevice::ReadOnly);
        return QString::fromUtf8(read.readAll());
    }

private:
    void restore()
    {
        if (saved_ < 0)
            return;
        std::fflush(stdout);
        ::dup2(saved_, STDOUT_FILENO);
        ::close(saved_);
        saved_ = -1;
    }
    QTemporaryFile file_;
    int saved_ = -1;
};

// The longest time the main thread went without running its event loop
// while this lived: a frozen panel shows here as a long gap.
class EventLoopGaps {
public:
    EventLoopGaps()
    {
        clock_.start();
        timer_.setInterval(20);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            longest_ = std::max(longest_, clock_.elapsed() - last_);
            last_ = clock_.elapsed();
        });
        timer_.start();
    }
    qint64 longestMs() const { return std::max(longest_, clock_.elapsed() - last_); }

private:
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ = 0;
    qint64 longest_ = 0;
};

// A clipboard owner that lists image types and text and never delivers
// them (`mode` "silent"), or starts to and stalls ("stalled"); gone with
// this object.
class SilentClipboardOwner {
public:
    explicit SilentClipboardOwner(const QString& mode)
    {
        process_.start(qEnvironmentVariable("CORVELLE_SILENT_OWNER"), {mode});
        QVERIFY(process_.waitForStarted());
        QVERIFY(waitFor([this] { return process_.canReadLine() || process_.state() == QProcess::NotRunning; }, 10000));
        QCOMPARE(process_.readLine(), QByteArray("ready\n"));
    }
    ~SilentClipboardOwner()
    {
        process_.kill();
        process_.waitForFinished();
    }

private:
    QProcess process_;
};

// The targets the clipboard's owner lists, read by another program; this
// process may be the owner, so wait with its event loop running.
inline QStringList clipboardTargets()
{
    QProcess xclip;
    xclip.start("xclip", {"-selection", "clipboard", "-o", "-t", "TARGETS"});
    if (!waitFor([&] { return xclip.state() == QProcess::NotRunning; }, 5000))
        return {"(xclip did not finish)"};
    return QString::fromLatin1(xclip.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
}

// Runs a test object in a QCoreApplication whose settings live in a
// temporary folder of this run only.
template <class Test>
int runWithPrivateSettings(int argc, char* argv[], const char* applicationName = "CorvelleTest")
{
    QTemporaryDir settings;
    qputenv("XDG_CONFIG_HOME", settings.path().toUtf8());
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName("CorvelleTest");
    QCoreApplication::setApplicationName(applicationName);
    Test test;
    return QTest::qExec(&test, argc, argv);
}

// Runs a test object in a QGuiApplication on a private Xvfb, started before the
// application connects to it: the clipboard needs a real X server.
template <class Test>
int runWithPrivateXServer(int argc, char* argv[])
{
    QProcess xvfb;
    QTemporaryFile displayFile;
    openOrStop(displayFile);
    xvfb.setStandardOutputFile(displayFile.fileName());
    xvfb.setStandardErrorFile(QProcess::nullDevice());
    xvfb.start("Xvfb", {"-displayfd", "1", "-screen", "0", "640x480x24", "-nolisten", "tcp"});
    if (!xvfb.waitForStarted() || !waitFor([&] { return displayFile.size() > 0; }, 10000)) {
        std::fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    qputenv("DISPLAY", ":" + displayFile.readAll().trimmed());
    qputenv("QT_QPA_PLATFORM", "xcb");

    int status = 0;
    {
        QGuiApplication app(argc, argv);
        Test test;
        status = QTest::qExec(&test, argc, argv);
    }
    xvfb.terminate();
    xvfb.waitForFinished();
    return status;
}

}  // namespace corvelle::testing
