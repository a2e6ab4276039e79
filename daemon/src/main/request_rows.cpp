// SPDX-License-Identifier: MIT
#include "main/request_rows.h"

#include "main/logging.h"

#include <boost/json/object.hpp>

#include <exception>

namespace corvelle {

void with_store(ServerContext& ctx, std::function<Outcome(Database&)> work, RowReply reply)
{
    ctx.state.lock.async_lock(ctx.store_executor,
        [&ctx, work = std::move(work), reply = std::move(reply)](AsyncMutex::Guard guard) {
            Outcome outcome;
            try {
                outcome = work(ctx.state.db);
            } catch (const std::exception& e) {
                log_panic(e.what());
                outcome = Outcome::internal_fault();
            }
            guard.release();
            reply(std::move(outcome));
        });
}

boost::json::value status_ok() { return boost::json::object{{"status", "ok"}}; }

}  // namespace corvelle
