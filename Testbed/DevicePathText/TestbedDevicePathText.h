// The testbed's device-path services: utilities, to-text and from-text protocol records (tests
// call them directly; results come from the C heap until the services are installed on a
// machine, from its pool after). Host code.
#pragma once

#include <Uefi.h>
#include <Protocol/DevicePathFromText.h>
#include <Protocol/DevicePathToText.h>
#include <Protocol/DevicePathUtilities.h>

namespace testbed {

extern EFI_DEVICE_PATH_UTILITIES_PROTOCOL gDevicePathUtilities;
extern EFI_DEVICE_PATH_TO_TEXT_PROTOCOL gDevicePathToText;
extern EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL gDevicePathFromText;

// Frees what the three protocols returned (the pool they allocated it from).
void DevicePathTextFree(void *Buffer);

}  // namespace testbed
