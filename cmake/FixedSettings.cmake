# Build-time settings compiled into every image as `_gPcd_FixedAtBuild_<Name>` constants.
# Each entry: NAME TYPE CURRENT-RELEASE-VALUE OLDER-RELEASE-VALUE. An image manifest overrides a
# value with PCDS Name=Value; native test executables get the same table.
set(QOR_FIXED_SETTINGS
  "PcdMaximumUnicodeStringLength UINT32 1000000 1000000"
  "PcdMaximumAsciiStringLength UINT32 1000000 1000000"
  "PcdMaximumLinkedListLength UINT32 1000000 1000000"
  "PcdDebugIoPort UINT16 0x402 0x402"
  "PcdDebugPrintErrorLevel UINT32 0x8000004F 0x8000004F"
  "PcdFixedDebugPrintErrorLevel UINT32 0xFFFFFFFF 0xFFFFFFFF"
  "PcdDebugPropertyMask UINT8 0x2F 0x2F"
  "PcdReportStatusCodePropertyMask UINT8 0x07 0x07"
  "PcdUefiLibMaxPrintBufferSize UINT32 8000 320"
  "PcdShellSupportLevel UINT8 3 3"
  "PcdShellMapNameLength UINT8 50 50"
  "PcdShellPrintBufferSize UINT16 16000 16000"
  "PcdShellScreenLogCount UINT8 3 3"
  "PcdShellMaxHistoryCommandCount UINT8 32 32"
  "PcdShellIncludeNtGuids BOOLEAN 1 1"
  "PcdSpinLockTimeout UINT32 10000000 10000000"
  "PcdUartDefaultBaudRate UINT64 115200 115200"
  "PcdSerialRegisterBase UINT64 0x3F8 0x3F8"
  "PcdStatusCodeUseSerial BOOLEAN 0 0"
  "PcdStatusCodeUseMemory BOOLEAN 1 1"
  "PcdPciExpressBaseAddress UINT64 0x80000000 0x80000000"
  "PcdErrorCodeSetVariable UINT32 0x03058002 0x03058002"
  "PcdResetOnMemoryTypeInformationChange BOOLEAN 0 0"
)
