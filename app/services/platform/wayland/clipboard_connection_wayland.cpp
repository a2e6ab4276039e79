// SPDX-License-Identifier: MIT
#include "services/platform/clipboard_connection.h"
#include "services/platform/shared/bounded_tool.h"

#include <algorithm>

namespace corvelle {

namespace {

// More than any owner offers; a longer list is cut here.
constexpr int maxFormats = 256;
constexpr qsizetype maxFormatListBytes = 64 * 1024;

// Each call runs wl-paste, which reads the selection through wlr
// data-control: it needs no focus, and an owner that never delivers holds
// up only this thread, and only until the deadline.
class WaylandClipboardConnection final : public ClipboardConnection {
public:
    QStringList formats(Deadline deadline) override
    {
        BoundedTool tool;
        tool.program = QStringLiteral("wl-paste");
        tool.arguments = {QStringLiteral("--list-types")};
        tool.maxOutput = maxFormatListBytes;
        tool.deadline = deadline;
        // With nothing on the clipboard wl-paste says "No selection" and
        // exits with 1: no formats, as for any other failure.
        const auto result = tool.run();
        if (!result.succeeded())
            return {};
        QStringList formats;
        for (const QByteArray& line : result.output.split('\n')) {
            const QByteArray name = line.trimmed();
            if (!name.isEmpty() && formats.size() < maxFormats)
                formats << QString::fromUtf8(name);
        }
        formats.removeDuplicates();
        return formats;
    }

    std::optional<Data> read(const QString& format, qsizetype maxBytes, Deadline deadline) override
    {
        if (format.isEmpty())
            return std::nullopt;
        BoundedTool tool;
        tool.program = QStringLiteral("wl-paste");
        // Exactly what the owner offers: no newline added to text.
        tool.arguments = {QStringLiteral("--no-newline"), QStringLiteral("--type"), format};
        tool.maxOutput = std::max<qsizetype>(maxBytes, 0);
        tool.deadline = deadline;
        const auto result = tool.run();
        if (result.cut)
            return Data{result.output, true};
        if (!result.succeeded())
            return std::nullopt;
        return Data{result.output, false};
    }
};

}  // namespace

ClipboardConnection::Opened ClipboardConnection::openWayland()
{
    if (qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        return {nullptr, QStringLiteral("No Wayland display: WAYLAND_DISPLAY is not set")};
    if (BoundedTool::find(QStringLiteral("wl-paste")).isEmpty())
        return {nullptr, QStringLiteral("wl-paste is not installed (package wl-clipboard)")};
    return {std::make_unique<WaylandClipboardConnection>(), QString()};
}

}  // namespace corvelle
