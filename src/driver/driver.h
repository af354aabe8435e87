// The driver entry: the one exported function of the codec library.
#pragma once

#include <cstdint>

extern "C" intptr_t DriverProc(uintptr_t driverId, void* driverHandle, uint32_t message,
                               intptr_t lParam1, intptr_t lParam2);
