#pragma once
// Puts the serial transport behind the bridge library: every port name but the simulated bridge's
// opens a fresh SerialBackend on that tty. Call once at start-up, before the first open.

#include "SerialBackend.h"

void RegisterSerialTransport();
void RegisterSerialTransport(const SerialConfig& config);
