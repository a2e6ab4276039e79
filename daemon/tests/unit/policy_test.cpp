// SPDX-License-Identifier: MIT
#include "main/logging.h"
#include "main/upgrade_policy.h"
#include "util/base64.h"
#include "util/uuid.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

using namespace corvelle;

namespace {

TEST(Base64, Rfc4648Vectors)
{
    const std::pair<std::string, std::string> vectors[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
        {"\xff\xfe\xfd", "//79"}, {std::string("\0\0", 2), "AAA="},
    };
    for (const auto& [in, out] : vectors) {
        auto bytes = std::span(reinterpret_cast<const unsigned char*>(in.data()), in.size());
        EXPECT_EQ(base64_encode(bytes), out) << in;
    }
}

TEST(Uuid, VersionFourLowerCaseAndDistinct)
{
    const std::regex form("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        auto id = new_uuid_v4();
        EXPECT_TRUE(std::regex_match(id, form)) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 200u);
}

TEST(LogFilter, LevelForOurTarget)
{
    using spdlog::level::level_enum;
    const std::pair<const char*, level_enum> cases[] = {
        {nullptr, level_enum::info},
        {"off", level_enum::off},
        {"error", level_enum::err},
        {"warn", level_enum::warn},
        {"debug", level_enum::debug},
        {"trace", level_enum::trace},
        {"corvelle_daemon=debug", level_enum::debug},
        {"warn,corvelle_daemon=trace", level_enum::trace},
        {"corvelle_daemon=trace,warn", level_enum::trace},
        {"debug,other_crate=off", level_enum::debug},
        {"other_crate=trace", level_enum::err},
        {"", level_enum::err},
        {"loud", level_enum::err},
        {" info , corvelle_daemon = warn ", level_enum::warn},
    };
    for (const auto& [filter, level] : cases)
        EXPECT_EQ(log_level_from_filter(filter), level) << (filter ? filter : "(unset)");
}

TEST(UpgradePolicy, OwnHostsWithoutOriginOnly)
{
    const std::uint16_t port = 9847;
    EXPECT_FALSE(upgrade_refusal(std::nullopt, "127.0.0.1:9847", port));
    EXPECT_FALSE(upgrade_refusal(std::nullopt, "localhost:9847", port));
    EXPECT_FALSE(upgrade_refusal(std::nullopt, "LOCALHOST:9847", port));

    const std::optional<std::string_view> refused_hosts[] = {
        std::nullopt, "", "127.0.0.1", "localhost", "127.0.0.1:9848", "evil.example:9847",
        "127.0.0.1:98470", "127.0.0.1:9847.evil", "[::1]:9847", "127.0.0.2:9847",
    };
    for (const auto& host : refused_hosts)
        EXPECT_TRUE(upgrade_refusal(std::nullopt, host, port)) << host.value_or("(none)");

    auto origin = upgrade_refusal("http://localhost:9847", "127.0.0.1:9847", port);
    ASSERT_TRUE(origin);
    EXPECT_NE(origin->find("Origin"), std::string::npos);
}

}  // namespace
