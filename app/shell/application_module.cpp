// SPDX-License-Identifier: MIT
#include "shell/application_module.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include <dlfcn.h>

namespace corvelle {

namespace {

constexpr int exitNotInstalled = 127;

using ApplicationMain = int (*)(int, char**);

}  // namespace

// The module sits at a fixed place relative to this program, in the build
// folder as when installed. /proc/self/exe rather than argv[0]: a call
// through PATH or a symbolic link still finds it.
int runApplicationModule(int argc, char* argv[])
{
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) {
        std::fprintf(stderr, "corvelle: cannot find its own location: %s\n", ec.message().c_str());
        return exitNotInstalled;
    }
    const auto module = (self.parent_path() / CORVELLE_APPLICATION_MODULE).lexically_normal();
    // Lazy binding, as for a linked program; global, so the Qt plugins the
    // application loads later see the same type information as it does.
    void* handle = ::dlopen(module.c_str(), RTLD_LAZY | RTLD_GLOBAL);
    if (!handle) {
        std::fprintf(stderr, "corvelle: cannot load the application: %s\n", ::dlerror());
        return exitNotInstalled;
    }
    auto run = reinterpret_cast<ApplicationMain>(::dlsym(handle, "corvelle_application_main"));
    if (!run) {
        std::fprintf(stderr, "corvelle: %s has no entry point: %s\n", module.c_str(), ::dlerror());
        return exitNotInstalled;
    }
    return run(argc, argv);  // never unloaded: its objects live until exit
}

}  // namespace corvelle
