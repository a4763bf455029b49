#pragma once
// Puts the real links behind the bridge library: every port name but the simulated bridge's opens a
// fresh backend, the CAN interface backend for "plugin:interface" names and the serial transport for
// the rest. Call once at start-up, before the first open.

#include "QtCanBackend.h"
#include "device/serial/SerialBackend.h"

void RegisterLinkTransports(const SerialConfig& serial = {}, const QtCanConfig& can = {});
