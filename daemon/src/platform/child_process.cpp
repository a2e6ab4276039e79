// SPDX-License-Identifier: MIT
#include "platform/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

extern char** environ;

namespace corvelle {

namespace {

using Clock = std::chrono::steady_clock;

Error os_error(int err) { return Error{std::strerror(err)}; }

// Children being run, so shutdown can end them.
struct ChildRegistry {
    std::mutex mutex;
    std::set<pid_t> running;
    bool stopped = false;
};

ChildRegistry& registry()
{
    static ChildRegistry r;
    return r;
}

void forget_child(pid_t pid)
{
    std::lock_guard lock(registry().mutex);
    registry().running.erase(pid);
}

class Pipe {
public:
    int read_end = -1;
    int write_end = -1;
    ~Pipe() { close_read(); close_write(); }
    void close_read() { if (read_end >= 0) ::close(std::exchange(read_end, -1)); }
    void close_write() { if (write_end >= 0) ::close(std::exchange(write_end, -1)); }
};

std::vector<std::string> child_environment(const std::vector<std::string>& extra)
{
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string_view entry = *e;
        const std::string_view name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const auto& x : extra)
            replaced = replaced || x.substr(0, x.find('=')) == name;
        if (!replaced)
            env.emplace_back(entry);
    }
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

std::vector<char*> pointers(std::vector<std::string>& strings)
{
    std::vector<char*> out;
    for (auto& s : strings)
        out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// Reaps the child, polling so the wait can give up at the deadline.
std::optional<int> wait_until(pid_t pid, Clock::time_point deadline)
{
    auto pause = std::chrono::microseconds(200);
    for (;;) {
        int status = 0;
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (r < 0 && errno != EINTR)
            return -1;
        if (Clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::microseconds(10000));
    }
}

void kill_and_reap(pid_t pid)
{
    ::kill(-pid, SIGKILL);  // the whole group: a script's own children too
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

// Writes all of `input` unless the child stops reading; gives up at the deadline.
std::optional<Error> write_all(int fd, std::string_view input, Clock::time_point deadline, bool& timed_out)
{
    while (!input.empty()) {
        const ssize_t n = ::write(fd, input.data(), input.size());
        if (n > 0) {
            input.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN)
            return os_error(errno);
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            timed_out = true;
            return Error{};
        }
        pollfd p{fd, POLLOUT, 0};
        ::poll(&p, 1, static_cast<int>(left.count()));
    }
    return std::nullopt;
}

// Everything the child needs, made before the fork: between fork and exec a
// copy of a process with other threads may only make system calls.
struct ChildSetup {
    const char* program = nullptr;
    char* const* argv = nullptr;
    char* const* envp = nullptr;
    int input = -1;
    int exec_status = -1;  // close-on-exec: receives errno when exec fails
    pid_t parent = 0;
    std::optional<std::uint64_t> address_space_limit;
};

void close_from(unsigned first, unsigned last)
{
    if (first <= last)
        ::close_range(first, last, 0);
}

[[noreturn]] void become_child(const ChildSetup& setup)
{
    // Dies with the daemon, even one killed by SIGKILL or the OOM killer. The
    // daemon may have gone before the line took effect: then nobody would
    // send the signal.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != setup.parent)
        ::_exit(127);
    ::setpgid(0, 0);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);  // we ignore it; the tool must not inherit that

    // A tool may leave a process behind (xclip keeps serving the selection):
    // it must not hold our output, sockets or database open.
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null < 0 || ::dup2(setup.input, STDIN_FILENO) < 0 || ::dup2(null, STDOUT_FILENO) < 0 ||
        ::dup2(null, STDERR_FILENO) < 0)
        ::_exit(127);
    const auto status_fd = static_cast<unsigned>(setup.exec_status);
    close_from(3, status_fd - 1);
    close_from(status_fd + 1, ~0U);

    if (setup.address_space_limit) {
        const rlimit limit{*setup.address_space_limit, *setup.address_space_limit};
        if (::setrlimit(RLIMIT_AS, &limit) != 0)
            ::_exit(127);
    }
    ::execve(setup.program, setup.argv, setup.envp);
    const int err = errno;
    [[maybe_unused]] auto written = ::write(setup.exec_status, &err, sizeof err);
    ::_exit(127);
}

