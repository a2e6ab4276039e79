// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <memory>

namespace corvelle {

// Runs `work` on a back-end's own thread through `post`, and waits for its
// answer at most `limit`: a display, compositor or bus that stopped
// answering costs the caller that long, then `whenSilent`.
template <class T, class Post>
T answerWithin(Post&& post, std::function<T()> work, T whenSilent, std::chrono::milliseconds limit)
{
    auto promise = std::make_shared<std::promise<T>>();
    std::future<T> answer = promise->get_future();
    post([promise, work = std::move(work)] { promise->set_value(work()); });
    if (answer.wait_for(limit) != std::future_status::ready)
        return whenSilent;
    return answer.get();
}

}  // namespace corvelle
