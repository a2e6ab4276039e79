// SPDX-License-Identifier: MIT
#include "files/file_names.h"
#include "files/tracker.h"

#include <gtest/gtest.h>

#include <regex>

using namespace corvelle;

namespace {

TEST(FileNames, LastComponent)
{
    const std::pair<const char*, std::optional<std::string_view>> cases[] = {
        {"/tmp/Photo.JPG", "Photo.JPG"}, {"Photo.JPG", "Photo.JPG"}, {"/a/b/", "b"}, {"/a/b//", "b"},
        {"/a/b/.", "b"}, {"./x", "x"}, {"a/./b", "b"}, {"/", std::nullopt}, {"", std::nullopt},
        {".", std::nullopt}, {"/a/..", std::nullopt}, {"..", std::nullopt}, {"/a/../b", "b"}, {"-x", "-x"},
    };
    for (const auto& [path, expected] : cases)
        EXPECT_EQ(last_component(path), expected) << path;
}

TEST(FileNames, LowerExtension)
{
    const std::pair<const char*, const char*> cases[] = {
        {"Photo.JPG", "jpg"}, {"archive.tar.gz", "gz"}, {"README", ""}, {".bashrc", ""}, {".tar.gz", "gz"},
        {"ends.", ""}, {"a.HeIc", "heic"}, {"x.\xC3\x84RGER", "\xC3\xA4rger"}, {"bad.\xFF\xFE", ""}, {"..", ""},
    };
    for (const auto& [name, expected] : cases)
        EXPECT_EQ(lower_extension(name), expected) << name;
}

TEST(FileNames, OnlyTheEightImageExtensions)
{
    for (const char* ext : {"png", "jpg", "jpeg", "gif", "bmp", "tiff", "webp", "heic"})
        EXPECT_TRUE(is_image_extension(ext)) << ext;
    for (const char* ext : {"tif", "svg", "pdf", "PNG", "", "jpgx"})
        EXPECT_FALSE(is_image_extension(ext)) << ext;
}

TEST(FileNames, Utf8Validity)
{
    EXPECT_TRUE(is_valid_utf8("caf\xC3\xA9 \xF0\x9F\x98\x80"));
    EXPECT_FALSE(is_valid_utf8("\xC0\xAF"));          // overlong
    EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));      // surrogate
    EXPECT_FALSE(is_valid_utf8("\xF0\x9F\x98"));      // cut short
}

TEST(Timestamps, MillisecondForm)
{
    const std::regex form(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$)");
    EXPECT_TRUE(std::regex_match(utc_timestamp_now(), form)) << utc_timestamp_now();
}

}  // namespace
