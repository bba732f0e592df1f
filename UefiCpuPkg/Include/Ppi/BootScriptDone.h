// Boot-script done PPI: installed, without an interface, by the S3 resume module once the
// boot-script executor has come back and before the jump to the operating system's waking vector.
// The GUID is this firmware's own.
#pragma once

#include <PiPei.h>

#define BOOT_SCRIPT_DONE_PPI_GUID \
  { 0x1a102953, 0x76d2, 0x432e, { 0xab, 0xe2, 0xcc, 0x4c, 0x05, 0xbd, 0xce, 0x44 } }

inline EFI_GUID gBootScriptDonePpiGuid = BOOT_SCRIPT_DONE_PPI_GUID;
