// Simple pointer protocol (UEFI specification, "Console Support").
#pragma once

#include <Uefi/UefiBaseType.h>

#define EFI_SIMPLE_POINTER_PROTOCOL_GUID \
  { 0x31878c87, 0x0b75, 0x11d5, { 0x9a, 0x4f, 0x00, 0x90, 0x27, 0x3f, 0xc1, 0x4d } }

typedef struct _EFI_SIMPLE_POINTER_PROTOCOL EFI_SIMPLE_POINTER_PROTOCOL;

// Movement since the last read, in counts; a resolution of 0 means the device lacks that axis.
typedef struct {
  INT32 RelativeMovementX;
  INT32 RelativeMovementY;
  INT32 RelativeMovementZ;
  BOOLEAN LeftButton;
  BOOLEAN RightButton;
} EFI_SIMPLE_POINTER_STATE;
static_assert(sizeof(EFI_SIMPLE_POINTER_STATE) == 16, "simple pointer state layout");

typedef struct {
  UINT64 ResolutionX;  // counts per millimetre
  UINT64 ResolutionY;
  UINT64 ResolutionZ;
  BOOLEAN LeftButton;  // TRUE when the device has one
  BOOLEAN RightButton;
} EFI_SIMPLE_POINTER_MODE;
static_assert(sizeof(EFI_SIMPLE_POINTER_MODE) == 32, "simple pointer mode layout");

typedef EFI_STATUS(EFIAPI *EFI_SIMPLE_POINTER_RESET)(EFI_SIMPLE_POINTER_PROTOCOL *This, BOOLEAN ExtendedVerification);
// EFI_NOT_READY when the state did not change since the last call.
typedef EFI_STATUS(EFIAPI *EFI_SIMPLE_POINTER_GET_STATE)(EFI_SIMPLE_POINTER_PROTOCOL *This,
                                                         EFI_SIMPLE_POINTER_STATE *State);

struct _EFI_SIMPLE_POINTER_PROTOCOL {
  EFI_SIMPLE_POINTER_RESET Reset;
  EFI_SIMPLE_POINTER_GET_STATE GetState;
  EFI_EVENT WaitForInput;
  EFI_SIMPLE_POINTER_MODE *Mode;
};
static_assert(sizeof(EFI_SIMPLE_POINTER_PROTOCOL) == 32, "simple pointer protocol layout");

inline EFI_GUID gEfiSimplePointerProtocolGuid = EFI_SIMPLE_POINTER_PROTOCOL_GUID;
