#include "files/thumbnails.h"

#include "files/file_names.h"
#include "main/logging.h"
#include "main/state_builders.h"
#include "platform/child_process.h"
#include "protocol/message.h"

#include <boost/json/object.hpp>

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace corvelle {

namespace {

std::string temporary_folder()
{
    const char* tmp = std::getenv("TMPDIR");
    return (tmp && *tmp) ? tmp : "/tmp";
}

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
// hold a job thread for good, and shutdown waits for those. Only the tool
// touches it, and the tool has a time limit and is killed at shutdown.
Result<bool> generate(Database& db, const std::string& id, const std::string& path)
{
    const auto name = last_component(path);
    const std::string extension = lower_extension(name.value_or(""));
    if (!is_image_extension(extension))
        return false;

    auto tool = find_program("vipsthumbnail");
    if (!tool)
        return Error{std::strerror(ENOENT)};

    // The tool reads a leading "-" as an option and "[...]" as loader options:
    // it only ever sees a private link with a plain name.
    const std::string folder = temporary_folder();
    TemporaryFile source(folder + "/corvelle_src_" + id + "." + extension);
    if (::symlink(absolute(path).c_str(), source.path().c_str()) != 0)
        return Error{std::strerror(errno)};
    TemporaryFile output(folder + "/corvelle_thumb_" + id + ".jpg");

    ChildCommand command;
    command.program = *tool;
    command.args = {source.path(), "--size", "256x256>", "-o", output.path()};
    command.time_limit = std::chrono::seconds(30);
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
        auto made = ThumbnailGenerator::generate(db.value(), id, path);
        if (!made || !made.value())
            return;
    } catch (const std::exception& e) {
        log_panic(e.what());
        return;
    }
    ctx.state.lock.async_lock(ctx.store_executor, [&ctx, id](AsyncMutex::Guard) {
        try {
            ctx.broadcaster.send(std::make_shared<const std::string>(
                serialize(make_event("file.thumbnail_ready", boost::json::object{{"file_id", id}}))));
            broadcast_state(ctx.state.db, ctx.broadcaster);
        } catch (const std::exception& e) {
            log_panic(e.what());
        }
    });
}

}  // namespace corvelle
