// pci: lists every PCI function below every root bridge with its class names, or dumps one
// function's configuration space (with the extended space of a PCI Express function) and, with
// "-i", explains its registers.
#include "Pci.h"

#include <IndustryStandard/Acpi.h>

namespace {

constexpr UINT8 kPciExpressCapabilityId = 0x10;
// A function's 0x1000 bytes of configuration space less the first 0x100, which PciDump reads
// separately.
constexpr UINTN kExtendedSize = 0xF00;  // offsets 0x100-0xFFF

// The entry with the NULL name ends the list, so a new option has to go before it.
CONST SHELL_PARAM_CHECK mPciParamList[] = {{u"-s", ParamValue},
                                           {u"-i", ParamFlag},
#if !QOR_RELEASE_OLDER
                                           {u"-ec", ParamValue},
#endif
                                           {NULL, ParamFlag}};

// The root bridge of Handle and its resource descriptors (NULL when Configuration answers
// EFI_UNSUPPORTED).
EFI_STATUS PciRootBridgeResources(EFI_HANDLE Handle, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL **RootBridge,
                                  CONST UINT8 **Descriptors) {
  *Descriptors = NULL;
  EFI_STATUS Status = gBS->HandleProtocol(Handle, &gEfiPciRootBridgeIoProtocolGuid, reinterpret_cast<VOID **>(RootBridge));
  if (EFI_ERROR(Status)) {
    return Status;
  }
  VOID *Resources = NULL;
  Status = (*RootBridge)->Configuration(*RootBridge, &Resources);
  // A bridge that cannot report its resources is still usable: the caller gets success with
  // *Descriptors left NULL, which PciNextBusRange turns into buses 0-255. Other errors are passed
  // on.
  if (Status == EFI_UNSUPPORTED) {
    return EFI_SUCCESS;
  }
  *Descriptors = static_cast<CONST UINT8 *>(Resources);
  return Status;
}

// The next bus-number range of the descriptors (0-255 without descriptors); *IsEnd at the end tag.
EFI_STATUS PciNextBusRange(CONST UINT8 **Descriptors, UINT16 *MinBus, UINT16 *MaxBus, BOOLEAN *IsEnd) {
  *IsEnd = FALSE;
  // The cursor stays NULL, so each call gives the same range and never sets *IsEnd. The caller has
  // to stop after one call, as PciList does with Once.
  if (*Descriptors == NULL) {
    *MinBus = 0;
    *MaxBus = 255;
    return EFI_SUCCESS;
  }
  // Descriptors of other resource types are stepped over until one for bus numbers turns up. The
  // cursor moves on before the range is returned, so the next call continues behind it; at the end
  // tag it stays put, and a further call reports the end again.
  for (;;) {
    CONST UINT8 *Descriptor = *Descriptors;
    if (Descriptor[0] == ACPI_END_TAG_DESCRIPTOR) {
      *IsEnd = TRUE;
      return EFI_SUCCESS;
    }
    // The cursor advances by the size of an address space descriptor, so an entry with another tag
    // cannot be skipped and ends the walk with an error.
    if (Descriptor[0] != ACPI_ADDRESS_SPACE_DESCRIPTOR) {
      return EFI_INVALID_PARAMETER;
    }
    *Descriptors += sizeof(EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR);
    // The range's minimum and maximum are 64-bit fields at offsets 14 and 22 of the descriptor,
    // where alignment is not given, hence the unaligned reads.
    if (Descriptor[3] == ACPI_ADDRESS_SPACE_TYPE_BUS) {
      *MinBus = (UINT16)ReadUnaligned64(reinterpret_cast<CONST UINT64 *>(Descriptor + 14));
      *MaxBus = (UINT16)ReadUnaligned64(reinterpret_cast<CONST UINT64 *>(Descriptor + 22));
      return EFI_SUCCESS;
    }
  }
}

// The first root bridge of the segment without descriptors, or whose bus ranges hold the bus.
EFI_STATUS PciFindRootBridge(CONST EFI_HANDLE *Handles, UINTN Count, UINT16 Segment, UINT16 Bus,
                             EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL **RootBridge) {
  // The caller must check the status before using *RootBridge: after EFI_NOT_FOUND it can still
  // hold the last bridge looked at. A bridge whose resources cannot be read ends the whole search,
  // even if a later one would match.
  for (UINTN Index = 0; Index < Count; Index++) {
    CONST UINT8 *Descriptors = NULL;
    EFI_STATUS Status = PciRootBridgeResources(Handles[Index], RootBridge, &Descriptors);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    if ((*RootBridge)->SegmentNumber != Segment) {
      continue;
    }
    if (Descriptors == NULL) {
      return EFI_SUCCESS;
    }
    for (;;) {
      UINT16 Min = 0, Max = 0;
      BOOLEAN IsEnd = FALSE;
      // A malformed descriptor counts as the end of the list here: only this bridge is given up,
      // and the next one is tried.
      if (EFI_ERROR(PciNextBusRange(&Descriptors, &Min, &Max, &IsEnd)) || IsEnd) {
        break;
      }
      if (Min <= Bus && Bus <= Max) {
        return EFI_SUCCESS;
      }
    }
  }
  return EFI_NOT_FOUND;
}

// Every root bridge handle; the buffer grows to the size asked for.
EFI_STATUS PciRootBridgeHandles(EFI_HANDLE **Handles, UINTN *Count) {
  // Room for one handle is tried first. If there are more, LocateHandle sets Size to the bytes
  // needed and the second call fills the grown buffer. On success the caller owns the buffer and
  // must free it; on failure it is freed here and *Handles is NULL.
  UINTN Size = sizeof(EFI_HANDLE);
  *Handles = static_cast<EFI_HANDLE *>(AllocateZeroedPool(Size));
  if (*Handles == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_STATUS Status = gBS->LocateHandle(ByProtocol, &gEfiPciRootBridgeIoProtocolGuid, NULL, &Size, *Handles);
  if (Status == EFI_BUFFER_TOO_SMALL) {
    EFI_HANDLE *Grown = static_cast<EFI_HANDLE *>(ReallocatePoolBuffer(sizeof(EFI_HANDLE), Size, *Handles));
    if (Grown == NULL) {
      FreePoolBuffer(*Handles);
      *Handles = NULL;
      return EFI_OUT_OF_RESOURCES;
    }
    *Handles = Grown;
    Status = gBS->LocateHandle(ByProtocol, &gEfiPciRootBridgeIoProtocolGuid, NULL, &Size, *Handles);
  }
  if (EFI_ERROR(Status)) {
    FreePoolBuffer(*Handles);
    *Handles = NULL;
    return EFI_NOT_FOUND;
  }
  *Count = Size / sizeof(EFI_HANDLE);
  return EFI_SUCCESS;
}

// Finds functions by probing the vendor ID at each bus, device and function number of the bridges'
// ranges. A break request is looked for before each probe. The first bridge or descriptor error
// ends the listing, and lines already printed stay on the screen.
SHELL_STATUS PciList(CONST EFI_HANDLE *Handles, UINTN Count) {
  BOOLEAN HeaderShown = FALSE;
  for (UINTN Index = 0; Index < Count; Index++) {
    EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *RootBridge = NULL;
    CONST UINT8 *Descriptors = NULL;
    if (EFI_ERROR(PciRootBridgeResources(Handles[Index], &RootBridge, &Descriptors))) {
      ShellPrintHiiFmt(-1, -1, NULL, STR_PCI_HANDLE_CFG_ERR, gDebug1HiiHandle, u"pci");
      return SHELL_NOT_FOUND;
    }
    BOOLEAN NoDescriptors = Descriptors == NULL;
    // Without descriptors the body runs exactly once, for buses 0-255; with them it repeats until
    // the end tag breaks out.
    for (BOOLEAN Once = TRUE; Once || !NoDescriptors; Once = FALSE) {
      UINT16 MinBus = 0, MaxBus = 0;
      BOOLEAN IsEnd = FALSE;
      if (EFI_ERROR(PciNextBusRange(&Descriptors, &MinBus, &MaxBus, &IsEnd))) {
        ShellPrintHiiFmt(-1, -1, NULL, STR_PCI_BUS_RANGE_ERR, gDebug1HiiHandle, u"pci");
        return SHELL_NOT_FOUND;
      }
      if (IsEnd) {
        break;
      }
      // Bus is 16 bits wide so that it can reach 256 and end the loop; an 8-bit counter would wrap
      // from 255 to 0 and go on forever.
      for (UINT16 Bus = MinBus; Bus <= MaxBus && Bus <= 0xFF; Bus++) {
        for (UINT8 Device = 0; Device < 32; Device++) {
          for (UINT8 Function = 0; Function < 8; Function++) {
            if (ShellGetExecutionBreak()) {
              return SHELL_ABORTED;
            }
            UINT64 Address = EFI_PCI_ADDRESS(Bus, Device, Function, 0);
            // Preset to the value that is read where no function answers, so a read that fails
            // without storing anything also counts as absent.
            UINT16 Vendor = 0xFFFF;
            RootBridge->Pci.Read(RootBridge, EfiPciWidthUint16, Address, 1, &Vendor);
            if (Vendor == 0xFFFF) {
              // A PCI device has to implement function 0, so its absence rules out the other
              // seven. A gap at a higher number skips that function only.
              if (Function == 0) {
                break;
              }
              continue;
            }
            // The heading waits for the first function found, so nothing is printed when there is
            // none.
            if (!HeaderShown) {
              ShellPrintHiiFmt(-1, -1, NULL, STR_PCI_LIST_HEAD, gDebug1HiiHandle);
              HeaderShown = TRUE;
            }
            UINT8 Header[16] = {};
            RootBridge->Pci.Read(RootBridge, EfiPciWidthUint32, Address, 4, Header);
            ShellPrintHiiFmt(-1, -1, NULL, STR_PCI_LINE_P1, gDebug1HiiHandle, RootBridge->SegmentNumber, Bus, Device,
                             Function);
            // Bytes 9, 10 and 11 of the header are interface, sub-class and base class, the order
            // PciPrintClass takes.
            PciPrintClass(Header + 9, FALSE);
            ShellPrintHiiFmt(-1, -1, NULL, STR_PCI_LINE_P2, gDebug1HiiHandle, ReadUnaligned16((UINT16 *)Header),
                             ReadUnaligned16((UINT16 *)(Header + 2)), Header[9]);
            // Bit 7 of the header type marks a multi-function device. When function 0 has it
            // clear, functions 1-7 are not probed, since a single-function device may answer at
            // those numbers too and would be listed repeatedly.
            if (Function == 0 && (Header[0x0E] & 0x80) == 0) {
              break;
            }
          }
        }
      }
    }
  }
  return SHELL_SUCCESS;
}

// A hexadecimal argument as a 16-bit value; FALSE (reported) when it does not convert.
BOOLEAN PciReadHex(CONST CHAR16 *Text, UINT16 *Value) {
  UINT64 Number = 0;
  if (EFI_ERROR(ShellTextToU64(Text, &Number, TRUE, TRUE))) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_PCI_NOT_HEX, gDebug1HiiHandle, u"pci", Text);
    return FALSE;
  }
  *Value = (UINT16)Number;
  return TRUE;
}

