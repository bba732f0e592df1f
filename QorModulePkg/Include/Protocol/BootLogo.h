// The platform's boot-logo record: the area a logo was drawn in, handed over so that the boot
// manager can clear it (no image and a zero area) before a boot option starts.
#pragma once

#include <Uefi.h>
#include <Protocol/GraphicsOutput.h>

#define BOOT_LOGO_PROTOCOL_GUID \
  {0x6FC040F0, 0xD401, 0x4ECD, {0x82, 0x9D, 0xEC, 0xA7, 0x5C, 0x2D, 0x60, 0x8A}}

typedef struct _BOOT_LOGO_PROTOCOL BOOT_LOGO_PROTOCOL;

typedef EFI_STATUS(EFIAPI *BOOT_LOGO_SET_BOOT_LOGO)(BOOT_LOGO_PROTOCOL *This, EFI_GRAPHICS_OUTPUT_BLT_PIXEL *BltBuffer,
                                                    UINTN DestinationX, UINTN DestinationY, UINTN Width,
                                                    UINTN Height);

struct _BOOT_LOGO_PROTOCOL {
  BOOT_LOGO_SET_BOOT_LOGO SetBootLogo;
};

inline EFI_GUID gBootLogoProtocolGuid = BOOT_LOGO_PROTOCOL_GUID;
