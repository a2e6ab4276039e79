// SPDX-License-Identifier: MIT
#pragma once

namespace corvelle {

// `corvelle doctor`: one line per platform capability, the back-end in use
// or why there is none and how to get one. 0 when saving, pasting and the
// panel all work, 1 otherwise. Needs an application object, not a window.
int runDoctor();

}  // namespace corvelle
