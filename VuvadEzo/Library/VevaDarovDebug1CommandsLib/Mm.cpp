// mm: reads or writes one unit of 1, 2, 4 or 8 bytes in memory, memory-mapped I/O, I/O ports or
// PCI / PCI Express configuration space, once or in an interactive loop that walks forward.
//
// The current release reaches memory-mapped I/O and ports through the root bridge that decodes
// the address, else the CPU I/O protocol, else the processor; configuration space through the
// root bridge of the address's segment and bus. The older release reaches everything but memory
// through the last root bridge of the address's segment. An access a protocol refuses is reported
// with the address and its status (SHELL_DEVICE_ERROR) instead of showing a value never read.
#include "Debug1Commands.h"

#include <IndustryStandard/Acpi.h>
#include <Library/IoLib.h>
#include <Protocol/CpuIo2.h>
#include <Protocol/PciRootBridgeIo.h>

namespace {

// The values index mMmLabels, so the order here and there must stay the same.
enum MM_ACCESS_TYPE { MmAccessMemory, MmAccessMmio, MmAccessIo, MmAccessPci, MmAccessPcie };

// One past the last port, compared with the end of the unit: 4 bytes at 0xFFFC reach exactly
// 0x10000 and pass, while 1 byte at 0x10000 does not.
constexpr UINT64 kIoLimit = 0x10000;

// Indexed by the unit size in bytes (1, 2, 4, 8).
constexpr EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH mMmRootBridgeWidth[] = {
    EfiPciWidthMaximum, EfiPciWidthUint8,   EfiPciWidthUint16,  EfiPciWidthMaximum, EfiPciWidthUint32,
    EfiPciWidthMaximum, EfiPciWidthMaximum, EfiPciWidthMaximum, EfiPciWidthUint64};
#if !QOR_RELEASE_OLDER
// Laid out like the root bridge table, so that MmAccess can index either one with the same size.
constexpr EFI_CPU_IO_PROTOCOL_WIDTH mMmCpuIoWidth[] = {
    EfiCpuIoWidthMaximum, EfiCpuIoWidthUint8,   EfiCpuIoWidthUint16,  EfiCpuIoWidthMaximum, EfiCpuIoWidthUint32,
    EfiCpuIoWidthMaximum, EfiCpuIoWidthMaximum, EfiCpuIoWidthMaximum, EfiCpuIoWidthUint64};
#endif
// Used as the upper limit for typed values and as the mask when a value is shown. The zero entries
// belong to sizes that MmRun refuses.
constexpr UINT64 mMmMaxValue[] = {0, 0xFF, 0xFFFF, 0, 0xFFFFFFFF, 0, 0, 0, 0xFFFFFFFFFFFFFFFFull};

// Paired by position with mMmFlagTypes, not with the enum order: "-mmio" comes first here although
// MmAccessMemory is the first enum value.
constexpr CONST CHAR16 *mMmFlags[] = {u"-mmio", u"-mem", u"-io", u"-pci", u"-pcie"};
constexpr MM_ACCESS_TYPE mMmFlagTypes[] = {MmAccessMmio, MmAccessMemory, MmAccessIo, MmAccessPci, MmAccessPcie};
// Indexed by MM_ACCESS_TYPE, hence memory before MMIO, unlike the flag tables above.
constexpr EFI_STRING_ID mMmLabels[] = {STR_MM_MEM, STR_MM_MMIO, STR_MM_IO, STR_MM_PCI, STR_MM_PCIE};

CONST SHELL_PARAM_CHECK mMmParamList[] = {
    {u"-mmio", ParamFlag}, {u"-mem", ParamFlag}, {u"-io", ParamFlag},  {u"-pci", ParamFlag},
    {u"-pcie", ParamFlag}, {u"-n", ParamFlag},   {u"-w", ParamValue}, {NULL, ParamFlag}};

// What MmChooseTarget found for the address. Both pointers are borrowed protocol interfaces and
// are not freed here. In the current release RootBridge may stay NULL for memory, MMIO and ports,
// but not for configuration space; the older release leaves CpuIo NULL.
struct MM_TARGET {
  MM_ACCESS_TYPE AccessType;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *RootBridge;
  EFI_CPU_IO2_PROTOCOL *CpuIo;
};

#if !QOR_RELEASE_OLDER

// The PCI form has two register digits and the PCI Express form three, which moves the other
// fields up by four bits. 0x000102030440 as PCI is segment 1, bus 2, device 3, function 4,
// register 0x40; 0x0001020304100 as PCI Express is the same function with register 0x100.
VOID MmSplitPciAddress(BOOLEAN IsPci, UINT64 Address, UINT32 *Segment, UINT8 *Bus, UINT8 *Device, UINT8 *Function,
                       UINT32 *Register) {
  if (IsPci) {
    *Segment = (UINT32)((Address >> 32) & 0xFFFF);
    *Bus = (UINT8)(Address >> 24);
    // Device, Function and Register may be NULL, as MmFindDevice needs only the segment and bus.
    // Segment and Bus are always written.
    if (Device != NULL) *Device = (UINT8)(Address >> 16);
    if (Function != NULL) *Function = (UINT8)(Address >> 8);
    if (Register != NULL) *Register = (UINT32)(Address & 0xFF);
  } else {
    *Segment = (UINT32)((Address >> 36) & 0xFFFF);
    *Bus = (UINT8)(Address >> 28);
    if (Device != NULL) *Device = (UINT8)(Address >> 20);
    if (Function != NULL) *Function = (UINT8)(Address >> 12);
    if (Register != NULL) *Register = (UINT32)(Address & 0xFFF);
  }
}

// Whether one of the root bridge's QWORD descriptors of Type covers Value.
BOOLEAN MmRootBridgeDecodes(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *RootBridge, UINT8 Type, UINT64 Value) {
  VOID *Resources = NULL;
  if (EFI_ERROR(RootBridge->Configuration(RootBridge, &Resources)) || Resources == NULL) {
    return FALSE;
  }
  // The resource list is a run of fixed-size address space descriptors closed by an end tag. Any
  // other kind of descriptor ends the search with FALSE, because this step size would not fit it.
  for (CONST UINT8 *Descriptor = static_cast<CONST UINT8 *>(Resources); Descriptor[0] != ACPI_END_TAG_DESCRIPTOR;
       Descriptor += sizeof(EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR)) {
    if (Descriptor[0] != ACPI_ADDRESS_SPACE_DESCRIPTOR) {
      return FALSE;
    }
    // Offsets 14 and 22 hold the minimum and maximum of the range in the packed ACPI layout. They
    // are not multiples of 8, hence the unaligned reads.
    UINT64 Min = ReadUnaligned64(reinterpret_cast<CONST UINT64 *>(Descriptor + 14));
    UINT64 Max = ReadUnaligned64(reinterpret_cast<CONST UINT64 *>(Descriptor + 22));
    // Both ends count: a bus range of 0 to 0x3F covers 0x3F but not 0x40.
    if (Descriptor[3] == Type && Min <= Value && Value <= Max) {
      return TRUE;
    }
  }
  return FALSE;
}

// Finds the CPU I/O protocol and the root bridge that decodes the address; FALSE only when the
// system has no root bridge at all.
BOOLEAN MmFindDevice(MM_ACCESS_TYPE AccessType, UINT64 Address, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL **PciRootBridgeIo,
                     EFI_CPU_IO2_PROTOCOL **CpuIo) {
  // The CPU I/O protocol is optional. When it is absent the cleared pointer makes MmAccess skip
  // that step.
  if (EFI_ERROR(gBS->LocateProtocol(&gEfiCpuIo2ProtocolGuid, NULL, reinterpret_cast<VOID **>(CpuIo)))) {
    *CpuIo = NULL;
  }
  *PciRootBridgeIo = NULL;
  UINTN Count = 0;
  EFI_HANDLE *Handles = NULL;
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &gEfiPciRootBridgeIoProtocolGuid, NULL, &Count, &Handles)) ||
      Count == 0) {
    return FALSE;
  }
  UINT32 Segment = 0;
  UINT8 Bus = 0;
  if (AccessType == MmAccessPci || AccessType == MmAccessPcie) {
    MmSplitPciAddress(AccessType == MmAccessPci, Address, &Segment, &Bus, NULL, NULL, NULL);
  }
  // The first root bridge that decodes the address wins. Plain memory needs none, so its search
  // does not run at all.
  for (UINTN Index = 0; Index < Count && *PciRootBridgeIo == NULL && AccessType != MmAccessMemory; Index++) {
    EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *RootBridge = NULL;
    if (EFI_ERROR(gBS->HandleProtocol(Handles[Index], &gEfiPciRootBridgeIoProtocolGuid,
                                      reinterpret_cast<VOID **>(&RootBridge)))) {
      continue;
    }
    BOOLEAN Decodes = FALSE;
    if (AccessType == MmAccessPci || AccessType == MmAccessPcie) {
      // Bus numbers can repeat in different segments, so the segment must match as well as the bus
      // range.
      Decodes = RootBridge->SegmentNumber == Segment && MmRootBridgeDecodes(RootBridge, ACPI_ADDRESS_SPACE_TYPE_BUS, Bus);
    } else if (AccessType == MmAccessIo) {
      Decodes = MmRootBridgeDecodes(RootBridge, ACPI_ADDRESS_SPACE_TYPE_IO, Address);
    } else {
      Decodes = MmRootBridgeDecodes(RootBridge, ACPI_ADDRESS_SPACE_TYPE_MEM, Address);
    }
    if (Decodes) {
      *PciRootBridgeIo = RootBridge;
    }
  }
  // Frees the handle array only; the interface stored in *PciRootBridgeIo stays with its driver
  // and remains usable.
  FreePoolBuffer(Handles);
  // TRUE says that root bridges exist, not that one matched. The caller must still test
  // *PciRootBridgeIo for NULL.
  return TRUE;
}

