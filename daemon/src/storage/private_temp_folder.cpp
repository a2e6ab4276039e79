// SPDX-License-Identifier: MIT
#include "storage/private_temp_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string_view>
#include <vector>

namespace corvelle {

namespace {

constexpr std::string_view prefix = "corvelle-";

std::string temp_base()
{
    const char* tmp = std::getenv("TMPDIR");
    return (tmp && *tmp) ? tmp : "/tmp";
}

// The pid in "corvelle-<pid>-XXXXXX", or nothing for any other name.
std::optional<pid_t> pid_in_name(std::string_view name)
{
    if (!name.starts_with(prefix))
        return std::nullopt;
    name.remove_prefix(prefix.size());
    const std::size_t dash = name.find('-');
    if (dash == std::string_view::npos || name.size() - dash - 1 != 6)
        return std::nullopt;
    pid_t pid = 0;
    const auto [end, ec] = std::from_chars(name.data(), name.data() + dash, pid);
    if (ec != std::errc{} || end != name.data() + dash || pid <= 0)
        return std::nullopt;
    return pid;
}

std::string program_of(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

// Opens and locks the folder without following a link. -1 when it is in use
// (or cannot be opened).
int lock_folder(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A folder is left behind when it is ours (a real folder of our uid with our
// name pattern), no process with its pid runs our program, and nobody holds
// its lock. The pid covers the moment between mkdtemp and the lock; the lock
// covers a daemon whose pid we cannot see (another pid namespace).
void remove_if_left_behind(const std::string& base, const std::string& name, const std::string& our_program)
{
    const auto pid = pid_in_name(name);
    if (!pid || *pid == ::getpid() || program_of(*pid) == our_program)
        return;
    const std::string path = base + "/" + name;
    const int fd = lock_folder(path);
    if (fd < 0)
        return;
    struct stat info{};
    if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid()) {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    ::close(fd);
}

void remove_left_behind(const std::string& base)
{
    DIR* dir = ::opendir(base.c_str());
    if (!dir)
        return;
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir))
        if (pid_in_name(entry->d_name))
            names.emplace_back(entry->d_name);
    ::closedir(dir);
    const std::string our_program = program_of(::getpid());
    for (const auto& name : names)
        remove_if_left_behind(base, name, our_program);
}

}  // namespace

Result<PrivateTempFolder> PrivateTempFolder::create()
{
    const std::string base = temp_base();
    remove_left_behind(base);
    std::string path = base + "/" + std::string(prefix) + std::to_string(::getpid()) + "-XXXXXX";
    if (!::mkdtemp(path.data()))
        return Error{std::strerror(errno)};
    const int fd = lock_folder(path);
    if (fd < 0) {
        const int err = errno;
        ::rmdir(path.c_str());
        return Error{std::strerror(err)};
    }
    return PrivateTempFolder(std::move(path), fd);
}

PrivateTempFolder::PrivateTempFolder(PrivateTempFolder&& other) noexcept
    : path_(std::move(other.path_)), lock_fd_(std::exchange(other.lock_fd_, -1))
{
    other.path_.clear();
}

PrivateTempFolder::~PrivateTempFolder()
{
    if (path_.empty())
        return;
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
    if (lock_fd_ >= 0)
        ::close(lock_fd_);
}

}  // namespace corvelle
