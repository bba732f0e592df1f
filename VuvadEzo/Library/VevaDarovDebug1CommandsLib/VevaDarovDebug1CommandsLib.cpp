// The Debug-1 command library's constructor and destructor: the string package, the library's
// commands (registered in the table's order, each file adding its own row), the alias of dmem and
// bcfg under the profile "Debug1".
#include "Debug1Commands.h"
#include "Pci.h"

#include <Library/BcfgCommandLib.h>
#include <Library/PcdLib.h>

// Stays NULL until ShellCommandLibraryRegister fills it in through the pointer that
// Debug1CommandsInit passes. The same pointer goes to the unregister call at teardown.
EFI_HII_HANDLE gDebug1HiiHandle = NULL;

namespace {

// Bit 1 of the shell profile mask selects the Debug1 profile.
constexpr UINT8 kDebug1ProfileBit = 0x02;

EFI_GUID mDebug1HiiGuid = {0x25f200aa, 0xd3cb, 0x470a, {0xbf, 0x51, 0xe7, 0xd1, 0x62, 0xd2, 0x2e, 0x6f}};

// In the registration table's order; every command may change "lasterror".
constexpr SHELL_COMMAND_TABLE_ROW mDebug1Commands[] = {
    {u"setsize", SetsizeCommandHandler, STR_GET_HELP_SETSIZE, TRUE},
    {u"comp", CompCommandHandler, STR_GET_HELP_COMP, TRUE},
    {u"mode", ModeCommandHandler, STR_GET_HELP_MODE, TRUE},
    {u"memmap", MemmapCommandHandler, STR_GET_HELP_MEMMAP, TRUE},
    {u"eficompress", EficompressCommandHandler, STR_GET_HELP_EFICOMPRESS, TRUE},
    {u"efidecompress", EfidecompressCommandHandler, STR_GET_HELP_EFIDECOMPRESS, TRUE},
    {u"dmem", DmemCommandHandler, STR_GET_HELP_DMEM, TRUE},
    {u"loadpcirom", LoadpciromCommandHandler, STR_GET_HELP_LOADPCIROM, TRUE},
    {u"mm", MmCommandHandler, STR_GET_HELP_MM, TRUE},
    {u"setvar", SetvarCommandHandler, STR_GET_HELP_SETVAR, TRUE},
    {u"sermode", SermodeCommandHandler, STR_GET_HELP_SERMODE, TRUE},
    {u"pci", PciCommandHandler, STR_GET_HELP_PCI, TRUE},
    {u"smbiosview", SmbiosviewCommandHandler, STR_GET_HELP_SMBIOSVIEW, TRUE},
    {u"dmpstore", DmpstoreCommandHandler, STR_GET_HELP_DMPSTORE, TRUE},
    {u"dblk", DblkCommandHandler, STR_GET_HELP_DBLK, TRUE},
    {u"edit", EditCommandHandler, STR_GET_HELP_EDIT, TRUE},
    {u"hexedit", HexeditCommandHandler, STR_GET_HELP_HEXEDIT, TRUE},
};

// The row count comes from the array itself, so a new command needs just its row above. The last
// two fields tie the library to the profile name and to the mask bit that the constructor tests as
// well.
constexpr SHELL_COMMAND_LIBRARY mDebug1Library = {
    &mDebug1HiiGuid, Debug1CommandsStrings, mDebug1Commands, ARRAY_SIZE(mDebug1Commands), 0, Debug1CommandsManFile,
    u"Debug1", kDebug1ProfileBit,
};

}  // namespace

CONST CHAR16 *EFIAPI Debug1CommandsManFile(VOID) { return u"Debug1Commands"; }

EFI_STATUS EFIAPI Debug1CommandsInit(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  // A profile that is switched off is no error: the constructor succeeds with nothing registered,
  // so the image that links the library can still start. A mask of 0x03 has bit 1 set and
  // registers the commands; 0x01 leaves them out.
  if ((FixedPcdGet8(PcdShellProfileMask) & kDebug1ProfileBit) == 0) {
    return EFI_SUCCESS;
  }
  EFI_STATUS Status = ShellCommandLibraryRegister(&mDebug1Library, ImageHandle, TRUE, &gDebug1HiiHandle);
  // When registration fails, neither the alias nor bcfg is added.
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The alias follows the registration because it refers to dmem, which has to be a known command
  // by then.
  ShellCommandAddAlias(u"dmem", u"mem");
  BcfgCommandRegister(ImageHandle, SystemTable, u"Debug1");
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Debug1CommandsTeardown(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  ShellCommandLibraryUnregister(&gDebug1HiiHandle);
  BcfgCommandUnregister(ImageHandle, SystemTable);
  return EFI_SUCCESS;
}

// Walks the system table's configuration entries and stops at the first GUID that matches. The
// pointer handed back is the system's own table and not a copy, so the caller must not free it. If
// nothing matches, *Table keeps its old value and the status is EFI_NOT_FOUND.
EFI_STATUS EFIAPI Debug1GetConfigurationTable(CONST EFI_GUID *TableGuid, VOID **Table) {
  ASSERT(Table != NULL);
  for (UINTN Index = 0; Index < gST->NumberOfTableEntries; Index++) {
    if (CompareGuid(TableGuid, &gST->ConfigurationTable[Index].VendorGuid)) {
      *Table = gST->ConfigurationTable[Index].VendorTable;
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}