// The processor's own access, the last resort for memory-mapped I/O and ports. Ports have no
// 8-byte access: a read gives 0 and a write does nothing.
VOID MmDirectAccess(BOOLEAN Io, BOOLEAN Read, UINT64 Address, UINTN Size, VOID *Buffer) {
  UINTN At = (UINTN)Address;
  if (Read) {
    UINT64 Value = 0;
    switch (Size) {
      case 1: Value = Io ? IoRead8(At) : MmioRead8(At); break;
      case 2: Value = Io ? IoRead16(At) : MmioRead16(At); break;
      case 4: Value = Io ? IoRead32(At) : MmioRead32(At); break;
      default: Value = Io ? 0 : MmioRead64(At); break;
    }
    // Hands back just the low Size bytes, which lie first in little-endian order: 0x1234 with a
    // size of 2 gives the bytes 34 12. The rest of the caller's buffer stays as it was.
    CopyMem(Buffer, &Value, Size);
    return;
  }
  UINT64 Value = 0;
  // Widens the unit to 64 bits on top of a zeroed Value, so the upper bytes are defined when the
  // casts below narrow it again.
  CopyMem(&Value, Buffer, Size);
  switch (Size) {
    case 1: Io ? (VOID)IoWrite8(At, (UINT8)Value) : (VOID)MmioWrite8(At, (UINT8)Value); break;
    case 2: Io ? (VOID)IoWrite16(At, (UINT16)Value) : (VOID)MmioWrite16(At, (UINT16)Value); break;
    case 4: Io ? (VOID)IoWrite32(At, (UINT32)Value) : (VOID)MmioWrite32(At, (UINT32)Value); break;
    default:
      if (!Io) {
        MmioWrite64(At, Value);
      }
      break;
  }
}

