// Capsule GUID of firmware-management capsules (UEFI specification, "Delivery of Capsules via
// file on Mass Storage Device" and "Firmware Management Protocol").
#pragma once

#include <Uefi/UefiBaseType.h>

#define EFI_FIRMWARE_MANAGEMENT_CAPSULE_ID_GUID \
  { 0x6dcbd5ed, 0xe82d, 0x4c44, { 0xbd, 0xa1, 0x71, 0x94, 0x19, 0x9a, 0xd9, 0x2a } }

inline EFI_GUID gEfiFmpCapsuleGuid = EFI_FIRMWARE_MANAGEMENT_CAPSULE_ID_GUID;
