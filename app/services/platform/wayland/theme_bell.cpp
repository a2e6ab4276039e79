// SPDX-License-Identifier: MIT
#include "services/platform/wayland/theme_bell.h"

#include "services/platform/shared/bounded_tool.h"

#include <chrono>

namespace corvelle {

void ThemeBell::ring()
{
    worker_.post([] {
        BoundedTool tool;
        tool.program = QStringLiteral("canberra-gtk-play");
        tool.arguments = {QStringLiteral("--id=bell"), QStringLiteral("--description=Corvelle")};
        tool.deadline = BoundedTool::Clock::now() + std::chrono::seconds(2);
        if (!BoundedTool::find(tool.program).isEmpty())
            tool.run();
    });
}

}  // namespace corvelle