// One read or write of Size bytes between Buffer and the address space.
EFI_STATUS MmAccess(CONST MM_TARGET *Target, BOOLEAN Read, UINT64 Address, UINTN Size, VOID *Buffer) {
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *RootBridge = Target->RootBridge;
  switch (Target->AccessType) {
    // Uses the address as a pointer and involves no protocol, so RootBridge may be NULL here and
    // the result is success.
    case MmAccessMemory:
      if (Read) {
        CopyMem(Buffer, (VOID *)(UINTN)Address, Size);
      } else {
        CopyMem((VOID *)(UINTN)Address, Buffer, Size);
      }
      return EFI_SUCCESS;
    case MmAccessPci:
    case MmAccessPcie: {
      UINT32 Segment = 0;
      UINT8 Bus = 0, Device = 0, Function = 0;
      UINT32 Register = 0;
      MmSplitPciAddress(Target->AccessType == MmAccessPci, Address, &Segment, &Bus, &Device, &Function, &Register);
      // The root bridge protocol takes registers below 0x100 in the low byte and extended ones in
      // the upper 32 bits, with the low byte 0. Bus 2, device 3, function 4 gives 0x02030440 for
      // register 0x40 and 0x10002030400 for register 0x100.
      UINT64 PciAddress = EFI_PCI_ADDRESS(Bus, Device, Function, Register < 0x100 ? Register : 0);
      if (Register >= 0x100) {
        PciAddress |= (UINT64)Register << 32;
      }
      // RootBridge is used without a test because MmChooseTarget has already refused configuration
      // addresses that no bridge decodes. A refusal by the protocol goes back to the caller, as
      // there is no other route to try.
      return (Read ? RootBridge->Pci.Read : RootBridge->Pci.Write)(RootBridge, mMmRootBridgeWidth[Size], PciAddress, 1,
                                                                   Buffer);
    }
    default: {
      BOOLEAN Io = Target->AccessType == MmAccessIo;
      // MMIO and ports try up to three routes in turn: the root bridge, the CPU I/O protocol, then
      // the processor. An error from one route is dropped and only leads to the next, so this
      // branch ends in EFI_SUCCESS whichever route served.
      if (RootBridge != NULL) {
        EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_IO_MEM Function =
            Io ? (Read ? RootBridge->Io.Read : RootBridge->Io.Write) : (Read ? RootBridge->Mem.Read : RootBridge->Mem.Write);
        if (!EFI_ERROR(Function(RootBridge, mMmRootBridgeWidth[Size], Address, 1, Buffer))) {
          return EFI_SUCCESS;
        }
      }
      EFI_CPU_IO2_PROTOCOL *CpuIo = Target->CpuIo;
      if (CpuIo != NULL) {
        EFI_CPU_IO_PROTOCOL_IO_MEM Function =
            Io ? (Read ? CpuIo->Io.Read : CpuIo->Io.Write) : (Read ? CpuIo->Mem.Read : CpuIo->Mem.Write);
        if (!EFI_ERROR(Function(CpuIo, mMmCpuIoWidth[Size], Address, 1, Buffer))) {
          return EFI_SUCCESS;
        }
      }
      // The processor's access yields no status, so nothing can be reported after it.
      MmDirectAccess(Io, Read, Address, Size, Buffer);
      return EFI_SUCCESS;
    }
  }
}

