// SPDX-License-Identifier: MIT
// The standard ext data-control behind data_control::Protocol.
#include "ext-data-control-v1-client-protocol.h"

#define PROTOCOL_NAME(name) ext_data_control_##name
#define PROTOCOL_LABEL "ext data-control"
#define PROTOCOL_ACCESSOR ext
#include "services/platform/wayland/data_control_adapter.inc"
