// dmem: dumps memory in hexadecimal (by default the system table, followed by a summary of its
// pointers and of the well-known configuration tables), or memory-mapped I/O through the first
// PCI root bridge.
#include "Debug1Commands.h"

#include <Guid/Acpi.h>
#include <Guid/Mps.h>
#include <Guid/SalSystemTable.h>
#include <Guid/SmBios.h>
#include <Protocol/PciRootBridgeIo.h>

namespace {

// Used when no size is typed; typed sizes are read as hexadecimal, so the same amount is entered
// as 200.
constexpr UINTN kDefaultSize = 512;

CONST SHELL_PARAM_CHECK mDmemParamList[] = {{u"-mmio", ParamFlag}, {NULL, ParamFlag}};

// The bytes are first copied through the root bridge into a pool buffer and dumped from there. The
// dump is still labelled with Address, not with the place of the buffer.
SHELL_STATUS DmemDisplayMmio(UINT64 Address, UINTN Size) {
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *RootBridge = NULL;
  if (EFI_ERROR(gBS->LocateProtocol(&gEfiPciRootBridgeIoProtocolGuid, NULL, reinterpret_cast<VOID **>(&RootBridge)))) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_GEN_PCIRBIO_NF, gDebug1HiiHandle, u"dmem");
    return SHELL_NOT_FOUND;
  }
  UINT8 *Buffer = static_cast<UINT8 *>(AllocateZeroedPool(Size));
  if (Buffer == NULL) {
    return SHELL_OUT_OF_RESOURCES;
  }
  SHELL_STATUS ShellStatus = SHELL_SUCCESS;
  // With a width of one byte the count passed to Read equals the number of bytes, so Size serves
  // for both the buffer and the transfer.
  if (EFI_ERROR(RootBridge->Mem.Read(RootBridge, EfiPciWidthUint8, Address, Size, Buffer))) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_GEN_PCIRBIO_ER, gDebug1HiiHandle, u"dmem");
    ShellStatus = SHELL_NOT_FOUND;
  } else {
    ShellPrintHiiFmt(-1, -1, NULL, STR_DMEM_MMIO_HEADER, gDebug1HiiHandle, Address, (UINT32)Size);
    ShellHexDump(2, (UINTN)Address, Size, Buffer);
  }
  FreePoolBuffer(Buffer);
  return ShellStatus;
}

// The system table's pointers and those of the configuration tables dmem knows; for each kind the
// last matching entry counts.
VOID DmemShowSystemTableSummary(UINT64 Address) {
  // Zero stands for a table that was not found and is printed as such.
  UINT64 Acpi20 = 0, Acpi = 0, Sal = 0, Smbios = 0, Mps = 0;
  for (UINTN Index = 0; Index < gST->NumberOfTableEntries; Index++) {
    CONST EFI_CONFIGURATION_TABLE *Entry = &gST->ConfigurationTable[Index];
    UINT64 Table = (UINT64)(UINTN)Entry->VendorTable;
    if (CompareGuid(&Entry->VendorGuid, &gEfiAcpi20TableGuid)) {
      Acpi20 = Table;
    } else if (CompareGuid(&Entry->VendorGuid, &gEfiAcpi10TableGuid)) {
      Acpi = Table;
    } else if (CompareGuid(&Entry->VendorGuid, &gEfiSalSystemTableGuid)) {
      Sal = Table;
    } else if (CompareGuid(&Entry->VendorGuid, &gEfiSmbiosTableGuid) ||
               CompareGuid(&Entry->VendorGuid, &gEfiSmbios3TableGuid)) {
      Smbios = Table;
    } else if (CompareGuid(&Entry->VendorGuid, &gEfiMpsTableGuid)) {
      Mps = Table;
    }
  }
  ShellPrintHiiFmt(-1, -1, NULL, STR_DMEM_SYSTEM_TABLE, gDebug1HiiHandle, Address, gST->Hdr.HeaderSize,
                   gST->Hdr.Revision, (UINT64)(UINTN)gST->ConIn, (UINT64)(UINTN)gST->ConOut,
                   (UINT64)(UINTN)gST->StdErr, (UINT64)(UINTN)gST->RuntimeServices,
                   (UINT64)(UINTN)gST->BootServices, Sal, Acpi, Acpi20, Mps, Smbios);
}

// A hexadecimal argument; FALSE (reported) when it is not one.
BOOLEAN DmemReadHex(CONST CHAR16 *Text, UINT64 *Value) {
  // The text is tested as a whole before it is converted, and both calls force base 16: "200"
  // gives 512 without any prefix. Value is the caller's default until the conversion writes it.
  if (!ShellIsNumber(Text, TRUE, FALSE) || EFI_ERROR(ShellTextToU64(Text, Value, TRUE, FALSE))) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_GEN_PARAM_INV, gDebug1HiiHandle, u"dmem", Text);
    return FALSE;
  }
  return TRUE;
}

}  // namespace

// Address and Size start with their defaults and are overwritten only by arguments that are
// present, so "dmem" alone dumps 512 bytes of the system table. Once the parse has succeeded,
// every path runs on to the end, where Package is freed.
SHELL_STATUS EFIAPI DmemCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  LIST_LINK *Package = NULL;
  SHELL_STATUS ShellStatus = SHELL_SUCCESS;
  if (!Debug1ParseCommandLine(mDmemParamList, u"dmem", FALSE, &Package, &ShellStatus)) {
    return ShellStatus;
  }
  UINTN Count = Debug1ArgumentCount(Package);
  UINT64 Address = (UINT64)(UINTN)gST;
  UINT64 Size = kDefaultSize;
  if (Count > 2) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_GEN_TOO_MANY, gDebug1HiiHandle, u"dmem");
    ShellStatus = SHELL_INVALID_PARAMETER;
  } else if ((Count >= 1 && !DmemReadHex(ShellParamGetRaw(Package, 1), &Address)) ||
             (Count >= 2 && !DmemReadHex(ShellParamGetRaw(Package, 2), &Size))) {
    ShellStatus = SHELL_INVALID_PARAMETER;
  } else if (ShellParamGetFlag(Package, u"-mmio")) {
    ShellStatus = DmemDisplayMmio(Address, (UINTN)Size);
  } else {
    ShellPrintHiiFmt(-1, -1, NULL, STR_DMEM_HEADER, gDebug1HiiHandle, Address, (UINT32)Size);
    // Without -mmio the memory is dumped in place, with no copy: Address is both the label and the
    // pointer that is read.
    ShellHexDump(2, (UINTN)Address, (UINTN)Size, (VOID *)(UINTN)Address);
  }
  // The address decides here, not the number of arguments: typing the system table's own address
  // brings the summary too, and a failed dump suppresses it.
  if (ShellStatus == SHELL_SUCCESS && Address == (UINT64)(UINTN)gST) {
    DmemShowSystemTableSummary(Address);
  }
  ShellParamFree(Package);
  return ShellStatus;
}