#else  // QOR_RELEASE_OLDER

// Memory by width code (0-3): one access of the unit's width.
BOOLEAN MmReadMemoryByWidth(UINTN WidthCode, UINT64 Address, VOID *Buffer) {
  // The width code is the root bridge width value, which counts 0, 1, 2, 3 for 1, 2, 4 and 8
  // bytes: a unit of 4 bytes arrives here as 2.
  switch (WidthCode) {
    case 0: *static_cast<UINT8 *>(Buffer) = *(volatile UINT8 *)(UINTN)Address; return TRUE;
    // The volatile side makes one access of the unit's width at the address; the unaligned write
    // concerns only Buffer, whose alignment is unknown here.
    case 1: WriteUnaligned16(static_cast<UINT16 *>(Buffer), *(volatile UINT16 *)(UINTN)Address); return TRUE;
    case 2: WriteUnaligned32(static_cast<UINT32 *>(Buffer), *(volatile UINT32 *)(UINTN)Address); return TRUE;
    case 3: WriteUnaligned64(static_cast<UINT64 *>(Buffer), *(volatile UINT64 *)(UINTN)Address); return TRUE;
    default:
      ShellPrintHiiFmt(-1, -1, NULL, STR_MM_MEM_READ_FAIL, gDebug1HiiHandle, u"mm");
      return FALSE;
  }
}

// Counterpart of MmReadMemoryByWidth with the same width codes, again one volatile access per
// unit. An unknown code writes nothing and prints nothing.
VOID MmWriteMemoryByWidth(UINTN WidthCode, UINT64 Address, CONST VOID *Buffer) {
  switch (WidthCode) {
    case 0: *(volatile UINT8 *)(UINTN)Address = *static_cast<CONST UINT8 *>(Buffer); break;
    case 1: *(volatile UINT16 *)(UINTN)Address = ReadUnaligned16(static_cast<CONST UINT16 *>(Buffer)); break;
    case 2: *(volatile UINT32 *)(UINTN)Address = ReadUnaligned32(static_cast<CONST UINT32 *>(Buffer)); break;
    case 3: *(volatile UINT64 *)(UINTN)Address = ReadUnaligned64(static_cast<CONST UINT64 *>(Buffer)); break;
    default: break;
  }
}

