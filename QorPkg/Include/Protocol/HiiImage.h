// HII image protocol (UEFI specification, "EFI HII Image Protocol").
#pragma once

#include <Uefi/UefiBaseType.h>
#include <Uefi/UefiInternalFormRepresentation.h>
#include <Protocol/GraphicsOutput.h>
#include <Protocol/HiiFont.h>

// Stores bitmaps in HII package lists and draws them. NewImage adds an image and returns an
// identifier, which GetImage, SetImage and DrawImageId use together with the package list handle.
// DrawImage skips the database and takes the pixels from the caller. Output goes through the same
// EFI_IMAGE_OUTPUT type that the font protocol uses.
#define EFI_HII_IMAGE_PROTOCOL_GUID \
  { 0x31a6406a, 0x6bdf, 0x4e46, { 0xb2, 0xa2, 0xeb, 0xaa, 0x89, 0xc4, 0x09, 0x20 } }

typedef struct _EFI_HII_IMAGE_PROTOCOL EFI_HII_IMAGE_PROTOCOL;

#define EFI_IMAGE_TRANSPARENT 0x00000001

typedef struct {
  UINT32 Flags;
  UINT16 Width;
  UINT16 Height;
  // Holds Width * Height pixels row by row without padding, so a 16 by 8 image takes 128 * 4 = 512
  // bytes.
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL *Bitmap;
} EFI_IMAGE_INPUT;
static_assert(sizeof(EFI_IMAGE_INPUT) == 16, "image input layout");

typedef UINT32 EFI_HII_DRAW_FLAGS;
#define EFI_HII_DRAW_FLAG_CLIP 0x00000001
// A mask over two bits, not a setting. Compare Flags & 0x30 with DEFAULT, FORCE_TRANS or
// FORCE_OPAQUE; DEFAULT leaves the choice to the image's own EFI_IMAGE_TRANSPARENT flag.
#define EFI_HII_DRAW_FLAG_TRANSPARENT 0x00000030
#define EFI_HII_DRAW_FLAG_DEFAULT 0x00000000
#define EFI_HII_DRAW_FLAG_FORCE_TRANS 0x00000010
#define EFI_HII_DRAW_FLAG_FORCE_OPAQUE 0x00000020
// The included font header defines the same macro. The repetition compiles because both
// definitions are identical, so change them together.
#define EFI_HII_DIRECT_TO_SCREEN 0x00000080

typedef EFI_STATUS(EFIAPI *EFI_HII_NEW_IMAGE)(CONST EFI_HII_IMAGE_PROTOCOL *This, EFI_HII_HANDLE PackageList,
                                              EFI_IMAGE_ID *ImageId, CONST EFI_IMAGE_INPUT *Image);
typedef EFI_STATUS(EFIAPI *EFI_HII_GET_IMAGE)(CONST EFI_HII_IMAGE_PROTOCOL *This, EFI_HII_HANDLE PackageList,
                                              EFI_IMAGE_ID ImageId, EFI_IMAGE_INPUT *Image);
typedef EFI_STATUS(EFIAPI *EFI_HII_SET_IMAGE)(CONST EFI_HII_IMAGE_PROTOCOL *This, EFI_HII_HANDLE PackageList,
                                              EFI_IMAGE_ID ImageId, CONST EFI_IMAGE_INPUT *Image);
typedef EFI_STATUS(EFIAPI *EFI_HII_DRAW_IMAGE)(CONST EFI_HII_IMAGE_PROTOCOL *This, EFI_HII_DRAW_FLAGS Flags,
                                               CONST EFI_IMAGE_INPUT *Image, EFI_IMAGE_OUTPUT **Blt, UINTN BltX,
                                               UINTN BltY);
typedef EFI_STATUS(EFIAPI *EFI_HII_DRAW_IMAGE_ID)(CONST EFI_HII_IMAGE_PROTOCOL *This, EFI_HII_DRAW_FLAGS Flags,
                                                  EFI_HII_HANDLE PackageList, EFI_IMAGE_ID ImageId,
                                                  EFI_IMAGE_OUTPUT **Blt, UINTN BltX, UINTN BltY);

struct _EFI_HII_IMAGE_PROTOCOL {
  EFI_HII_NEW_IMAGE NewImage;
  EFI_HII_GET_IMAGE GetImage;
  EFI_HII_SET_IMAGE SetImage;
  EFI_HII_DRAW_IMAGE DrawImage;
  EFI_HII_DRAW_IMAGE_ID DrawImageId;
};
static_assert(sizeof(EFI_HII_IMAGE_PROTOCOL) == 40, "HII image layout");

inline EFI_GUID gEfiHiiImageProtocolGuid = EFI_HII_IMAGE_PROTOCOL_GUID;