// Forks every child on one thread that is never ended. The kernel sends a
// child's parent-death signal when the *thread* that forked it ends, and
// callers run on pool threads that stop before the process does.
class Launcher {
public:
    static Launcher& instance()
    {
        static Launcher* launcher = new Launcher;  // never destroyed: its thread runs until the process ends
        return *launcher;
    }

    Result<pid_t> run(std::function<Result<pid_t>()> fork_child)
    {
        std::packaged_task<Result<pid_t>()> task(std::move(fork_child));
        auto result = task.get_future();
        {
            std::lock_guard lock(mutex_);
            tasks_.push_back(std::move(task));
        }
        wake_.notify_one();
        return result.get();
    }

private:
    Launcher() { std::thread([this] { serve(); }).detach(); }

    void serve()
    {
        for (;;) {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return !tasks_.empty(); });
            auto task = std::move(tasks_.front());
            tasks_.pop_front();
            lock.unlock();
            task();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::packaged_task<Result<pid_t>()>> tasks_;
};

// Forks and execs the child, registered so shutdown can end it. Returns once
// the exec has happened (or failed, with its error).
Result<pid_t> start_child(ChildSetup setup)
{
    Pipe exec_status;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return os_error(errno);
    exec_status.read_end = fds[0];
    exec_status.write_end = fds[1];
    setup.exec_status = exec_status.write_end;

    auto forked = Launcher::instance().run([&setup]() -> Result<pid_t> {
        std::lock_guard lock(registry().mutex);
        if (registry().stopped)
            return os_error(ECANCELED);
        const pid_t pid = ::fork();
        if (pid == 0)
            become_child(setup);
        if (pid < 0)
            return os_error(errno);
        registry().running.insert(pid);
        return pid;
    });
    if (!forked)
        return forked;
    exec_status.close_write();
    int err = 0;
    ssize_t n = 0;
    while ((n = ::read(exec_status.read_end, &err, sizeof err)) < 0 && errno == EINTR) {
    }
    if (n == 0)
        return forked;
    int status = 0;
    while (waitpid(forked.value(), &status, 0) < 0 && errno == EINTR) {
    }
    forget_child(forked.value());
    return os_error(n == sizeof err ? err : EIO);
}

}  // namespace

void stop_all_children()
{
    std::lock_guard lock(registry().mutex);
    registry().stopped = true;
    for (pid_t pid : registry().running)
        ::kill(-pid, SIGKILL);
}

std::optional<std::string> find_program(std::string_view name)
{
    const char* path = std::getenv("PATH");
    std::string_view dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
    while (true) {
        const std::size_t colon = dirs.find(':');
        std::string dir(dirs.substr(0, colon));
        if (dir.empty())
            dir = ".";
        const std::string candidate = dir + "/" + std::string(name);
        struct stat info{};
        if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        if (colon == std::string_view::npos)
            return std::nullopt;
        dirs.remove_prefix(colon + 1);
    }
}

Result<int> run_child(const ChildCommand& command, std::string_view timeout_message)
{
    Pipe input;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return os_error(errno);
    input.read_end = fds[0];
    input.write_end = fds[1];

    std::vector<std::string> argv_strings{command.program};
    argv_strings.insert(argv_strings.end(), command.args.begin(), command.args.end());
    std::vector<std::string> env_strings = child_environment(command.extra_env);
    auto argv = pointers(argv_strings);
    auto envp = pointers(env_strings);

    ChildSetup setup;
    setup.program = command.program.c_str();
    setup.argv = argv.data();
    setup.envp = envp.data();
    setup.input = input.read_end;
    setup.parent = ::getpid();
    setup.address_space_limit = command.address_space_limit;
    auto started = start_child(setup);
    if (!started)
        return started.error();
    const pid_t pid = started.value();
    struct Forget {
        pid_t pid;
        ~Forget() { forget_child(pid); }
    } forget{pid};

    const auto deadline = Clock::now() + command.time_limit;
    input.close_read();
    ::fcntl(input.write_end, F_SETFL, O_NONBLOCK);
    bool timed_out = false;
    auto write_error = write_all(input.write_end, command.input, deadline, timed_out);
    input.close_write();
    if (timed_out) {
        kill_and_reap(pid);
        return Error{std::string(timeout_message)};
    }
    if (write_error) {
        kill_and_reap(pid);
        return *write_error;
    }
    auto status = wait_until(pid, deadline);
    if (!status) {
        kill_and_reap(pid);
        return Error{std::string(timeout_message)};
    }
    if (*status < 0)
        return os_error(ECHILD);
    return *status;
}

}  // namespace corvelle