// Unlike the current release this has one route per access type and no fallback: the root bridge's
// status is returned as it is. RootBridge is not tested, since MmChooseTarget ends the command
// when no bridge has the segment.
EFI_STATUS MmAccess(CONST MM_TARGET *Target, BOOLEAN Read, UINT64 Address, UINTN Size, VOID *Buffer) {
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *RootBridge = Target->RootBridge;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width = mMmRootBridgeWidth[Size];
  switch (Target->AccessType) {
    case MmAccessMemory:
      if (Read) {
        return MmReadMemoryByWidth(Width, Address, Buffer) ? EFI_SUCCESS : EFI_UNSUPPORTED;
      }
      MmWriteMemoryByWidth(Width, Address, Buffer);
      return EFI_SUCCESS;
    case MmAccessMmio:
      return (Read ? RootBridge->Mem.Read : RootBridge->Mem.Write)(RootBridge, Width, Address, 1, Buffer);
    case MmAccessIo:
      return (Read ? RootBridge->Io.Read : RootBridge->Io.Write)(RootBridge, Width, Address, 1, Buffer);
    case MmAccessPci:
      // Cutting off the segment leaves bus, device, function and register where the protocol
      // expects them: 0x000102030440 becomes 0x02030440.
      return (Read ? RootBridge->Pci.Read : RootBridge->Pci.Write)(RootBridge, Width, Address & 0xFFFFFFFF, 1, Buffer);
    default: {
      // Keeps the 36 bits below the segment, shifts bus, device and function down by the extra
      // register digit, and puts the register in the upper 32 bits, even when it is below 0x100.
      // 0x0001020304100 becomes 0x10002030400.
      UINT64 Cut = Address & 0xFFFFFFFFFull;
      UINT64 PciAddress = ((Cut & ~0xFFFull) >> 4) + ((Cut & 0xFFF) << 32);
      return (Read ? RootBridge->Pci.Read : RootBridge->Pci.Write)(RootBridge, Width, PciAddress, 1, Buffer);
    }
  }
}

// Hexadecimal digits only (no "0x"), up to a blank or the end, at least one.
BOOLEAN MmParseHexInput(CONST CHAR16 *Text, UINT64 *Value) {
  UINT64 Result = 0;
  UINTN Digits = 0;
  for (; *Text != L'\0' && *Text != L' '; Text++, Digits++) {
    // A set top nibble means that one more digit would push it out, so overflow is refused rather
    // than wrapped. Sixteen digits fit; a seventeenth fails unless the number began with a zero.
    if (!ShellIsHexDigit(*Text) || (Result >> 60) != 0) {
      return FALSE;
    }
    CHAR16 Char = *Text;
    // Setting bit 0x20 turns capitals into small letters, so B and b both give 11.
    UINT64 Nibble = Char <= L'9' ? Char - L'0' : (Char | 0x20) - L'a' + 10;
    Result = (Result << 4) | Nibble;
  }
  *Value = Result;
  return Digits > 0;
}

#endif

VOID MmShowValue(UINTN Size, UINT64 Value) {
  // Drops bits above the unit, so a value never prints wider than its field: 0x12345 with a size
  // of 2 shows as 0x2345.
  Value &= mMmMaxValue[Size];
#if !QOR_RELEASE_OLDER
  // Two digits per byte: the value 0x2A with a size of 4 prints as 0x0000002a.
  ShellPrintFmt(-1, -1, u"0x%0*lx", Size * 2, Value);
#else
  switch (Size) {
    case 1: ShellPrintFmt(-1, -1, u"0x%02x", (UINTN)Value); break;
    case 2: ShellPrintFmt(-1, -1, u"0x%04x", (UINTN)Value); break;
    case 4: ShellPrintFmt(-1, -1, u"0x%08x", (UINTN)Value); break;
    default: ShellPrintFmt(-1, -1, u"0x%016lx", Value); break;
  }
#endif
}

// A typed value in the interactive loop; FALSE when it is no number of the unit.
BOOLEAN MmParseInput(CONST CHAR16 *Text, UINTN Size, UINT64 *Value) {
#if !QOR_RELEASE_OLDER
  if (EFI_ERROR(ShellTextToU64(Text, Value, TRUE, TRUE))) {
    return FALSE;
  }
#else
  if (!MmParseHexInput(Text, Value)) {
    return FALSE;
  }
#endif
  // A number too large for the unit is refused, not cut down: 0x100 fails for 1 byte while 0xFF
  // passes.
  return *Value <= mMmMaxValue[Size];
}

