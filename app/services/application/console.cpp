// SPDX-License-Identifier: MIT
#include "services/application/console.h"

#include <cstdio>

namespace corvelle {

namespace {

bool silenced = false;

}  // namespace

void silenceLines()
{
    silenced = true;
}

void printLine(const QString& line)
{
    if (!silenced)
        printReportLine(line);
}

void printReportLine(const QString& line)
{
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

}  // namespace corvelle
