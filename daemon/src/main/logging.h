// SPDX-License-Identifier: MIT
#pragma once

#include <spdlog/common.h>

#include <string_view>

namespace corvelle {

// The level for records of target `corvelle_daemon` under a filter such as
// "info", "off" or "warn,corvelle_daemon=debug". Directives for other targets
// and words that are no level are ignored. Unset means "info".
spdlog::level::level_enum log_level_from_filter(const char* filter);

// One line per record on standard error:
// "[2026-03-01T08:05:09Z INFO  corvelle_daemon] message".
// Filter from CORVELLE_LOG, colours from CORVELLE_LOG_STYLE.
void init_logging();

// Writes "Daemon panic: " and the fault's description for any exception that
// would end the process.
void install_panic_hook();

// The same line for a fault caught at a task boundary; the process goes on.
void log_panic(std::string_view description);

}  // namespace corvelle