// Returns the command's status, so callers can report and leave in one step.
SHELL_STATUS MmReportFailure(UINT64 Address, EFI_STATUS Status) {
  ShellPrintHiiFmt(-1, -1, NULL, STR_MM_ACCESS_FAIL, gDebug1HiiHandle, u"mm", Address, Status);
  return SHELL_DEVICE_ERROR;
}

// The loop: show the unit, ask for a new value, move on.
SHELL_STATUS MmInteractive(CONST MM_TARGET *Target, UINT64 Address, UINTN Size) {
  CHAR16 *Input = NULL;
  SHELL_STATUS ShellStatus = SHELL_SUCCESS;
  for (BOOLEAN Done = FALSE; !Done;) {
    // Tested on each pass because the address moves on. After the byte at port 0xFFFF the next
    // address is 0x10000, and the loop ends with a message but with SHELL_SUCCESS.
    if (Target->AccessType == MmAccessIo && Address + Size > kIoLimit) {
      ShellPrintHiiFmt(-1, -1, NULL, STR_MM_IO_ADDRESS_2, gDebug1HiiHandle, u"mm");
      break;
    }
    // Starts at zero because an access fills only Size bytes of it.
    UINT64 Value = 0;
    EFI_STATUS Status = MmAccess(Target, TRUE, Address, Size, &Value);
    if (EFI_ERROR(Status)) {
      ShellStatus = MmReportFailure(Address, Status);
      break;
    }
    ShellPrintHiiFmt(-1, -1, NULL, mMmLabels[Target->AccessType], gDebug1HiiHandle);
    ShellPrintHiiFmt(-1, -1, NULL, STR_MM_ADDRESS, gDebug1HiiHandle, Address);
    MmShowValue(Size, Value);
    ShellPrintFmt(-1, -1, u" > ");
    // Frees the previous answer before asking again, so at most one is held. Clearing the pointer
    // keeps a prompt that delivers nothing from leaving a freed buffer behind.
    if (Input != NULL) {
      FreePoolBuffer(Input);
      Input = NULL;
    }
    ShellPromptAsk(PromptFreeform, NULL, reinterpret_cast<VOID **>(&Input));
    CONST CHAR16 *Text = Input;
    // Text moves past leading blanks while Input keeps the start of the allocation, which is the
    // address that must be freed.
    while (Text != NULL && *Text == L' ') {
      Text++;
    }
    // An empty or blank answer writes nothing and goes on to the next unit.
    if (Text != NULL && *Text != L'\0') {
      // Only the first character counts, so "quit" ends the loop as well as "q". None of the three
      // is a hexadecimal digit, so no value is mistaken for the end.
      if (*Text == L'.' || *Text == L'q' || *Text == L'Q') {
        Done = TRUE;
      } else if (!MmParseInput(Text, Size, &Value)) {
        ShellPrintHiiFmt(-1, -1, NULL, STR_MM_ERROR, gDebug1HiiHandle, u"mm");
        // Skips the step forward, so the same address is read again and asked for again.
        continue;
      } else if (EFI_ERROR(Status = MmAccess(Target, FALSE, Address, Size, &Value))) {
        ShellStatus = MmReportFailure(Address, Status);
        break;
      }
    }
    // Moving by whole units keeps the alignment that MmRun checked: 4-byte units go from 0x1000 to
    // 0x1004.
    Address += Size;
    ShellPrintFmt(-1, -1, u"\r\n");
  }
  // The last answer is still held when the loop ends, whether by the end mark or by one of the
  // breaks.
  if (Input != NULL) {
    FreePoolBuffer(Input);
  }
  return ShellStatus;
}

