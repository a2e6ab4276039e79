#include "platform/file_system_pool.h"

namespace corvelle {

FileSystemPool::FileSystemPool(boost::asio::any_io_executor timers, Limits limits)
    : timers_(std::move(timers)), limits_(limits),
      threads_(HeldCallThreads::Limits{limits.threads, limits.max_threads, limits.max_waiting})
{
}

FileSystemPool::~FileSystemPool() { close(); }

void FileSystemPool::close() { threads_.close(); }

}  // namespace corvelle
