// UGA draw protocol (EFI 1.10 graphics, superseded by graphics output): still offered by older
// video drivers.
#pragma once

#include <Uefi/UefiBaseType.h>

// Describes the binary interface for drawing through older UEFI video drivers. GetMode and SetMode
// read and choose the resolution, colour depth and refresh rate, and Blt then fills or copies
// pixel rectangles within that mode. The size assertions pin the pixel and the function table to
// the layout that drivers use.
#define EFI_UGA_DRAW_PROTOCOL_GUID \
  { 0x982c298b, 0xf4fa, 0x41cb, { 0xb8, 0x38, 0x77, 0xaa, 0x68, 0x8f, 0xb8, 0x39 } }

typedef struct _EFI_UGA_DRAW_PROTOCOL EFI_UGA_DRAW_PROTOCOL;

// Blue comes first in memory, so pure red read as a little-endian UINT32 is 0x00FF0000.
typedef struct {
  UINT8 Blue;
  UINT8 Green;
  UINT8 Red;
  UINT8 Reserved;
} EFI_UGA_PIXEL;
static_assert(sizeof(EFI_UGA_PIXEL) == 4, "UGA pixel layout");

typedef enum {
  EfiUgaVideoFill,
  EfiUgaVideoToBltBuffer,
  EfiUgaBltBufferToVideo,
  EfiUgaVideoToVideo,
  // Equals 4, the number of operations above; it serves as a range bound and is not an operation
  // itself.
  EfiUgaBltMax
} EFI_UGA_BLT_OPERATION;

typedef EFI_STATUS(EFIAPI *EFI_UGA_DRAW_PROTOCOL_GET_MODE)(EFI_UGA_DRAW_PROTOCOL *This,
                                                           UINT32 *HorizontalResolution,
                                                           UINT32 *VerticalResolution, UINT32 *ColorDepth,
                                                           UINT32 *RefreshRate);
typedef EFI_STATUS(EFIAPI *EFI_UGA_DRAW_PROTOCOL_SET_MODE)(EFI_UGA_DRAW_PROTOCOL *This, UINT32 HorizontalResolution,
                                                           UINT32 VerticalResolution, UINT32 ColorDepth,
                                                           UINT32 RefreshRate);
// Delta is the length in bytes of one BltBuffer row: a buffer 100 pixels wide has a Delta of 400.
typedef EFI_STATUS(EFIAPI *EFI_UGA_DRAW_PROTOCOL_BLT)(EFI_UGA_DRAW_PROTOCOL *This, EFI_UGA_PIXEL *BltBuffer,
                                                      EFI_UGA_BLT_OPERATION BltOperation, UINTN SourceX,
                                                      UINTN SourceY, UINTN DestinationX, UINTN DestinationY,
                                                      UINTN Width, UINTN Height, UINTN Delta);

struct _EFI_UGA_DRAW_PROTOCOL {
  EFI_UGA_DRAW_PROTOCOL_GET_MODE GetMode;
  EFI_UGA_DRAW_PROTOCOL_SET_MODE SetMode;
  EFI_UGA_DRAW_PROTOCOL_BLT Blt;
};
static_assert(sizeof(EFI_UGA_DRAW_PROTOCOL) == 24, "UGA draw layout");

inline EFI_GUID gEfiUgaDrawProtocolGuid = EFI_UGA_DRAW_PROTOCOL_GUID;
