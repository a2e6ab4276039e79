#pragma once

#include <QString>

namespace corvelle {

// The application reports its failures as single lines on standard output;
// flushed at once so a log reader sees them in order with the daemon's.
void printLine(const QString& line);

}  // namespace corvelle
