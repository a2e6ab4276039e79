// SPDX-License-Identifier: MIT
#include "services/daemon_link/daemon_launcher.h"

#include "services/platform/platform_backends.h"

#include "services/application/console.h"
#include "services/application/data_paths.h"
#include "services/daemon_link/daemon_connector.h"

#include "corvelle/peer_credentials.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <algorithm>
#include <chrono>

#include <fcntl.h>
#include <unistd.h>

namespace corvelle {

namespace {

// The check tool scans /proc; anything slower than this is stuck.
constexpr int processCheckTimeoutMs = 3000;

// A daemon that cannot bind its port or open its store exits within
// milliseconds; one still running and not yet listening after this is slow,
// not failed.
constexpr std::chrono::milliseconds startConfirmLimit{1000};
constexpr std::chrono::milliseconds startConfirmStep{10};

// What the daemon last wrote to its log after `offset`, read in one bounded piece.
constexpr qint64 logTailLimit = 64 * 1024;

// A developer's working copy: the sanitizer (debug) build, then the normal one.
const char* const developerBuildFolders[] = {
    "corvelle/build-sanitize/bin",
    "corvelle/build/bin",
};

// Variables the daemon needs from the session: the display for the copy
// tools, the home and data folders for its database, and the port.
const char* const inheritedVariables[] = {
    "DISPLAY", "XAUTHORITY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR", "HOME", "XDG_DATA_HOME", "CORVELLE_PORT",
};

bool isExecutableFile(const QString& path)
{
    const QFileInfo info(path);
    return info.isFile() && info.isExecutable();
}

// True when the process's program file, or the name it was started by, is
// exactly `name`: a script keeps its own name only in the latter.
bool runsProgramNamed(const QByteArray& pid, const QString& name)
{
    QString program = QFileInfo(QStringLiteral("/proc/%1/exe").arg(QString::fromLatin1(pid))).symLinkTarget();
    program.remove(QStringLiteral(" (deleted)"));  // rebuilt while it runs
    if (QFileInfo(program).fileName() == name)
        return true;
    QFile commandLine(QStringLiteral("/proc/%1/cmdline").arg(QString::fromLatin1(pid)));
    if (!commandLine.open(QIODevice::ReadOnly))
        return false;
    const QByteArray firstArgument = commandLine.read(4096).split('\0').value(0);
    return QFileInfo(QString::fromLocal8Bit(firstArgument)).fileName() == name;
}

// A daemon listens on the port its environment named when it started; one
// started for another port, side by side with ours, is not the one we need.
// A process whose environment cannot be read is taken at its name.
bool mayServePort(const QByteArray& pid, quint16 port)
{
    QFile environment(QStringLiteral("/proc/%1/environ").arg(QString::fromLatin1(pid)));
    if (!environment.open(QIODevice::ReadOnly))
        return true;
    const QByteArray prefix("CORVELLE_PORT=");
    for (const QByteArray& variable : environment.read(1 << 20).split('\0'))
        if (variable.startsWith(prefix))
            return port_setting(variable.mid(prefix.size()).constData()) == port;
    return port == default_port;
}

// A detached child is reaped by whoever adopted it, maybe never: a zombie
// has exited as surely as a vanished process.
bool hasExited(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray line = stat.read(4096);
    const qsizetype nameEnd = line.lastIndexOf(')');  // the name may hold blanks and parentheses
    return nameEnd < 0 || line.mid(nameEnd + 2, 1) == "Z";
}

bool weListenOn(quint16 port)
{
    const std::vector<uid_t> owners = loopback_listener_uids(port);
    return std::find(owners.begin(), owners.end(), geteuid()) != owners.end();
}

// The daemon's own account of why it stopped: its last error line written
// to the log since `offset`, without the line's time and level header.
QString exitReason(const std::optional<QString>& log, qint64 offset)
{
    const QString fallback = QStringLiteral("it exited right after it started");
    if (!log)
        return fallback;
    QFile file(*log);
    if (!file.open(QIODevice::ReadOnly) || !file.seek(offset))
        return fallback;
    const QList<QByteArray> lines = file.read(logTailLimit).split('\n');
    // "[<time> ERROR corvelle_daemon] <message>"
    const QByteArray errorHeaderEnd(" ERROR corvelle_daemon] ");
    for (auto line = lines.crbegin(); line != lines.crend(); ++line) {
        const qsizetype at = line->indexOf(errorHeaderEnd);
        if (at >= 0)
            return QString::fromUtf8(line->mid(at + errorHeaderEnd.size())).trimmed();
    }
    return fallback;
}

QString quotedList(const QStringList& paths)
{
    QStringList quoted;
    for (const QString& path : paths)
        quoted << QLatin1Char('"') + path + QLatin1Char('"');
    return QLatin1Char('[') + quoted.join(QStringLiteral(", ")) + QLatin1Char(']');
}

}  // namespace

DaemonLifecycleManager::Places DaemonLifecycleManager::defaultPlaces()
{
    Places places;
    places.applicationFolder = QCoreApplication::applicationDirPath();
    places.homeFolder = DataPaths::homeFolder();
    places.dataFolder = DataPaths::dataFolder();
    places.port = quint16(DaemonConnector::defaultServerUrl().port());
    places.clipboardThroughX11 = PlatformBackends::current().clipboardThroughX11();
    return places;
}

DaemonLifecycleManager::DaemonLifecycleManager(Places places) : places_(std::move(places)) {}

bool DaemonLifecycleManager::isDaemonRunning() const
{
    QProcess check;
    check.setStandardErrorFile(QProcess::nullDevice());
    // Another user's daemon is no daemon of ours.
    check.start(places_.processCheckTool, {QStringLiteral("-u"), QString::number(getuid()), QStringLiteral("-x"),
                                           QString::fromLatin1(daemonName)});
    if (!check.waitForStarted(processCheckTimeoutMs))
        return false;
    if (!check.waitForFinished(processCheckTimeoutMs)) {
        check.kill();
        check.waitForFinished(processCheckTimeoutMs);
        return false;
    }
    if (check.exitStatus() != QProcess::NormalExit || check.exitCode() != 0)
        return false;
    // The kernel keeps only 15 characters of a process name, so the check
    // tool also matches "corvelle-daemon-old": look at what each one runs.
    const QList<QByteArray> pids = check.readAllStandardOutput().split('\n');
    return std::any_of(pids.begin(), pids.end(), [this](const QByteArray& line) {
        const QByteArray pid = line.trimmed();
        return !pid.isEmpty() && runsProgramNamed(pid, QString::fromLatin1(daemonName)) &&
               mayServePort(pid, places_.port);
    });
}

QStringList DaemonLifecycleManager::candidatePaths() const
{
    const QString name = QString::fromLatin1(daemonName);
    QStringList paths;
    if (!places_.applicationFolder.isEmpty()) {
        const QDir here(places_.applicationFolder);
        for (const QString& path : {here.filePath(name),
                                    QDir::cleanPath(here.filePath(QStringLiteral("../libexec/corvelle/") + name))})
            if (isExecutableFile(path))
                paths << path;
    }
    for (const char* folder : developerBuildFolders)
        paths << QDir(places_.homeFolder).filePath(QString::fromLatin1(folder) + QLatin1Char('/') + name);
    if (places_.dataFolder)
        paths << *places_.dataFolder + QStringLiteral("/Corvelle/") + name;
    return paths;
}

QProcessEnvironment DaemonLifecycleManager::launchEnvironment(const QProcessEnvironment& from,
                                                              bool clipboardThroughX11)
{
    QProcessEnvironment env;
    env.insert(QStringLiteral("CORVELLE_LOG"), QStringLiteral("info"));
    for (const char* variable : inheritedVariables) {
        const QString key = QString::fromLatin1(variable);
        // The copy tool prefers wl-copy wherever it sees a Wayland display.
        if (clipboardThroughX11 && key == QLatin1String("WAYLAND_DISPLAY"))
            continue;
        if (from.contains(key))
            env.insert(key, from.value(key));
    }
    return env;
}

std::optional<QString> DaemonLifecycleManager::logFilePath() const
{
    if (!places_.dataFolder)
        return std::nullopt;
    return *places_.dataFolder + QStringLiteral("/Corvelle/logs/daemon.log");
}

bool DaemonLifecycleManager::prepareLogFile(const QString& path) const
{
    if (!DataPaths::makePrivateFolderAndParent(QFileInfo(path).absolutePath()))
        return false;
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

void DaemonLifecycleManager::startDaemon()
{
    if (isDaemonRunning())
        return;

    const QStringList candidates = candidatePaths();
    QString executable;
    for (const QString& path : candidates) {
        if (isExecutableFile(path)) {
            executable = path;
            break;
        }
    }
    if (executable.isEmpty()) {
        printLine(QStringLiteral("Daemon executable not found. Searched: ") + quotedList(candidates));
        return;
    }

    QProcess daemon;
    daemon.setProgram(executable);
    daemon.setProcessEnvironment(launchEnvironment(QProcessEnvironment::systemEnvironment(), places_.clipboardThroughX11));
    // Never read from our terminal; the daemon has no input.
    daemon.setStandardInputFile(QProcess::nullDevice());
    std::optional<QString> log = logFilePath();
    if (log && prepareLogFile(*log)) {
        daemon.setStandardOutputFile(*log, QIODevice::Append);
        daemon.setStandardErrorFile(*log, QIODevice::Append);
    } else {
        log.reset();
    }
    const qint64 logOffset = log ? QFileInfo(*log).size() : 0;
    qint64 pid = 0;
    if (!daemon.startDetached(&pid)) {
        printLine(QStringLiteral("Failed to start daemon: ") + daemon.errorString());
        return;
    }
    if (!confirmStarted(pid)) {
        printLine(QStringLiteral("Failed to start daemon: ") + exitReason(log, logOffset));
        return;
    }
    daemonProcess_ = pid;
    printLine(QStringLiteral("Daemon started at ") + executable);
}

// Waits until the daemon listens on our port or the time is up; false when it
// exits first (its port taken, its store unreadable).
bool DaemonLifecycleManager::confirmStarted(qint64 pid) const
{
    const auto deadline = std::chrono::steady_clock::now() + startConfirmLimit;
    for (;;) {
        if (hasExited(pid))
            return false;
        if (weListenOn(places_.port) || std::chrono::steady_clock::now() >= deadline)
            return !hasExited(pid);
        QThread::msleep(static_cast<unsigned long>(startConfirmStep.count()));
    }
}

}  // namespace corvelle
