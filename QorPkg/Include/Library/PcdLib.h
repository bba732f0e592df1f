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
extern const UINT8 _gPcd_FixedAtBuild_PcdShellProfileMask;
extern const UINT8 _gPcd_FixedAtBuild_PcdShellMapNameLength;
extern const UINT16 _gPcd_FixedAtBuild_PcdShellPrintBufferSize;
extern const UINT8 _gPcd_FixedAtBuild_PcdShellScreenLogCount;
extern const UINT8 _gPcd_FixedAtBuild_PcdShellMaxHistoryCommandCount;
extern const UINT16 _gPcd_FixedAtBuild_PcdShellMaxNestingDepth;
extern const BOOLEAN _gPcd_FixedAtBuild_PcdShellIncludeNtGuids;
extern const BOOLEAN _gPcd_FixedAtBuild_PcdUsbExtendedDecode;
extern const BOOLEAN _gPcd_FixedAtBuild_PcdShellDecodeIScsiMapNames;
extern const UINT32 _gPcd_FixedAtBuild_PcdShellVendorExtendedDecode;
extern const UINT32 _gPcd_FixedAtBuild_PcdSpinLockTimeout;
extern const UINT64 _gPcd_FixedAtBuild_PcdUartDefaultBaudRate;
extern const UINT64 _gPcd_FixedAtBuild_PcdSerialRegisterBase;
extern const BOOLEAN _gPcd_FixedAtBuild_PcdStatusCodeUseSerial;
extern const BOOLEAN _gPcd_FixedAtBuild_PcdStatusCodeUseMemory;
extern const UINT64 _gPcd_FixedAtBuild_PcdPciExpressBaseAddress;
extern const UINT32 _gPcd_FixedAtBuild_PcdErrorCodeSetVariable;
extern const BOOLEAN _gPcd_FixedAtBuild_PcdResetOnMemoryTypeInformationChange;
extern const BOOLEAN _gPcd_FixedAtBuild_PcdFullDatabase;
extern const UINT64 _gPcd_FixedAtBuild_PcdVpdBase;
extern const UINT32 _gPcd_FixedAtBuild_PcdCallbacksPerToken;
extern const UINT32 _gPcd_FixedAtBuild_PcdToviFwCfgSignature;
}

// ---- Dynamic configuration values, by token number ----
// The DXE instance (DxePcdLib) reads and writes them through the configuration database's
// protocol, located once; the early-phase instance (PeiPcdLib) through its PPI, located at every
// call. Values and statuses pass through unchanged.
UINT16 EFIAPI LibPcdGet16(UINTN TokenNumber);
UINT32 EFIAPI LibPcdGet32(UINTN TokenNumber);
UINT64 EFIAPI LibPcdGet64(UINTN TokenNumber);
BOOLEAN EFIAPI LibPcdGetBool(UINTN TokenNumber);
RETURN_STATUS EFIAPI LibPcdSet16(UINTN TokenNumber, UINT16 Value);
RETURN_STATUS EFIAPI LibPcdSet32(UINTN TokenNumber, UINT32 Value);
#if QOR_RELEASE_OLDER
// The older DXE instance returns the value written; the early-phase instance the status.
UINT64 EFIAPI LibPcdSet64(UINTN TokenNumber, UINT64 Value);
#else
RETURN_STATUS EFIAPI LibPcdSet64(UINTN TokenNumber, UINT64 Value);
#endif
RETURN_STATUS EFIAPI LibPcdSetBool(UINTN TokenNumber, BOOLEAN Value);
