// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QtGlobal>

namespace corvelle {

// The most a slot can take: the daemon reads a request of at most 16 MiB,
// and the text travels in one, escaped as JSON, beside a few hundred bytes
// of envelope.
constexpr qsizetype maxSlotRequestBytes = 16 * 1024 * 1024 - 4096;

// The text, cut at a character boundary so that it fits in one request;
// unchanged when it fits already.
QString cutToSlotSize(const QString& text);

}  // namespace corvelle
