// SPDX-License-Identifier: MIT
#pragma once

namespace corvelle {

// Loads the application (Qt, its views and services) from its module and
// runs it; returns its exit status, or 127 when the module cannot be loaded.
int runApplicationModule(int argc, char* argv[]);

}  // namespace corvelle