SHELL_STATUS PciDump(CONST LIST_LINK *Package, CONST EFI_HANDLE *Handles, UINTN Count) {
  UINT16 Segment = 0, Bus = 0, Device = 0, Function = 0, Filter = 0xFFFF;
  CONST CHAR16 *SegmentText = ShellParamGetValue(Package, u"-s");
  if (SegmentText != NULL && !PciReadHex(SegmentText, &Segment)) {
    return SHELL_INVALID_PARAMETER;
  }
  // Limit is exclusive and the texts are hexadecimal: device 1F is 31 and passes, 20 is 32 and is
  // refused. An argument left out keeps its 0, so bus and device alone select function 0.
  CONST struct {
    UINTN Position;
    UINT16 *Value;
    UINT16 Limit;
  } Arguments[] = {{1, &Bus, 0x100}, {2, &Device, 32}, {3, &Function, 8}};
  for (CONST auto &Argument : Arguments) {
    CONST CHAR16 *Text = ShellParamGetRaw(Package, Argument.Position);
    if (Text == NULL) {
      continue;
    }
    if (!PciReadHex(Text, Argument.Value)) {
      return SHELL_INVALID_PARAMETER;
    }
    if (*Argument.Value >= Argument.Limit) {
      ShellPrintHiiFmt(-1, -1, NULL, STR_GEN_PARAM_INV, gDebug1HiiHandle, u"pci", Text);
      return SHELL_INVALID_PARAMETER;
    }
  }
#if !QOR_RELEASE_OLDER
  CONST CHAR16 *FilterText = ShellParamGetValue(Package, u"-ec");
  if (FilterText != NULL && !PciReadHex(FilterText, &Filter)) {
    return SHELL_INVALID_PARAMETER;
  }
#endif
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *RootBridge = NULL;
  if (EFI_ERROR(PciFindRootBridge(Handles, Count, Segment, Bus, &RootBridge))) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_PCI_NO_FIND, gDebug1HiiHandle, u"pci", Segment, Bus);
    return SHELL_NOT_FOUND;
  }
  UINT64 Address = EFI_PCI_ADDRESS(Bus, Device, Function, 0);
  UINT8 ConfigSpace[256] = {};
  if (EFI_ERROR(RootBridge->Pci.Read(RootBridge, EfiPciWidthUint8, Address, sizeof(ConfigSpace), ConfigSpace))) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_PCI_NO_CFG, gDebug1HiiHandle, u"pci");
    return SHELL_ACCESS_DENIED;
  }
  ShellPrintHiiFmt(-1, -1, NULL, STR_PCI_INFO, gDebug1HiiHandle, Segment, Bus, Device, Function, Segment, Bus, Device,
                   Function);
  // The 64 bytes of the standard header and the 192 bytes behind it are dumped apart, the second
  // block with its offsets counted from 0x40.
  ShellHexDump(2, 0, 64, ConfigSpace);
  ShellPrintFmt(-1, -1, u"\r\n");
  ShellHexDump(2, 0x40, 192, ConfigSpace + 64);
  BOOLEAN Explain = ShellParamGetFlag(Package, u"-i");
