// SPDX-License-Identifier: MIT
#include "platform/file_system_pool.h"

namespace corvelle {

FileSystemPool::FileSystemPool(boost::asio::any_io_executor timers, Limits limits)
    : timers_(std::move(timers)), time_limit_(limits.time_limit), threads_(limits)
{
}

FileSystemPool::~FileSystemPool() { close(); }

void FileSystemPool::close() { threads_.close(); }

}  // namespace corvelle
