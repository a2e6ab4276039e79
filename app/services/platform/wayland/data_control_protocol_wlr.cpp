// SPDX-License-Identifier: MIT
// The older wlr data-control behind data_control::Protocol.
#include "wlr-data-control-unstable-v1-client-protocol.h"

#define PROTOCOL_NAME(name) zwlr_data_control_##name
#define PROTOCOL_LABEL "wlr data-control"
#define PROTOCOL_ACCESSOR wlr
#include "services/platform/wayland/data_control_adapter.inc"