// Finds the root bridge (and CPU I/O) the access goes through; FALSE when the command ends here.
BOOLEAN MmChooseTarget(MM_TARGET *Target, UINT64 Address, SHELL_STATUS *ShellStatus) {
  Target->RootBridge = NULL;
  Target->CpuIo = NULL;
#if !QOR_RELEASE_OLDER
  BOOLEAN HasRootBridge = MmFindDevice(Target->AccessType, Address, &Target->RootBridge, &Target->CpuIo);
  // Only configuration space must have a root bridge. For MMIO and ports MmAccess has other
  // routes, so a search without a match is no error there.
  if (Target->AccessType == MmAccessPci || Target->AccessType == MmAccessPcie) {
    if (!HasRootBridge) {
      ShellPrintHiiFmt(-1, -1, NULL, STR_GEN_PCIRBIO_NF, gDebug1HiiHandle, u"mm");
      *ShellStatus = SHELL_NOT_FOUND;
      return FALSE;
    }
    // Root bridges exist, but none decodes this segment and bus: the address is at fault, hence
    // another status than for a system without any bridge.
    if (Target->RootBridge == NULL) {
      ShellPrintHiiFmt(-1, -1, NULL, STR_MM_PCIE_ADDRESS_RANGE, gDebug1HiiHandle, u"mm", Address);
      *ShellStatus = SHELL_INVALID_PARAMETER;
      return FALSE;
    }
  }
  return TRUE;
#else
  UINTN Count = 0;
  EFI_HANDLE *Handles = NULL;
  // This lookup runs for all access types, so even plain memory needs a root bridge to be present.
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &gEfiPciRootBridgeIoProtocolGuid, NULL, &Count, &Handles)) ||
      Count == 0) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_GEN_PCIRBIO_NF, gDebug1HiiHandle, u"mm");
    *ShellStatus = SHELL_NOT_FOUND;
    return FALSE;
  }
  // Stays 0 for memory, MMIO and ports, whose addresses carry no segment, so these take a bridge
  // of segment 0.
  UINT32 Segment = 0;
  if (Target->AccessType == MmAccessPci) {
    Segment = (UINT32)((Address >> 32) & 0xFF);
  } else if (Target->AccessType == MmAccessPcie) {
    Segment = (UINT32)((Address >> 36) & 0xFF);
  }
  // There is no early exit, so when several bridges share the segment the last one is kept.
  for (UINTN Index = 0; Index < Count; Index++) {
    EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *RootBridge = NULL;
    if (!EFI_ERROR(gBS->HandleProtocol(Handles[Index], &gEfiPciRootBridgeIoProtocolGuid,
                                       reinterpret_cast<VOID **>(&RootBridge))) &&
        RootBridge->SegmentNumber == Segment) {
      Target->RootBridge = RootBridge;
    }
  }
  FreePoolBuffer(Handles);
  if (Target->RootBridge == NULL) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_MM_SEGMENT_NOT_FOUND, gDebug1HiiHandle, u"mm", Segment);
    *ShellStatus = SHELL_INVALID_PARAMETER;
    return FALSE;
  }
  return TRUE;
#endif
}

