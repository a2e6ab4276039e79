// SPDX-License-Identifier: MIT
#include "storage/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace corvelle {

namespace {

const Error no_folder{"Could not determine Application Support directory"};

std::string user_database_home()
{
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_dir)
        return {};
    return found->pw_dir;
}

}  // namespace

Result<std::string> home_folder()
{
    const char* home = std::getenv("HOME");
    std::string folder = (home && *home) ? std::string(home) : user_database_home();
    if (folder.empty())
        return no_folder;
    return folder;
}

Result<std::string> data_folder()
{
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && xdg[0] == '/')
        return std::string(xdg) + "/Corvelle";
    auto home = home_folder();
    if (!home)
        return home.error();
    return home.value() + "/.local/share/Corvelle";
}

Result<std::string> database_path()
{
    auto folder = data_folder();
    if (!folder)
        return folder.error();
    return folder.value() + "/corvelle.db";
}

}  // namespace corvelle
