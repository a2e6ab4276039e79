// SPDX-License-Identifier: MIT
#include "services/platform/shared/bounded_tool.h"

#include <QFile>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

extern char** environ;

namespace corvelle {

namespace {

using Clock = BoundedTool::Clock;

constexpr qsizetype chunk = 64 * 1024;

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept
    {
        std::swap(fd_, other.fd_);
        return *this;
    }
    ~Fd() { reset(); }
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    void reset()
    {
        if (fd_ >= 0)
            ::close(std::exchange(fd_, -1));
    }

private:
    int fd_ = -1;
};

struct Pipe {
    Fd read;
    Fd write;
    bool open()
    {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return false;
        read = Fd(fds[0]);
        write = Fd(fds[1]);
        return true;
    }
};

// Everything the child needs, made before the fork: between fork and exec a
// copy of a process with other threads may only make system calls.
struct ChildSetup {
    const char* program = nullptr;
    char* const* argv = nullptr;
    char* const* envp = nullptr;
    int input = -1;
    int output = -1;
    int errors = -1;
    int execStatus = -1;
    pid_t parent = 0;
    int descriptorLimit = 1024;
};

void closeRange(unsigned first, unsigned last, int descriptorLimit)
{
    if (first > last)
        return;
    if (::close_range(first, last, 0) == 0)
        return;
    // Kernels before 5.9.
    for (unsigned fd = first; fd <= last && fd < unsigned(descriptorLimit); ++fd)
        ::close(int(fd));
}

[[noreturn]] void becomeChild(const ChildSetup& setup)
{
    // Ends with the thread that waits for it, however the application ends.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != setup.parent)
        ::_exit(127);
    ::setpgid(0, 0);
    struct sigaction standard{};
    standard.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sig != SIGKILL && sig != SIGSTOP)
            ::sigaction(sig, &standard, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);

    if (::dup2(setup.input, STDIN_FILENO) < 0 || ::dup2(setup.output, STDOUT_FILENO) < 0 ||
        ::dup2(setup.errors, STDERR_FILENO) < 0)
        ::_exit(127);
    const auto status = unsigned(setup.execStatus);
    closeRange(3, status - 1, setup.descriptorLimit);
    closeRange(status + 1, ~0U, setup.descriptorLimit);

    ::execve(setup.program, setup.argv, setup.envp);
    const int err = errno;
    [[maybe_unused]] auto written = ::write(setup.execStatus, &err, sizeof err);
    ::_exit(127);
}

int millisecondsUntil(Clock::time_point deadline)
{
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return int(std::clamp<long long>(left, 0, 60 * 60 * 1000));
}

// Reads what is there now; false at the end of input or an error.
bool readSome(int fd, QByteArray& into, qsizetype keep, qsizetype& received)
{
    char buffer[chunk];
    while (true) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            received += n;
            const qsizetype room = std::max<qsizetype>(0, keep - into.size());
            into.append(buffer, std::min<qsizetype>(n, room));
            if (received > keep)
                return true;  // the caller decides what more means
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        return n < 0 && errno == EAGAIN;
    }
}

}  // namespace

QString BoundedTool::find(const QString& name)
{
    if (name.contains(QLatin1Char('/'))) {
        const QByteArray path = QFile::encodeName(name);
        return ::access(path.constData(), X_OK) == 0 ? name : QString();
    }
    const QByteArray path = qEnvironmentVariableIsSet("PATH") ? qgetenv("PATH") : QByteArray("/usr/local/bin:/usr/bin:/bin");
    for (const QByteArray& dir : path.split(':')) {
        // A relative folder would depend on where the application was started.
        if (!dir.startsWith('/'))
            continue;
        const QByteArray candidate = dir + '/' + QFile::encodeName(name);
        struct stat info{};
        if (::stat(candidate.constData(), &info) == 0 && S_ISREG(info.st_mode) &&
            ::access(candidate.constData(), X_OK) == 0)
            return QFile::decodeName(candidate);
    }
    return {};
}