#if !QOR_RELEASE_OLDER
  // Extended ends up NULL when there is no PCI Express capability, no memory or no successful
  // read. Each case just leaves out the extended part, and the command still succeeds.
  UINT8 Express = PciFindCapability(ConfigSpace, kPciExpressCapabilityId);
  UINT8 *Extended = Express != 0 ? static_cast<UINT8 *>(AllocateZeroedPool(kExtendedSize)) : NULL;
  // The register offset goes into the upper 32 bits of the address when it exceeds 0xFF, so the
  // read starts right behind ConfigSpace. The count is in 32-bit units: 0xF00 / 4 = 0x3C0.
  if (Extended != NULL &&
      EFI_ERROR(RootBridge->Pci.Read(RootBridge, EfiPciWidthUint32, Address | (0x100ull << 32), kExtendedSize / 4,
                                     Extended))) {
    FreePoolBuffer(Extended);
    Extended = NULL;
  }
  if (Extended != NULL && !ShellGetExecutionBreak()) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_PCI_EXT_DUMP, gDebug1HiiHandle);
    ShellHexDump(2, 0x100, kExtendedSize, Extended);
  }
  if (Explain) {
    PciShowHeader(ConfigSpace, Address, RootBridge);
    if (Extended != NULL && !ShellGetExecutionBreak()) {
      PciShowExpress(ConfigSpace, Express, Extended, kExtendedSize, Filter);
    }
  }
  if (Extended != NULL) {
    FreePoolBuffer(Extended);
  }
