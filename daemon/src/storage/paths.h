// SPDX-License-Identifier: MIT
#pragma once

#include "util/result.h"

#include <string>

namespace corvelle {

// HOME when set and not empty, else the current user's entry in the user database.
Result<std::string> home_folder();

// $XDG_DATA_HOME when absolute, else <home>/.local/share, then "Corvelle".
Result<std::string> data_folder();

// <data folder>/corvelle.db
Result<std::string> database_path();

}  // namespace corvelle