BoundedTool::Result BoundedTool::run() const
{
    Result result;
    const QString path = find(program);
    if (path.isEmpty()) {
        result.problem = QStringLiteral("%1 is not installed").arg(program);
        return result;
    }

    std::vector<QByteArray> argvBytes{QFile::encodeName(path)};
    for (const QString& argument : arguments)
        argvBytes.push_back(argument.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& argument : argvBytes)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<QByteArray> envBytes;
    for (char** e = environ; e && *e; ++e)
        envBytes.emplace_back(*e);
    std::vector<char*> envp;
    for (QByteArray& entry : envBytes)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    Fd null(::open("/dev/null", O_RDWR | O_CLOEXEC));
    Pipe inPipe, outPipe, errPipe, execStatus;
    if (!null.valid() || !inPipe.open() || (maxOutput && !outPipe.open()) || (maxErrors > 0 && !errPipe.open()) ||
        !execStatus.open()) {
        result.problem = QString::fromLocal8Bit(std::strerror(errno));
        return result;
    }

    ChildSetup setup;
    setup.program = argv.front();
    setup.argv = argv.data();
    setup.envp = envp.data();
    setup.input = inPipe.read.get();
    setup.output = maxOutput ? outPipe.write.get() : null.get();
    setup.errors = maxErrors > 0 ? errPipe.write.get() : null.get();
    setup.execStatus = execStatus.write.get();
    setup.parent = ::getpid();
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0)
        setup.descriptorLimit = int(std::min<rlim_t>(limit.rlim_cur, 65536));

    const pid_t pid = ::fork();
    if (pid == 0)
        becomeChild(setup);
    if (pid < 0) {
        result.problem = QString::fromLocal8Bit(std::strerror(errno));
        return result;
    }
    inPipe.read.reset();
    outPipe.write.reset();
    errPipe.write.reset();
    execStatus.write.reset();
    null.reset();

    int execError = 0;
    ssize_t n = 0;
    while ((n = ::read(execStatus.read.get(), &execError, sizeof execError)) < 0 && errno == EINTR) {
    }
    if (n != 0) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        result.problem = QStringLiteral("%1 could not be started: %2")
                             .arg(program, QString::fromLocal8Bit(std::strerror(n == sizeof execError ? execError : EIO)));
        return result;
    }
    result.started = true;

    // A tool that stops reading its input must not end us: SIGPIPE is held
    // on this thread while we write, and any that came is taken back after.
    sigset_t pipeSignal, previousMask;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipeSignal, &previousMask);
    struct RestoreMask {
        sigset_t pipeSignal, previous;
        ~RestoreMask()
        {
            const timespec now{0, 0};
            while (::sigtimedwait(&pipeSignal, nullptr, &now) == SIGPIPE) {
            }
            ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        }
    } restoreMask{pipeSignal, previousMask};

    // Readable when the tool has exited, so that a process it left behind
    // holding the pipes does not keep us reading.
    Fd exited(int(::syscall(SYS_pidfd_open, pid, 0)));
    for (const Fd* fd : {&inPipe.write, &outPipe.read, &errPipe.read}) {
        if (fd->valid())
            ::fcntl(fd->get(), F_SETFL, O_NONBLOCK);
    }

    qsizetype inputWritten = 0;
    qsizetype outputReceived = 0;
    qsizetype errorsReceived = 0;
    const qsizetype outputBound = maxOutput.value_or(0);
    std::optional<int> reaped;  // the wait status, when reaped while running
    bool killed = false;
    const auto killGroup = [&] {
        ::kill(-pid, SIGKILL);
        killed = true;
    };
    const auto readOutput = [&] {
        if (!readSome(outPipe.read.get(), result.output, outputBound, outputReceived))
            outPipe.read.reset();
        if (outputReceived > outputBound) {
            result.cut = true;
            killGroup();
        }
    };
    const auto readErrors = [&] {
        if (!readSome(errPipe.read.get(), result.errors, maxErrors, errorsReceived))
            errPipe.read.reset();
    };

    while (!killed) {
        if (inPipe.write.valid() && inputWritten == input.size())
            inPipe.write.reset();
        pollfd fds[4];
        nfds_t count = 0;
        const auto watch = [&](const Fd& fd, short events) {
            if (fd.valid())
                fds[count++] = pollfd{fd.get(), events, 0};
        };
        watch(inPipe.write, POLLOUT);
        watch(outPipe.read, POLLIN);
        watch(errPipe.read, POLLIN);
        watch(exited, POLLIN);
        // Without a pidfd (kernels before 5.3) the exit is looked for often.
        const int wait = exited.valid() ? millisecondsUntil(deadline) : std::min(millisecondsUntil(deadline), 10);
        const int ready = ::poll(fds, count, wait);
        if (ready < 0 && errno != EINTR)
            break;

        bool done = false;
        if (exited.valid()) {
            pollfd check{exited.get(), POLLIN, 0};
            done = ::poll(&check, 1, 0) > 0;
        } else {
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                reaped = status;
                done = true;
            }
        }
        if (inPipe.write.valid()) {
            const ssize_t written = ::write(inPipe.write.get(), input.constData() + inputWritten,
                                            size_t(input.size() - inputWritten));
            if (written > 0)
                inputWritten += written;
            else if (written < 0 && errno != EAGAIN && errno != EINTR)
                inPipe.write.reset();  // the tool stopped reading (EPIPE): it decides what that means
        }
        if (outPipe.read.valid())
            readOutput();
        if (!killed && errPipe.read.valid())
            readErrors();
        if (done || killed)
            break;
        if (Clock::now() >= deadline) {
            result.timedOut = true;
            killGroup();
        }
    }
    if (!reaped) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        reaped = status;
    }
    if (WIFEXITED(*reaped) && !killed)
        result.exitStatus = WEXITSTATUS(*reaped);
    else if (WIFSIGNALED(*reaped))
        result.signal = WTERMSIG(*reaped);
    return result;
}

}  // namespace corvelle