#else
  if (Explain) {
    // The header by type, then the PCI Express capability found through the root bridge, with
    // the extended space read and dumped only here.
    PciShowHeader(ConfigSpace, Address, RootBridge);
    UINT8 Express = PciFindCapability(ConfigSpace, kPciExpressCapabilityId);
    if (Express != 0 && !ShellGetExecutionBreak()) {
      UINT8 *Extended = static_cast<UINT8 *>(AllocateZeroedPool(kExtendedSize));
      // Stays 0 unless the read succeeds, and so decides whether PciShowExpress gets the buffer or
      // NULL; the capability itself is explained either way.
      UINTN ExtendedSize = 0;
      if (Extended != NULL &&
          !EFI_ERROR(RootBridge->Pci.Read(RootBridge, EfiPciWidthUint32, Address | (0x100ull << 32),
                                          kExtendedSize / 4, Extended))) {
        ExtendedSize = kExtendedSize;
        ShellPrintHiiFmt(-1, -1, NULL, STR_PCI_EXT_DUMP, gDebug1HiiHandle);
        ShellHexDump(2, 0x100, kExtendedSize, Extended);
      }
      PciShowExpress(ConfigSpace, Express, ExtendedSize != 0 ? Extended : NULL, ExtendedSize, Filter);
      if (Extended != NULL) {
        FreePoolBuffer(Extended);
      }
    }
  }
