// SPDX-License-Identifier: MIT
// A stand-in for corvelle-daemon in the launcher's tests: records the
// environment it was given beside itself, says it started, then waits to be
// killed. The tests copy it to each place the launcher searches.

#include <climits>
#include <cstdio>
#include <string>
#include <unistd.h>

extern char** environ;

int main()
{
    char self[PATH_MAX] = {};
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return 1;
    std::string folder(self, size_t(n));
    folder.resize(folder.rfind('/'));
    if (FILE* out = std::fopen((folder + "/environment.txt").c_str(), "w")) {
        for (char** variable = environ; *variable; ++variable)
            std::fprintf(out, "%s\n", *variable);
        std::fclose(out);
    }
    std::printf("stand-in daemon %d started\n", int(getpid()));
    std::fflush(stdout);
    for (;;)
        pause();
}
