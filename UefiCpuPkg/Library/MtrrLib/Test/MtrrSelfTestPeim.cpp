// A test module that gives the MTRRs the platform's first settings in a real early-phase image:
// the fixed ranges and the default type write-back (set-all), then UC for the legacy video
// range and for [2 GiB, 4 GiB), and a refused unaligned request. It writes one line to the debug
// port (in both releases, without the debug library) with the statuses and the registers as
// get-all reads them back.
#include <PiPei.h>
#include <Library/BaseMemoryLib.h>
#include <Library/IoLib.h>
#include <Library/MtrrLib.h>
#include <Library/PrintLib.h>

EFI_STATUS EFIAPI MtrrSelfTestEntry(EFI_PEI_FILE_HANDLE FileHandle, CONST EFI_PEI_SERVICES **PeiServices) {
  MTRR_SETTINGS Settings;
  ZeroMem(&Settings, sizeof(Settings));
  CONST BOOLEAN Supported = MtrrIsSupported();
  MtrrReadAll(&Settings);
  SetMem(&Settings.Fixed, sizeof(Settings.Fixed), CacheWriteBack);
  ZeroMem(&Settings.Variables, sizeof(Settings.Variables));
  Settings.MtrrDefType = 0xC06;
  MtrrWriteAll(&Settings);
  CONST RETURN_STATUS Video = MtrrSetMemoryAttribute(0xA0000, 0x60000, CacheUncacheable);
  CONST RETURN_STATUS Hole = MtrrSetMemoryAttribute(0x80000000, 0x80000000, CacheUncacheable);
  CONST RETURN_STATUS Unaligned = MtrrSetMemoryAttribute(0x100000, 0x1800, CacheWriteBack);
  ZeroMem(&Settings, sizeof(Settings));
  MtrrReadAll(&Settings);
  UINT32 Valid = 0;
  for (UINT32 Index = 0; Index < MtrrVariableCount(); Index++) {
    Valid += (Settings.Variables.Mtrr[Index].Mask & BIT11) != 0 ? 1 : 0;
  }
  CHAR8 Line[320];
  PrintToAsciiBuffer(Line, sizeof(Line),
                     "MTRR self-test: supported=%d variable=%d statuses=%lx,%lx,%lx deftype=%lx fixed0=%lx fixed2=%lx "
                     "base0=%lx mask0=%lx valid=%d\n",
                     Supported, MtrrVariableCount(), (UINT64)Video, (UINT64)Hole, (UINT64)Unaligned,
                     Settings.MtrrDefType, Settings.Fixed.Mtrr[0], Settings.Fixed.Mtrr[2],
                     Settings.Variables.Mtrr[0].Base, Settings.Variables.Mtrr[0].Mask, Valid);
  for (CONST CHAR8 *At = Line; *At != '\0'; At++) {
    IoWrite8(0x402, (UINT8)*At);
  }
  return EFI_SUCCESS;
}