#endif
  return SHELL_SUCCESS;
}

SHELL_STATUS PciRun(CONST LIST_LINK *Package) {
  UINTN Count = Debug1ArgumentCount(Package);
  if (Count == 1) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_GEN_TOO_FEW, gDebug1HiiHandle, u"pci");
    return SHELL_INVALID_PARAMETER;
  }
  if (Count > 3) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_GEN_TOO_MANY, gDebug1HiiHandle, u"pci");
    return SHELL_INVALID_PARAMETER;
  }
  static constexpr CONST CHAR16 *kValueFlags[] = {u"-ec", u"-s"};
  // PciDump takes a NULL value to mean that the option was not given, so a bare "-s" would
  // silently select segment 0 without this check.
  for (CONST CHAR16 *Flag : kValueFlags) {
    if (ShellParamGetFlag(Package, Flag) && ShellParamGetValue(Package, Flag) == NULL) {
      ShellPrintHiiFmt(-1, -1, NULL, STR_GEN_NO_VALUE, gDebug1HiiHandle, u"pci", Flag);
      return SHELL_INVALID_PARAMETER;
    }
  }
  EFI_HANDLE *Handles = NULL;
  UINTN HandleCount = 0;
  EFI_STATUS Status = PciRootBridgeHandles(&Handles, &HandleCount);
  if (Status == EFI_OUT_OF_RESOURCES) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_GEN_OUT_MEM, gDebug1HiiHandle, u"pci");
    return SHELL_OUT_OF_RESOURCES;
  }
  if (EFI_ERROR(Status)) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_GEN_PCIRBIO_NF, gDebug1HiiHandle, u"pci");
    return SHELL_NOT_FOUND;
  }
  // Only counts of 0, 2 and 3 get this far. Both functions borrow the handle list, so their early
  // returns need no cleanup.
  SHELL_STATUS ShellStatus = Count == 0 ? PciList(Handles, HandleCount) : PciDump(Package, Handles, HandleCount);
  FreePoolBuffer(Handles);
  return ShellStatus;
}

}  // namespace

UINT8 PciFindCapability(CONST UINT8 *ConfigSpace, UINT8 CapabilityId) {
  // Bit 4 of the status register tells whether the function has a capability list at all; without
  // it the pointer byte must not be followed.
  if ((ConfigSpace[0x06] & 0x10) == 0) {
    return 0;
  }
  // The multi-function flag in bit 7 is masked off to leave the header layout. Types 0 and 1 keep
  // the first pointer at 0x34, type 2 (CardBus) at 0x14; another type yields 0, which the loop
  // refuses.
  UINT8 HeaderType = ConfigSpace[0x0E] & 0x7F;
  UINT8 Pointer = HeaderType == 0 || HeaderType == 1 ? ConfigSpace[0x34] : HeaderType == 2 ? ConfigSpace[0x14] : 0;
  UINT64 Seen = 0;  // one bit per possible pointer 0x40, 0x44, ... 0xFC
  while (Pointer >= 0x40 && (Pointer & 3) == 0) {
    // Pointer 0x40 maps to bit 0 and 0xFC to bit 47, so 64 bits are enough. In a list that links
    // 0x50 to 0x60 and back to 0x50, bit 4 is found set the second time and the walk ends with 0.
    UINT64 Bit = 1ull << ((Pointer - 0x40) / 4);
    if ((Seen & Bit) != 0) {
      return 0;
    }
    Seen |= Bit;
    if (ConfigSpace[Pointer] == CapabilityId) {
      return Pointer;
    }
    // Pointer is at most 0xFC here, so this byte lies within the 256 bytes.
    Pointer = ConfigSpace[Pointer + 1];
  }
  return 0;
}

SHELL_STATUS EFIAPI PciCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  LIST_LINK *Package = NULL;
  SHELL_STATUS ShellStatus = SHELL_SUCCESS;
  // When parsing fails, ShellStatus already holds the result to return and PciRun is not entered.
  if (!Debug1ParseCommandLine(mPciParamList, u"pci", FALSE, &Package, &ShellStatus)) {
    return ShellStatus;
  }
  ShellStatus = PciRun(Package);
  ShellParamFree(Package);
  return ShellStatus;
}
