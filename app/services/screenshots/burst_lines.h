// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

#include <array>

namespace corvelle {

// The printed lines of one burst of screenshots, a few of each kind: twenty
// thousand files moved in at once must not become sixty thousand lines. The
// first lines of a kind are printed as they come; the rest are counted and
// told in one line when the burst ends.
class BurstLines {
public:
    enum Kind { detected, adding, added, failed, dropped, kindCount };

    explicit BurstLines(int perKind) : perKind_(perKind) {}

    void print(Kind kind, const QString& line);
    // One line for each kind that printed less than it had to tell; then
    // the next burst starts afresh.
    void endBurst();

private:
    const int perKind_;
    std::array<int, kindCount> told_{};
};

}  // namespace corvelle
