// SPDX-License-Identifier: MIT
#pragma once

#include <mutex>

namespace corvelle {

// A flag the keyboard thread must read and write at once, while the state
// observers see is only updated later on the main thread.
class AtomicBool {
public:
    explicit AtomicBool(bool value = false) : value_(value) {}

    bool value() const
    {
        std::lock_guard guard(lock_);
        return value_;
    }
    void setValue(bool value)
    {
        std::lock_guard guard(lock_);
        value_ = value;
    }

private:
    mutable std::mutex lock_;
    bool value_ = false;
};

}  // namespace corvelle
