// Device path utilities protocol (UEFI specification, "Device Path Utilities"). Every returned
// path is a new pool buffer that the caller frees.
#pragma once

#include <Uefi/UefiBaseType.h>
#include <Protocol/DevicePath.h>

// Defines a table of functions that measure, copy, join, split and create device paths. The
// functions that build paths take const inputs and return a separate buffer, so a caller extending
// a path in steps has to free each intermediate result.
#define EFI_DEVICE_PATH_UTILITIES_PROTOCOL_GUID \
  { 0x0379be4e, 0xd706, 0x437d, { 0xb0, 0x37, 0xed, 0xb8, 0x2f, 0xb7, 0x72, 0xa4 } }

// The size is in bytes and includes the end node, so it can be used directly to allocate and copy.
typedef UINTN(EFIAPI *EFI_DEVICE_PATH_UTILS_GET_DEVICE_PATH_SIZE)(CONST EFI_DEVICE_PATH_PROTOCOL *DevicePath);
typedef EFI_DEVICE_PATH_PROTOCOL *(EFIAPI *EFI_DEVICE_PATH_UTILS_DUP_DEVICE_PATH)(
    CONST EFI_DEVICE_PATH_PROTOCOL *DevicePath);
typedef EFI_DEVICE_PATH_PROTOCOL *(EFIAPI *EFI_DEVICE_PATH_UTILS_APPEND_PATH)(CONST EFI_DEVICE_PATH_PROTOCOL *Src1,
                                                                             CONST EFI_DEVICE_PATH_PROTOCOL *Src2);
// Appends a single node; use the path variant above to join everything up to the end node of a
// second path.
typedef EFI_DEVICE_PATH_PROTOCOL *(EFIAPI *EFI_DEVICE_PATH_UTILS_APPEND_NODE)(
    CONST EFI_DEVICE_PATH_PROTOCOL *DevicePath, CONST EFI_DEVICE_PATH_PROTOCOL *DeviceNode);
typedef EFI_DEVICE_PATH_PROTOCOL *(EFIAPI *EFI_DEVICE_PATH_UTILS_APPEND_INSTANCE)(
    CONST EFI_DEVICE_PATH_PROTOCOL *DevicePath, CONST EFI_DEVICE_PATH_PROTOCOL *DevicePathInstance);
// Works as an iterator: each call copies one instance and moves *DevicePathInstance to the next,
// or sets it to NULL after the last. Pass a copy of the path pointer, or the original is lost.
typedef EFI_DEVICE_PATH_PROTOCOL *(EFIAPI *EFI_DEVICE_PATH_UTILS_GET_NEXT_INSTANCE)(
    EFI_DEVICE_PATH_PROTOCOL **DevicePathInstance, UINTN *DevicePathInstanceSize);
typedef BOOLEAN(EFIAPI *EFI_DEVICE_PATH_UTILS_IS_MULTI_INSTANCE)(CONST EFI_DEVICE_PATH_PROTOCOL *DevicePath);
// NodeLength includes the 4-byte header, so a PCI node is requested with 6, not 2.
typedef EFI_DEVICE_PATH_PROTOCOL *(EFIAPI *EFI_DEVICE_PATH_UTILS_CREATE_NODE)(UINT8 NodeType, UINT8 NodeSubType,
                                                                             UINT16 NodeLength);

typedef struct {
  EFI_DEVICE_PATH_UTILS_GET_DEVICE_PATH_SIZE GetDevicePathSize;
  EFI_DEVICE_PATH_UTILS_DUP_DEVICE_PATH DuplicateDevicePath;
  EFI_DEVICE_PATH_UTILS_APPEND_PATH AppendDevicePath;
  EFI_DEVICE_PATH_UTILS_APPEND_NODE AppendDeviceNode;
  EFI_DEVICE_PATH_UTILS_APPEND_INSTANCE AppendDevicePathInstance;
  EFI_DEVICE_PATH_UTILS_GET_NEXT_INSTANCE GetNextDevicePathInstance;
  EFI_DEVICE_PATH_UTILS_IS_MULTI_INSTANCE IsDevicePathMultiInstance;
  EFI_DEVICE_PATH_UTILS_CREATE_NODE CreateDeviceNode;
} EFI_DEVICE_PATH_UTILITIES_PROTOCOL;
// Callers reach each function by its offset, so the eight pointers must keep their order.
static_assert(sizeof(EFI_DEVICE_PATH_UTILITIES_PROTOCOL) == 64, "device path utilities layout");

inline EFI_GUID gEfiDevicePathUtilitiesProtocolGuid = EFI_DEVICE_PATH_UTILITIES_PROTOCOL_GUID;