// Checks the arguments, picks the target, and then does one of three things: a single write if a
// value was given, the interactive loop, or a single read. Package stays with the caller, so each
// early return can leave without freeing it.
SHELL_STATUS MmRun(CONST LIST_LINK *Package) {
  UINTN Count = Debug1ArgumentCount(Package);
  if (Count < 1) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_GEN_TOO_FEW, gDebug1HiiHandle, u"mm");
    return SHELL_INVALID_PARAMETER;
  }
  if (Count > 2) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_GEN_TOO_MANY, gDebug1HiiHandle, u"mm");
    return SHELL_INVALID_PARAMETER;
  }
  CONST CHAR16 *WidthText = ShellParamGetValue(Package, u"-w");
  // Tells "-w" given without a value from "-w" not given at all; the latter falls back to 1 byte
  // below.
  if (ShellParamGetFlag(Package, u"-w") && WidthText == NULL) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_GEN_NO_VALUE, gDebug1HiiHandle, u"mm", u"-w");
    return SHELL_INVALID_PARAMETER;
  }
  MM_TARGET Target = {MmAccessMemory, NULL, NULL};
  // Set by the first access flag found, so that a second one, as in "-io -pci", is refused. With
  // none the target remains memory.
  BOOLEAN Chosen = FALSE;
  for (UINTN Index = 0; Index < ARRAY_SIZE(mMmFlags); Index++) {
    if (!ShellParamGetFlag(Package, mMmFlags[Index])) {
      continue;
    }
    if (Chosen) {
      ShellPrintHiiFmt(-1, -1, NULL, STR_GEN_TOO_MANY, gDebug1HiiHandle, u"mm");
      return SHELL_INVALID_PARAMETER;
    }
    Chosen = TRUE;
    Target.AccessType = mMmFlagTypes[Index];
  }
  BOOLEAN Interactive = !gShellProtocol->BatchIsActive() && !ShellParamGetFlag(Package, u"-n");
  UINTN Size = WidthText == NULL ? 1 : ShellTextToUintn(WidthText);
  // Also protects the tables indexed by size, whose entries stop at 8 and have no usable width for
  // 3, 5, 6 or 7. WidthText cannot be NULL in this message, as the default of 1 passes.
  if (Size != 1 && Size != 2 && Size != 4 && Size != 8) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_GEN_PARAM_INV_VAL, gDebug1HiiHandle, u"mm", WidthText, u"-w");
    return SHELL_INVALID_PARAMETER;
  }
  CONST CHAR16 *AddressText = ShellParamGetRaw(Package, 1);
  UINT64 Address = 0;
  if (EFI_ERROR(ShellTextToU64(AddressText, &Address, TRUE, FALSE))) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_GEN_PARAM_INV, gDebug1HiiHandle, u"mm", AddressText);
    return SHELL_INVALID_PARAMETER;
  }
  // The size is a power of two, so Size - 1 masks the bits that must be zero: 0x1002 is refused
  // for 4 bytes (0x1002 & 3 is 2) and accepted for 2.
  if ((Address & (Size - 1)) != 0) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_MM_NOT_ALIGNED, gDebug1HiiHandle, u"mm", Address);
    return SHELL_INVALID_PARAMETER;
  }
  if (Target.AccessType == MmAccessIo && Address + Size > kIoLimit) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_MM_IO_ADDRESS, gDebug1HiiHandle, u"mm");
    return SHELL_INVALID_PARAMETER;
  }
  SHELL_STATUS ShellStatus = SHELL_SUCCESS;
  if (!MmChooseTarget(&Target, Address, &ShellStatus)) {
    return ShellStatus;
  }
  CONST CHAR16 *ValueText = ShellParamGetRaw(Package, 2);
  // A value on the command line means one write without a prompt, even when Interactive is set,
  // and nothing is read back or shown.
  if (ValueText != NULL) {
    UINT64 Value = 0;
    // The limit keeps the write from silently dropping high bits: 0x1FF is refused for 1 byte.
    if (EFI_ERROR(ShellTextToU64(ValueText, &Value, TRUE, FALSE)) || Value > mMmMaxValue[Size]) {
      ShellPrintHiiFmt(-1, -1, NULL, STR_GEN_PARAM_INV, gDebug1HiiHandle, u"mm", ValueText);
      return SHELL_INVALID_PARAMETER;
    }
    EFI_STATUS Status = MmAccess(&Target, FALSE, Address, Size, &Value);
    return EFI_ERROR(Status) ? MmReportFailure(Address, Status) : SHELL_SUCCESS;
  }
  if (Interactive) {
    return MmInteractive(&Target, Address, Size);
  }
  UINT64 Value = 0;
  EFI_STATUS Status = MmAccess(&Target, TRUE, Address, Size, &Value);
  if (EFI_ERROR(Status)) {
    return MmReportFailure(Address, Status);
  }
  BOOLEAN InScript = gShellProtocol->BatchIsActive();
  // In a script only the bare value and a line end are printed; the label and address are for a
  // user at the prompt.
  if (!InScript) {
    ShellPrintHiiFmt(-1, -1, NULL, mMmLabels[Target.AccessType], gDebug1HiiHandle);
    ShellPrintHiiFmt(-1, -1, NULL, STR_MM_ADDRESS, gDebug1HiiHandle, Address);
  }
  MmShowValue(Size, Value);
  ShellPrintFmt(-1, -1, u"\r\n");
  return SHELL_SUCCESS;
}

}  // namespace

SHELL_STATUS EFIAPI MmCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  LIST_LINK *Package = NULL;
  SHELL_STATUS ShellStatus = SHELL_SUCCESS;
  if (!Debug1ParseCommandLine(mMmParamList, u"mm", TRUE, &Package, &ShellStatus)) {
    return ShellStatus;
  }
  // MmRun has many exits, so the parsed package is freed once here after whichever it took.
  ShellStatus = MmRun(Package);
  ShellParamFree(Package);
  return ShellStatus;
}
