// SPDX-License-Identifier: MIT
#include "main/logging.h"

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <cstdlib>
#include <exception>
#include <optional>
#include <string>

namespace corvelle {

namespace {

constexpr std::string_view target = "corvelle_daemon";

std::optional<spdlog::level::level_enum> level_named(std::string_view word)
{
    using spdlog::level::level_enum;
    if (word == "off") return level_enum::off;
    if (word == "error") return level_enum::err;
    if (word == "warn") return level_enum::warn;
    if (word == "info") return level_enum::info;
    if (word == "debug") return level_enum::debug;
    if (word == "trace") return level_enum::trace;
    return std::nullopt;
}

std::string_view trim(std::string_view s)
{
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
}

// Upper-case level name padded to five characters, as in "INFO " and "ERROR".
class UpperLevelFlag : public spdlog::custom_flag_formatter {
public:
    void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override
    {
        static constexpr std::string_view names[] = {"TRACE", "DEBUG", "INFO ", "WARN ", "ERROR", "ERROR", "OFF  "};
        const std::string_view name = names[static_cast<int>(msg.level)];
        dest.append(name.data(), name.data() + name.size());
    }
    std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<UpperLevelFlag>(); }
};

spdlog::color_mode color_mode_from_environment()
{
    const char* style = std::getenv("CORVELLE_LOG_STYLE");
    const std::string_view s = style ? style : "";
    if (s == "always") return spdlog::color_mode::always;
    if (s == "never") return spdlog::color_mode::never;
    return spdlog::color_mode::automatic;
}

}  // namespace

spdlog::level::level_enum log_level_from_filter(const char* filter)
{
    if (!filter)
        return spdlog::level::info;
    // A filter that names no level for us lets only errors through.
    auto level = spdlog::level::err;
    std::optional<spdlog::level::level_enum> for_target;
    std::string_view rest = filter;
    while (!rest.empty()) {
        const std::size_t comma = rest.find(',');
        const std::string_view directive = trim(rest.substr(0, comma));
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);

        const std::size_t eq = directive.find('=');
        if (eq == std::string_view::npos) {
            if (auto l = level_named(directive))
                level = *l;
        } else if (trim(directive.substr(0, eq)) == target) {
            if (auto l = level_named(trim(directive.substr(eq + 1))))
                for_target = *l;
        }
    }
    return for_target.value_or(level);
}

void init_logging()
{
    auto sink = std::make_shared<spdlog::sinks::stderr_color_sink_mt>(color_mode_from_environment());
    auto logger = std::make_shared<spdlog::logger>(std::string(target), std::move(sink));

    auto formatter = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::utc);
    formatter->add_flag<UpperLevelFlag>('*').set_pattern("[%Y-%m-%dT%H:%M:%SZ %^%*%$ %n] %v");
    logger->set_formatter(std::move(formatter));
    logger->set_level(log_level_from_filter(std::getenv("CORVELLE_LOG")));
    // The launcher sends standard error to a file: a record must not sit in a
    // buffer when the process is killed.
    logger->flush_on(spdlog::level::trace);
    spdlog::set_default_logger(std::move(logger));
}

void log_panic(std::string_view description)
{
    spdlog::error("Daemon panic: {}", description);
}

void install_panic_hook()
{
    std::set_terminate([] {
        std::string description = "terminate called without an active exception";
        if (auto current = std::current_exception()) {
            try {
                std::rethrow_exception(current);
            } catch (const std::exception& e) {
                description = e.what();
            } catch (...) {
                description = "unknown exception";
            }
        }
        log_panic(description);
        spdlog::shutdown();
        std::abort();
    });
}

}  // namespace corvelle
