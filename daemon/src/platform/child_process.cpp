#include "platform/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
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

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input.read_end, STDIN_FILENO);
    // A tool may leave a process behind (xclip keeps serving the selection):
    // it must not hold our output, sockets or database open.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);  // we ignore it; the tool must not inherit that
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

    std::vector<std::string> argv_strings{command.program};
    argv_strings.insert(argv_strings.end(), command.args.begin(), command.args.end());
    std::vector<std::string> env_strings = child_environment(command.extra_env);
    auto argv = pointers(argv_strings);
    auto envp = pointers(env_strings);

    pid_t pid = 0;
    int spawned = ECANCELED;
    {
        std::lock_guard lock(registry().mutex);
        if (!registry().stopped) {
            spawned = posix_spawn(&pid, command.program.c_str(), &actions, &attr, argv.data(), envp.data());
            if (spawned == 0)
                registry().running.insert(pid);
        }
    }
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (spawned != 0)
        return os_error(spawned);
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
