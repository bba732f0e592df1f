// Shared by the base library's source files: the string limits and small helpers.
#pragma once

#include <Library/BaseLib.h>
#include <Library/DebugLib.h>
#include <Library/PcdLib.h>

#define QOR_MAX_UNICODE_LENGTH ((UINTN)FixedPcdGet32 (PcdMaximumUnicodeStringLength))
#define QOR_MAX_ASCII_LENGTH ((UINTN)FixedPcdGet32 (PcdMaximumAsciiStringLength))
#define QOR_MAX_LIST_LENGTH ((UINTN)FixedPcdGet32 (PcdMaximumLinkedListLength))
