// Fixed build settings: every image's generated entry code defines one constant
// `_gPcd_FixedAtBuild_<Name>` per setting of cmake/FixedSettings.cmake (native test executables
// get the same table). Dynamic configuration values go through the configuration-value client.
#pragma once

#include <Base.h>

#define _PCD_FIXED_NAME(TokenName) _gPcd_FixedAtBuild_##TokenName
#define FixedPcdGet8(TokenName) _PCD_FIXED_NAME(TokenName)
#define FixedPcdGet16(TokenName) _PCD_FIXED_NAME(TokenName)
#define FixedPcdGet32(TokenName) _PCD_FIXED_NAME(TokenName)
#define FixedPcdGet64(TokenName) _PCD_FIXED_NAME(TokenName)
#define FixedPcdGetBool(TokenName) _PCD_FIXED_NAME(TokenName)

extern "C" {
extern const UINT32 _gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength;
extern const UINT32 _gPcd_FixedAtBuild_PcdMaximumAsciiStringLength;
extern const UINT32 _gPcd_FixedAtBuild_PcdMaximumLinkedListLength;
extern const UINT16 _gPcd_FixedAtBuild_PcdDebugIoPort;
extern const UINT32 _gPcd_FixedAtBuild_PcdDebugPrintErrorLevel;
extern const UINT32 _gPcd_FixedAtBuild_PcdFixedDebugPrintErrorLevel;
extern const UINT8 _gPcd_FixedAtBuild_PcdDebugPropertyMask;
extern const UINT8 _gPcd_FixedAtBuild_PcdReportStatusCodePropertyMask;
extern const UINT32 _gPcd_FixedAtBuild_PcdUefiLibMaxPrintBufferSize;
extern const UINT8 _gPcd_FixedAtBuild_PcdShellSupportLevel;
extern const UINT8 _gPcd_FixedAtBuild_PcdShellMapNameLength;
extern const UINT16 _gPcd_FixedAtBuild_PcdShellPrintBufferSize;
extern const UINT8 _gPcd_FixedAtBuild_PcdShellScreenLogCount;
extern const UINT8 _gPcd_FixedAtBuild_PcdShellMaxHistoryCommandCount;
extern const UINT32 _gPcd_FixedAtBuild_PcdSpinLockTimeout;
extern const UINT64 _gPcd_FixedAtBuild_PcdUartDefaultBaudRate;
extern const UINT64 _gPcd_FixedAtBuild_PcdSerialRegisterBase;
extern const BOOLEAN _gPcd_FixedAtBuild_PcdStatusCodeUseSerial;
extern const BOOLEAN _gPcd_FixedAtBuild_PcdStatusCodeUseMemory;
extern const UINT64 _gPcd_FixedAtBuild_PcdPciExpressBaseAddress;
}
