// SPDX-License-Identifier: MIT
#include "main/thumbnail_job.h"

#include "files/file_names.h"
#include "main/logging.h"
#include "main/state_builders.h"
#include "platform/child_process.h"
#include "protocol/message.h"

#include <boost/json/object.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace corvelle {

namespace {

// 6000 x 4000 pixels need about 40 MB; a file declaring a giant image must
// not take the machine's memory.
constexpr std::uint64_t image_tool_memory = std::uint64_t{1} << 30;
// The limit counts address space, not memory: glibc reserves 128 MB of it for
// each malloc arena, and makes one per thread up to eight per core, so the
// tool's worker threads ran out of it at random and it failed with "Error
// creating thread". Two arenas keep the reservations far below the limit.
constexpr const char* image_tool_arenas = "MALLOC_ARENA_MAX=2";

std::string absolute(const std::string& path)
{
    if (!path.empty() && path.front() == '/')
        return path;
    std::vector<char> cwd(4096);
    if (!::getcwd(cwd.data(), cwd.size()))
        return path;
    return std::string(cwd.data()) + "/" + path;
}

// Removes a file when it goes out of scope.
class TemporaryFile {
public:
    explicit TemporaryFile(std::string path) : path_(std::move(path)) {}
    ~TemporaryFile() { ::unlink(path_.c_str()); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// The tool picks its loader by the file's content. Those it does not trust
// with files from anywhere (ImageMagick, SVG, PDF, ...) stay blocked, except
// for a file that both is named and begins as a BMP: the tool reads BMP only
// through ImageMagick, which in turn goes by the same first bytes.
bool needs_untrusted_loader(const std::string& extension, const std::string& path)
{
    if (extension != "bmp")
        return false;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char magic[2] = {};
    const bool bmp = ::read(fd, magic, sizeof magic) == sizeof magic && magic[0] == 'B' && magic[1] == 'M';
    ::close(fd);
    return bmp;
}

Result<std::vector<unsigned char>> read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return Error{std::strerror(errno ? errno : ENOENT)};
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        return Error{std::strerror(EIO)};
    return bytes;
}

}  // namespace

namespace ThumbnailGenerator {

// The file is not looked at here: a file system that stopped answering would
// hold a job thread for good, and shutdown waits for those. The addition
// looked at it on the file-system pool and starts jobs for regular files only.
Result<bool> generate(Database& db, const std::string& id, const std::string& path, const std::string& temp_folder)
{
    const auto name = last_component(path);
    const std::string extension = lower_extension(name.value_or(""));
    if (!is_image_extension(extension))
        return false;

    auto tool = find_program("vipsthumbnail");
    if (!tool)
        return Error{std::strerror(ENOENT)};

    if (temp_folder.empty())
        return Error{"No private folder for temporary files"};

    // The tool reads a leading "-" as an option and "[...]" as loader options:
    // it only ever sees a private link with a plain name.
    TemporaryFile source(temp_folder + "/corvelle_src_" + id + "." + extension);
    if (::symlink(absolute(path).c_str(), source.path().c_str()) != 0)
        return Error{std::strerror(errno)};
    TemporaryFile output(temp_folder + "/corvelle_thumb_" + id + ".jpg");

    ChildCommand command;
    command.program = *tool;
    command.args = {source.path(), "--size", "256x256>", "-o", output.path()};
    command.time_limit = std::chrono::seconds(30);
    command.address_space_limit = image_tool_memory;
    command.extra_env = {image_tool_arenas};
    if (!needs_untrusted_loader(extension, path))
        command.extra_env.push_back("VIPS_BLOCK_UNTRUSTED=1");
    auto status = run_child(command, "The image tool did not finish within 30 seconds");
    if (!status)
        return status.error();
    if (status.value() != 0)
        return Error{"vipsthumbnail thumbnail generation failed"};

    auto bytes = read_file(output.path());
    if (!bytes)
        return bytes.error();
    if (auto stored = db.set_thumbnail(id, bytes.value()); !stored)
        return stored.error();
    return true;
}

}  // namespace ThumbnailGenerator

void run_thumbnail_job(const std::string& id, const std::string& path, ServerContext& ctx)
{
    try {
        auto db = Database::open();
        if (!db)
            return;
        auto made = ThumbnailGenerator::generate(db.value(), id, path, ctx.temp_folder);
        if (!made || !made.value())
            return;
    } catch (const std::exception& e) {
        log_panic(e.what());
        return;
    }
    ctx.state.lock.async_lock(ctx.store_executor, [&ctx, id](AsyncMutex::Guard) {
        try {
            broadcast_event(ctx, serialize(make_event("file.thumbnail_ready", boost::json::object{{"file_id", id}})));
            broadcast_state(ctx.state.db, ctx);
        } catch (const std::exception& e) {
            log_panic(e.what());
        }
    });
}

}  // namespace corvelle
