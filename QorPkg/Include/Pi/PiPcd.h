// Types of the configuration-value information interfaces (PI specification, volume 3,
// "PCD"): a token's type, size and name.
#pragma once

#include <Uefi/UefiBaseType.h>

typedef enum {
  EFI_PCD_TYPE_8,
  EFI_PCD_TYPE_16,
  EFI_PCD_TYPE_32,
  EFI_PCD_TYPE_64,
  EFI_PCD_TYPE_BOOL,
  EFI_PCD_TYPE_PTR
} EFI_PCD_TYPE;

typedef struct {
  EFI_PCD_TYPE PcdType;
  UINTN PcdSize;
  CHAR8 *PcdName;  // pool, owned by the caller; NULL when the database carries no names
} EFI_PCD_INFO;
static_assert(sizeof(EFI_PCD_INFO) == 24 && OFFSET_OF(EFI_PCD_INFO, PcdSize) == 8, "PCD information layout");
