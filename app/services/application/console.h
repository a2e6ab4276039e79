// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

namespace corvelle {

// The application reports its failures as single lines on standard output;
// flushed at once so a log reader sees them in order with the daemon's.
void printLine(const QString& line);
// For a command whose output is its own report: the components it asks
// keep their lines to themselves.
void silenceLines();
// Printed even when the others are silenced.
void printReportLine(const QString& line);

}  // namespace corvelle
