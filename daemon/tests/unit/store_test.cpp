// SPDX-License-Identifier: MIT
#include "storage/db.h"
#include "storage/paths.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>

using namespace corvelle;
namespace fs = std::filesystem;

namespace {

// A private HOME for each test, so the real store is never touched.
class StoreTest : public testing::Test {
protected:
    void SetUp() override
    {
        root_ = fs::temp_directory_path() / ("corvelle-store-" + std::to_string(getpid()) + "-" +
                                             testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        fs::create_directories(root_);
        saved_home_ = std::getenv("HOME") ? std::optional<std::string>(std::getenv("HOME")) : std::nullopt;
        setenv("HOME", root_.c_str(), 1);
        unsetenv("XDG_DATA_HOME");
    }
    void TearDown() override
    {
        saved_home_ ? setenv("HOME", saved_home_->c_str(), 1) : unsetenv("HOME");
        fs::remove_all(root_);
    }

    fs::path db_file() const { return root_ / ".local/share/Corvelle/corvelle.db"; }

    Database open()
    {
        auto db = Database::open();
        EXPECT_TRUE(db.ok()) << (db.ok() ? "" : db.error().message);
        return std::move(db.value());
    }

    // Writes straight into the file, as an older daemon or another tool would have.
    void exec(const std::string& sql)
    {
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open(db_file().c_str(), &raw), SQLITE_OK);
        char* err = nullptr;
        EXPECT_EQ(sqlite3_exec(raw, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
        sqlite3_free(err);
        sqlite3_close(raw);
    }

    static FileReferenceData file(std::string id, std::int32_t sort_order)
    {
        FileReferenceData f;
        f.id = std::move(id);
        f.file_path = "/tmp/" + f.id + ".png";
        f.file_name = f.id + ".png";
        f.file_size = 10;
        f.file_type = "png";
        f.is_image = true;
        f.sort_order = sort_order;
        f.added_at = "2026-03-01T08:05:09.042Z";
        return f;
    }

    fs::path root_;
    std::optional<std::string> saved_home_;
};

TEST_F(StoreTest, FreshStoreHasNineEmptySlotsAndPrivateFiles)
{
    Database db = open();
    auto slots = db.get_all_slots();
    ASSERT_TRUE(slots.ok());
    ASSERT_EQ(slots.value().size(), 9u);
    const std::regex stamp(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$)");
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(slots.value()[i].slot_index, i + 1);
        EXPECT_EQ(slots.value()[i].content, "");
        EXPECT_TRUE(std::regex_match(slots.value()[i].updated_at, stamp)) << slots.value()[i].updated_at;
    }
    EXPECT_EQ(fs::status(db_file().parent_path()).permissions(), fs::perms::owner_all);
    EXPECT_EQ(fs::status(db_file()).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    auto files = db.get_all_files();
    ASSERT_TRUE(files.ok());
    EXPECT_TRUE(files.value().empty());
    EXPECT_EQ(db.get_next_sort_order().value(), 1);
}

TEST_F(StoreTest, ExistingStoreKeepsItsData)
{
    { Database db = open(); }
    exec("UPDATE clipboard_slots SET content='kept', updated_at='2001-02-03T04:05:06.789Z' WHERE slot_index=3;"
         "DELETE FROM clipboard_slots WHERE slot_index=7;");
    Database db = open();
    auto slots = db.get_all_slots().value();
    ASSERT_EQ(slots.size(), 9u);  // the missing row is seeded again
    EXPECT_EQ(slots[2].content, "kept");
    EXPECT_EQ(slots[2].updated_at, "2001-02-03T04:05:06.789Z");
    EXPECT_EQ(slots[6].content, "");
}

TEST_F(StoreTest, SlotsSetAndRead)
{
    Database db = open();
    ASSERT_TRUE(db.set_slot(5, "x\n\xF0\x9F\x98\x80").ok());
    EXPECT_EQ(db.get_slot(5).value()->content, "x\n\xF0\x9F\x98\x80");
    EXPECT_FALSE(db.get_slot(10).value().has_value());
    EXPECT_TRUE(db.set_slot(10, "nowhere").ok());  // matches no row: not an error
}

TEST_F(StoreTest, FilesAreOrderedBySortOrderDescending)
{
    Database db = open();
    for (auto [id, order] : {std::pair{"one", 1}, {"seven", 7}, {"two", 2}})
        ASSERT_TRUE(db.add_file(file(id, order)).ok());
    EXPECT_EQ(db.get_next_sort_order().value(), 8);
    auto files = db.get_all_files().value();
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files[0].id, "seven");
    EXPECT_EQ(files[1].id, "two");
    EXPECT_EQ(files[2].id, "one");
    EXPECT_EQ(files[0].thumbnail, std::nullopt);
    EXPECT_TRUE(db.file_exists("two").value());

    ASSERT_TRUE(db.remove_file("seven").ok());
    EXPECT_TRUE(db.remove_file("seven").ok());
    EXPECT_FALSE(db.file_exists("seven").value());
    EXPECT_EQ(db.get_next_sort_order().value(), 3);
}

TEST_F(StoreTest, ThumbnailsReadBackAsBase64)
{
    Database db = open();
    const std::pair<std::string, std::string> vectors[] = {
        {"foo", "Zm9v"}, {"fo", "Zm8="}, {"f", "Zg=="}, {"foob", "Zm9vYg=="}, {"", ""}};
    for (const auto& [bytes, text] : vectors) {
        ASSERT_TRUE(db.add_file(file("t", 1)).ok());
        auto span = std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
        ASSERT_TRUE(db.set_thumbnail("t", span).ok());
        auto files = db.get_all_files().value();
        ASSERT_EQ(files.size(), 1u);
        EXPECT_EQ(files[0].thumbnail, std::optional<std::string>(text)) << bytes;
        ASSERT_TRUE(db.remove_file("t").ok());
    }
    EXPECT_TRUE(db.set_thumbnail("absent", {}).ok());
}

TEST_F(StoreTest, FileListTextIsReusedUntilTheTableChanges)
{
    Database db = open();
    Database other = open();  // as a thumbnail job has
    ASSERT_TRUE(db.add_file(file("a", 1)).ok());
    auto first = db.get_all_files_json().value();
    EXPECT_NE(first->find(R"("id":"a")"), std::string::npos);
    ASSERT_TRUE(db.set_slot(1, "slot writes do not touch the file list").ok());
    EXPECT_EQ(db.get_all_files_json().value(), first);  // the very same text

    const unsigned char jpeg[] = {'f', 'o', 'o'};
    ASSERT_TRUE(other.set_thumbnail("a", jpeg).ok());
    auto after_job = db.get_all_files_json().value();
    EXPECT_NE(after_job->find(R"("thumbnail":"Zm9v")"), std::string::npos) << *after_job;

    ASSERT_TRUE(db.add_file(file("b", 2)).ok());
    auto after_add = db.get_all_files_json().value();
    EXPECT_LT(after_add->find(R"("id":"b")"), after_add->find(R"("id":"a")"));
    ASSERT_TRUE(db.set_file_order({"a", "b"}).ok());
    auto after_order = db.get_all_files_json().value();
    EXPECT_LT(after_order->find(R"("id":"a")"), after_order->find(R"("id":"b")"));
    ASSERT_TRUE(db.remove_file("a").ok());
    EXPECT_EQ(db.get_all_files_json().value()->find(R"("id":"a")"), std::string::npos);
}

TEST_F(StoreTest, ValueOfUnexpectedTypeFailsTheWholeRead)
{
    Database db = open();
    ASSERT_TRUE(db.add_file(file("good", 1)).ok());
    exec("INSERT INTO file_references (id, file_path, file_name, file_size, is_image, sort_order, added_at) "
         "VALUES ('bad', '/b', 'b', 'large', 0, 2, 'now')");
    auto files = db.get_all_files();
    ASSERT_FALSE(files.ok());
    EXPECT_NE(files.error().message.find("Invalid column type Text"), std::string::npos) << files.error().message;
}

TEST_F(StoreTest, OpenFailsWithTheOperatingSystemText)
{
    fs::create_directories(root_ / ".local/share");
    { std::ofstream blocker(root_ / ".local/share/Corvelle"); }
    auto db = Database::open();
    ASSERT_FALSE(db.ok());
    EXPECT_EQ(db.error().message, "Not a directory");
}

TEST_F(StoreTest, StatementErrorsCarrySqliteText)
{
    Database db = open();
    exec("DROP TABLE clipboard_slots");
    auto slots = db.get_all_slots();
    ASSERT_FALSE(slots.ok());
    EXPECT_EQ(slots.error().message, "no such table: clipboard_slots");
}

TEST_F(StoreTest, DataFolderFollowsXdgAndHome)
{
    setenv("XDG_DATA_HOME", (root_ / "xdg").c_str(), 1);
    EXPECT_EQ(data_folder().value(), (root_ / "xdg/Corvelle").string());
    setenv("XDG_DATA_HOME", "relative/path", 1);  // ignored: not absolute
    EXPECT_EQ(data_folder().value(), (root_ / ".local/share/Corvelle").string());
    unsetenv("XDG_DATA_HOME");

    const passwd* user = getpwuid(getuid());
    ASSERT_NE(user, nullptr);
    setenv("HOME", "", 1);
    EXPECT_EQ(home_folder().value(), user->pw_dir);
    unsetenv("HOME");
    EXPECT_EQ(home_folder().value(), user->pw_dir);
}

}  // namespace
