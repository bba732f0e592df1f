// The device-path library of DXE images and applications: node accessors over the raw bytes, a
// validity check, and the whole-path operations, which it forwards to the firmware's device-path
// utilities protocol (located by the constructor) and the two text protocols (located on first
// use). Every path or text returned is a new pool buffer that the caller frees.
#pragma once

#include <Uefi.h>
#include <Protocol/DevicePath.h>

// Locates the device-path utilities protocol; a failure is an assertion failure.
EFI_STATUS EFIAPI UefiDevicePathLibConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

// ---- Nodes (the node must not be NULL) ----
UINT8 EFIAPI DevicePathType(CONST VOID *Node);
UINT8 EFIAPI DevicePathSubType(CONST VOID *Node);
// The 16-bit little-endian length of bytes 2-3 (read unaligned), header included.
UINTN EFIAPI DevicePathNodeLength(CONST VOID *Node);
EFI_DEVICE_PATH_PROTOCOL *EFIAPI NextDevicePathNode(CONST VOID *Node);
// Type 0x7F: the end of an instance or of the whole path.
BOOLEAN EFIAPI IsDevicePathEndType(CONST VOID *Node);
// Type 0x7F, sub-type 0xFF: the end of the whole path.
BOOLEAN EFIAPI IsDevicePathEnd(CONST VOID *Node);
// Stores the length (4 <= Length < 0x10000, asserted); returns it.
UINT16 EFIAPI SetDevicePathNodeLength(VOID *Node, UINTN Length);
// Writes the 4-byte end-of-path node.
VOID EFIAPI SetDevicePathEndNode(VOID *Node);

// TRUE when every node is at least 4 bytes long, the running size does not overflow, and the
// path ends with a 4-byte end node within MaxSize bytes (0: no limit).
BOOLEAN EFIAPI IsDevicePathValid(CONST EFI_DEVICE_PATH_PROTOCOL *DevicePath, UINTN MaxSize);

// ---- Whole paths, through the utilities protocol ----
UINTN EFIAPI GetDevicePathSize(CONST EFI_DEVICE_PATH_PROTOCOL *DevicePath);
EFI_DEVICE_PATH_PROTOCOL *EFIAPI DuplicateDevicePath(CONST EFI_DEVICE_PATH_PROTOCOL *DevicePath);
EFI_DEVICE_PATH_PROTOCOL *EFIAPI AppendDevicePath(CONST EFI_DEVICE_PATH_PROTOCOL *FirstDevicePath,
                                                  CONST EFI_DEVICE_PATH_PROTOCOL *SecondDevicePath);
EFI_DEVICE_PATH_PROTOCOL *EFIAPI AppendDevicePathNode(CONST EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                                                      CONST EFI_DEVICE_PATH_PROTOCOL *DevicePathNode);
EFI_DEVICE_PATH_PROTOCOL *EFIAPI AppendDevicePathInstance(CONST EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                                                          CONST EFI_DEVICE_PATH_PROTOCOL *DevicePathInstance);
// A copy of the instance at *DevicePath (its size, end node included, in *Size) and *DevicePath
// moved to the next instance (NULL after the last); NULL when no instance is left.
EFI_DEVICE_PATH_PROTOCOL *EFIAPI GetNextDevicePathInstance(EFI_DEVICE_PATH_PROTOCOL **DevicePath, UINTN *Size);

// ---- Handles and files ----
// The device path installed on the handle, or NULL (not a copy).
EFI_DEVICE_PATH_PROTOCOL *EFIAPI DevicePathFromHandle(EFI_HANDLE Handle);
// The device's path (none for a NULL handle) followed by a file-path node holding FileName; NULL
// when the handle has no path, the name does not fit one node, or memory is short.
EFI_DEVICE_PATH_PROTOCOL *EFIAPI BuildFileDevicePath(EFI_HANDLE Device, CONST CHAR16 *FileName);
// The first instance of the protocol, or NULL.
VOID *EFIAPI DevicePathLibLocateProtocol(EFI_GUID *ProtocolGuid);

// ---- Text, through the text protocols (NULL when a protocol is missing) ----
CHAR16 *EFIAPI DevicePathToText(CONST EFI_DEVICE_PATH_PROTOCOL *DevicePath, BOOLEAN DisplayOnly,
                                BOOLEAN AllowShortcuts);
EFI_DEVICE_PATH_PROTOCOL *EFIAPI TextToDevicePath(CONST CHAR16 *TextDevicePath);
