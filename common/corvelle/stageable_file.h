// SPDX-License-Identifier: MIT
#pragma once

// Which paths may be staged, as the application (before it asks) and the
// daemon (before it records) both decide it. A staged file is dragged into
// other programs later: a device such as /dev/zero, a FIFO or a kernel file
// such as /proc/self/mem would hang or flood whatever reads it, and a file
// the user cannot read could only fail there. So only regular files and
// folders the user can read are staged.
//
// Every call here may block for as long as the file system does: callers
// run them on their file-system threads, never under a lock.

#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>

namespace corvelle {

enum class Stageable { yes, missing, not_regular, unreadable };

// File systems whose "regular" files are the kernel's views of itself: their
// sizes are made up (mostly 0) and reading them has effects of its own.
inline bool is_kernel_file_system(const char* path)
{
    struct statfs facts {};
    if (::statfs(path, &facts) != 0)
        return false;
    switch (static_cast<unsigned long>(facts.f_type)) {
    case PROC_SUPER_MAGIC:
    case SYSFS_MAGIC:
    case DEBUGFS_MAGIC:
    case TRACEFS_MAGIC:
    case SECURITYFS_MAGIC:
    case CGROUP_SUPER_MAGIC:
    case CGROUP2_SUPER_MAGIC:
    case BPF_FS_MAGIC:
    case EFIVARFS_MAGIC:
    case PSTOREFS_MAGIC:
    case SELINUX_MAGIC:
    case SMACK_MAGIC:
    case DEVPTS_SUPER_MAGIC:
    case BINFMTFS_MAGIC:
    case NSFS_MAGIC:
    case 0x62656570:  // configfs
    case 0x65735543:  // fusectl
    case 0x19800202:  // mqueue
        return true;
    default:
        return false;
    }
}

// `info` is the path's metadata as stat() (following links) gave it.
inline Stageable stageable(const std::string& path, const struct stat& info)
{
    if (S_ISDIR(info.st_mode))
        return ::faccessat(AT_FDCWD, path.c_str(), R_OK | X_OK, AT_EACCESS) == 0 ? Stageable::yes
                                                                                 : Stageable::unreadable;
    if (!S_ISREG(info.st_mode) || is_kernel_file_system(path.c_str()))
        return Stageable::not_regular;
    return ::faccessat(AT_FDCWD, path.c_str(), R_OK, AT_EACCESS) == 0 ? Stageable::yes : Stageable::unreadable;
}

// Looks the path up first; `missing` when it cannot be (including a path
// with a NUL byte, which names no file).
inline Stageable stageable(const std::string& path)
{
    struct stat info {};
    if (path.find('\0') != std::string::npos || ::stat(path.c_str(), &info) != 0)
        return Stageable::missing;
    return stageable(path, info);
}

// The one line that says why a path is not staged; empty for `yes` and
// `missing` (a missing file has its own message where it is found missing).
inline std::string stageable_refusal(Stageable verdict, const std::string& path)
{
    switch (verdict) {
    case Stageable::not_regular: return "Not a regular file: " + path;
    case Stageable::unreadable: return "Cannot read: " + path;
    case Stageable::yes:
    case Stageable::missing: break;
    }
    return {};
}

}  // namespace corvelle
