// pci -i: the configuration header field by field with its command and status bits, the PCI
// Express capability register by register with its fields, and the extended capabilities.
// Every register, field and dump is read inside the configuration data that was read: a
// capability near the end of the header, or an extended capability whose counts point past the
// extended space, is shown only as far as the data goes.
#include "Pci.h"

namespace {

// ---- Bounded reads ----

struct PCI_DATA {
  // Borrowed pointer: the bounds helpers read through it and nothing here frees it, so the buffer
  // has to outlive the structure.
  CONST UINT8 *Bytes;
  // Number of readable bytes at Bytes. The bounds checks compare against this value, so it must
  // not exceed the real length of the buffer.
  UINTN Size;
};

// Tests the offset first and then compares Width with what remains, so Offset + Width is never
// formed and cannot wrap. With Size 256, Offset 254 and Width 4 the remainder is 2 and the answer
// is FALSE. An Offset equal to Size passes only for a Width of 0.
BOOLEAN PciHas(CONST PCI_DATA &Data, UINTN Offset, UINTN Width) { return Offset <= Data.Size && Width <= Data.Size - Offset; }

// Assembles a little-endian value byte by byte, so the offset needs no alignment. Width must not
// exceed 4, because the shift would otherwise reach the full width of the 32-bit result.
UINT32 PciGet(CONST PCI_DATA &Data, UINTN Offset, UINTN Width) {
  UINT32 Value = 0;
  for (UINTN Byte = 0; Byte < Width; Byte++) {
    // A byte past the end of the data contributes zero instead of failing the read. A four-byte
    // read at offset 254 of 256 bytes returns the two bytes that exist in its low half. Callers
    // that must tell a missing register from a zero one have to ask PciHas first.
    if (PciHas(Data, Offset + Byte, 1)) {
      Value |= (UINT32)Data.Bytes[Offset + Byte] << (8 * Byte);
    }
  }
  return Value;
}

// Joins two dwords with the low one first. The cast to 64 bits comes before the shift by 32, which
// would be undefined on the 32-bit result of PciGet.
UINT64 PciGet64(CONST PCI_DATA &Data, UINTN Offset) {
  return PciGet(Data, Offset, 4) | (UINT64)PciGet(Data, Offset + 4, 4) << 32;
}

// ---- Text tables ----

constexpr CONST CHAR16 *mPciPortTypes[] = {u"PCI Express Endpoint",
                                           u"Legacy PCI Express Endpoint",
                                           u"Unknown Type",
                                           u"Unknonw Type",
                                           u"Root Port of PCI Express Root Complex",
                                           u"Upstream Port of PCI Express Switch",
                                           u"Downstream Port of PCI Express Switch",
                                           u"PCI Express to PCI/PCI-X Bridge",
                                           u"PCI/PCI-X to PCI Express Bridge",
                                           u"Root Complex Integrated Endpoint",
                                           u"Root Complex Event Collector"};
// Indexed by a two-bit field. The four entries cover each value that a mask of 3 can produce, so
// the callers index it without a range check, and removing an entry would break that.
constexpr CONST CHAR16 *mPciSlotPowerLimitScales[] = {u"1.0x", u"0.1x", u"0.01x", u"0.001x"};
constexpr CONST CHAR16 *mPciIndicators[] = {u"Reserved", u"On", u"Blink", u"Off"};
constexpr CONST CHAR16 *mPciAspmControl[] = {u"Disabled", u"L0s Entry Enabled", u"L1 Entry Enabled",
                                             u"L0s and L1 Entry Enabled"};
constexpr CONST CHAR16 *mPciL0sLatency[] = {u"Less than 64ns",       u"64ns to less than 128ns",
                                            u"128ns to less than 256ns", u"256ns to less than 512ns",
                                            u"512ns to less than 1us",   u"1us to less than 2us",
                                            u"2us-4us",                  u"More than 4us"};
constexpr CONST CHAR16 *mPciL1Latency[] = {u"Less than 1us",        u"1us to less than 2us",
                                           u"2us to less than 4us",   u"4us to less than 8us",
                                           u"8us to less than 16us",  u"16us to less than 32us",
                                           u"32us-64us",              u"More than 64us"};
// These are beginnings of a phrase: the caller appends " Supported", so entry 0 comes out as "Not
// Supported".
constexpr CONST CHAR16 *mPciAspmSupport[] = {u"Not", u"L0s", u"L1", u"L0s and L1"};
// Indexed by the speed code itself, which starts at 1. Entry 0 is NULL, so callers must check for
// the range 1 to 3 before they index. A new speed needs both a new entry here and wider checks in
// the two link functions.
constexpr CONST CHAR16 *mPciLinkSpeeds[] = {NULL, u"2.5 GT/s", u"5.0 GT/s", u"8.0 GT/s"};

// The port type comes from a four-bit field and can be 0 to 15, while the table ends at 10. Codes
// 11 to 15 take the fallback text.
CONST CHAR16 *PciPortTypeName(UINT32 PortType) {
  return PortType < ARRAY_SIZE(mPciPortTypes) ? mPciPortTypes[PortType] : u"Unknown Type";
}

// ---- Field lines: two blanks, the label, blanks up to Column, the value in %E...%N ----

VOID PciLabel(UINTN Column, CONST CHAR16 *Label) {
  // The 2 counts the leading blanks of the format. A label of 24 characters with Column 44 gives
  // Used 26 and a padding width of 18. A label that reaches or passes the column gets a width of
  // 0, since the unsigned subtraction would otherwise wrap to a huge number.
  UINTN Used = 2 + StrLen(Label);
  ShellPrintFmt(-1, -1, u"  %s%*s", Label, (UINTN)(Used < Column ? Column - Used : 0), u"");
}

// Value is the whole register and Bit the position in it, so callers pass the register unshifted.
// The number in brackets in the label is text and has to be kept equal to Bit by hand.
VOID PciBit(UINTN Column, CONST CHAR16 *Label, UINT32 Value, UINTN Bit) {
  PciLabel(Column, Label);
  ShellPrintFmt(-1, -1, u"%E%d%N\r\n", (UINTN)((Value >> Bit) & 1));
}

VOID PciText(UINTN Column, CONST CHAR16 *Label, CONST CHAR16 *Text) {
  PciLabel(Column, Label);
  ShellPrintFmt(-1, -1, u"%E%s%N\r\n", Text);
}

// The caller's Format carries the colour codes, the line end and one conversion for Value. It may
// be decimal as well as hexadecimal: link widths and slot numbers come through here with %d.
VOID PciHex(UINTN Column, CONST CHAR16 *Label, CONST CHAR16 *Format, UINTN Value) {
  PciLabel(Column, Label);
  ShellPrintFmt(-1, -1, Format, Value);
}

// Decodes the three-bit size code shared by the payload and read request fields. The size is 128
// shifted left by the code: 0 gives 128, 2 gives 512 and 5 gives 4096.
VOID PciBytes(UINTN Column, CONST CHAR16 *Label, UINT32 Code) {
  PciLabel(Column, Label);
  // Codes 6 and 7 fit in the three-bit field but stand for no size, so they are not shifted into a
  // number.
  if (Code > 5) {
    ShellPrintFmt(-1, -1, u"%EUnknown%N\r\n");
  } else {
    ShellPrintFmt(-1, -1, u"%E%d bytes%N\r\n", (UINTN)(128u << Code));
  }
}

// ---- Common header ----

VOID PciShowCommand(CONST UINT8 *ConfigSpace) {
  UINT16 Command = ReadUnaligned16((CONST UINT16 *)(ConfigSpace + 4));
  ShellPrintFmt(-1, -1, u"Command(%x): %E%04x%N\r\n", (UINTN)4, (UINTN)Command);
  // The position of a string is the number of the bit it shows, so entries cannot be reordered or
  // left out. Even entries have no line end and odd ones do, which sets two bits on each line.
  static constexpr CONST CHAR16 *kLines[] = {
      u"  (00)I/O space access enabled:       %E%d%N", u"  (01)Memory space access enabled:    %E%d%N\r\n",
      u"  (02)Behave as bus master:           %E%d%N", u"  (03)Monitor special cycle enabled:  %E%d%N\r\n",
      u"  (04)Mem Write & Invalidate enabled: %E%d%N", u"  (05)Palette snooping is enabled:    %E%d%N\r\n",
      u"  (06)Assert PERR# when parity error: %E%d%N", u"  (07)Do address/data stepping:       %E%d%N\r\n",
      u"  (08)SERR# driver enabled:           %E%d%N", u"  (09)Fast back-to-back transact...:  %E%d%N\r\n\r\n"};
  for (UINTN Bit = 0; Bit < ARRAY_SIZE(kLines); Bit++) {
    ShellPrintFmt(-1, -1, kLines[Bit], (UINTN)((Command >> Bit) & 1));
  }
}

// Serves three registers: the main status at 6, the secondary status of a bridge at 0x1E and that
// of a CardBus bridge at 0x16. MainStatus selects the heading and the wording of bit 14.
// HeaderType affects nothing but the 66MHz line.
VOID PciShowStatus(UINT16 Status, UINTN Offset, BOOLEAN MainStatus, UINT8 HeaderType) {
  auto Bit = [Status](UINTN Index) { return (UINTN)((Status >> Index) & 1); };
  if (MainStatus) {
    ShellPrintFmt(-1, -1, u"Status(%x): %E%04x%N\r\n", Offset, (UINTN)Status);
  } else {
    ShellPrintFmt(-1, -1, u"Secondary Status(%2x): %E%4x%N\r\n", Offset, (UINTN)Status);
  }
  ShellPrintFmt(-1, -1, u"  (04)New Capabilities linked list:   %E%d%N", Bit(4));
  // The main status is passed with HeaderType 3 whatever the device is, so bit 5 is printed there.
  // The N/A text is left to the secondary status of a CardBus bridge.
  if (HeaderType == 2) {
    ShellPrintFmt(-1, -1, u"  (05)66MHz Capable:                %EN/A%N\r\n");
  } else {
    ShellPrintFmt(-1, -1, u"  (05)66MHz Capable:                  %E%d%N\r\n", Bit(5));
  }
  ShellPrintFmt(-1, -1, u"  (07)Fast Back-to-Back Capable:      %E%d%N", Bit(7));
  ShellPrintFmt(-1, -1, u"  (08)Master Data Parity Error:       %E%d%N\r\n", Bit(8));
  // The strings are themselves used as formats, because they contain the colour codes. The two-bit
  // index covers the four entries: a Status of 0x0210 shifted right by 9 gives 1, which is Medium.
  static constexpr CONST CHAR16 *kTiming[] = {u"%E    Fast%N", u"%E  Medium%N", u"%E    Slow%N", u"%EReserved%N"};
  ShellPrintFmt(-1, -1, u"  (09)DEVSEL timing:           ");
  ShellPrintFmt(-1, -1, kTiming[(Status >> 9) & 3]);
  ShellPrintFmt(-1, -1, u"  (11)Signaled Target Abort:          %E%d%N\r\n", Bit(11));
  ShellPrintFmt(-1, -1, u"  (12)Received Target Abort:          %E%d%N", Bit(12));
  ShellPrintFmt(-1, -1, u"  (13)Received Master Abort:          %E%d%N\r\n", Bit(13));
  ShellPrintFmt(-1, -1,
                MainStatus ? u"  (14)Signaled System Error:          %E%d%N" : u"  (14)Received System Error:          %E%d%N",
                Bit(14));
  ShellPrintFmt(-1, -1, u"  (15)Detected Parity Error:          %E%d%N\r\n", Bit(15));
}

#if QOR_RELEASE_OLDER

// The size a base address register decodes: decoding off in the command register, all ones
// written (both halves of a 64-bit register), the mask read back, register and command restored.
UINT64 PciSizeBar(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *RootBridge, UINT64 Address, UINTN Register, BOOLEAN Is64,
                  UINT32 Mask) {
  UINT16 Command = 0;
  RootBridge->Pci.Read(RootBridge, EfiPciWidthUint16, Address + 4, 1, &Command);
  // Bits 0 and 1 are the I/O and memory space enables. With both off, the device does not claim
  // the meaningless address that the all-ones write leaves in its register. It also does not
  // answer normal accesses until Command is written back, so nothing that depends on the device
  // should be put in between.
  UINT16 Off = Command & ~(UINT16)3;
  RootBridge->Pci.Write(RootBridge, EfiPciWidthUint16, Address + 4, 1, &Off);
  UINT32 Original[2] = {}, Ones = 0xFFFFFFFF, Read[2] = {};
  UINTN Halves = Is64 ? 2 : 1;
  // Each half is saved, probed and restored before the next is touched. The original value must be
  // read before the ones are written, since it is the only copy used for the restore.
  for (UINTN Half = 0; Half < Halves; Half++) {
    RootBridge->Pci.Read(RootBridge, EfiPciWidthUint32, Address + Register + 4 * Half, 1, &Original[Half]);
    RootBridge->Pci.Write(RootBridge, EfiPciWidthUint32, Address + Register + 4 * Half, 1, &Ones);
    RootBridge->Pci.Read(RootBridge, EfiPciWidthUint32, Address + Register + 4 * Half, 1, &Read[Half]);
    RootBridge->Pci.Write(RootBridge, EfiPciWidthUint32, Address + Register + 4 * Half, 1, &Original[Half]);
  }
  // Decoding comes back after the address registers hold their original values again; enabled
  // earlier, the device would respond at the probe address.
  RootBridge->Pci.Write(RootBridge, EfiPciWidthUint16, Address + 4, 1, &Command);
  // Address bits that the device does not decode read back as zero, so the two's complement of the
  // mask is the size. A 32-bit register gets ones in the upper half to make the 64-bit negation
  // work: 0xFFF00000 becomes 0xFFFFFFFFFFF00000 and yields 0x100000, or 1 MiB. For a 64-bit
  // register, halves of 0 and 0xFFFFFFFE yield 0x200000000, or 8 GiB.
  UINT64 Decoded = (UINT64)(Read[0] & Mask) | (Is64 ? (UINT64)Read[1] << 32 : 0xFFFFFFFF00000000ull);
  return Decoded == 0 || Decoded == 0xFFFFFFFF00000000ull ? 0 : ~Decoded + 1;
}

// Takes the addresses from the configuration data already read, but gets the sizes by probing the
// live device through RootBridge. Calling it therefore writes to hardware for a moment. Address
// must designate register 0 of the same function that ConfigSpace came from, because register
// offsets are added to it.
VOID PciShowBars(CONST UINT8 *ConfigSpace, UINTN Count, UINT64 Address, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *RootBridge) {
  BOOLEAN Any = FALSE;
  for (UINTN Index = 0; Index < Count; Index++) {
    UINTN Register = 0x10 + 4 * Index;
    UINT32 Value = ReadUnaligned32((CONST UINT32 *)(ConfigSpace + Register));
    // A register that reads zero gets no row and is not probed. The heading waits for the first
    // nonzero register, so a device with none shows just "(None)".
    if (Value == 0) {
      continue;
    }
    if (!Any) {
      ShellPrintFmt(-1, -1, u"\r\nBase Address Registers:\r\n"
                            u"     Start_Address  Type  Space    Prefetchable?     Size             Limit\r\n"
                            u"  --------------------------------------------------------------------------\r\n");
      Any = TRUE;
    }
    BOOLEAN Io = (Value & 1) != 0;
    // Bit 0 separates I/O from memory, and a value of 2 in bits 2:1 marks a 64-bit memory address.
    // The last test keeps the final register from claiming an upper half that lies outside the
    // address registers.
    BOOLEAN Is64 = !Io && ((Value >> 1) & 3) == 2 && Index + 1 < Count;
    // The low bits hold flags, not address: two bits for I/O and four for memory. A value of
    // 0xE000000C is a 64-bit prefetchable memory register whose lower base is 0xE0000000.
    UINT64 Base = Io ? (Value & ~3u) : (Value & ~0xFu);
    if (Is64) {
      Base |= (UINT64)ReadUnaligned32((CONST UINT32 *)(ConfigSpace + Register + 4)) << 32;
    }
    UINT64 Size = PciSizeBar(RootBridge, Address, Register, Is64, Io ? ~3u : ~0xFu);
    // The limit is inclusive: base 0xE0000000 with size 0x100000 ends at 0xE00FFFFF. A size of
    // zero shows the base itself, as the subtraction would otherwise put the limit below the base.
    UINT64 Limit = Size == 0 ? Base : Base + Size - 1;
    ShellPrintFmt(-1, -1, u"  %016lx  %s  %s  %s  %016lx  %016lx\r\n", Base, Io ? u"I/O " : u"Mem ",
                  Io ? u"       " : (Is64 ? u"64 bits" : u"32 bits"), Io || (Value & 8) == 0 ? u"No     " : u"YES    ",
                  Size, Limit);
    // Steps over the register that held the upper half; without this it would be listed as an
    // address register of its own.
    if (Is64) {
      Index++;
    }
  }
  if (!Any) {
    ShellPrintFmt(-1, -1, u"\r\nBase Address Registers:\r\n  (None)\r\n");
  } else {
    ShellPrintFmt(-1, -1, u"  --------------------------------------------------------------------------\r\n");
  }
}

// The register sits at 0x30 in a device header and at 0x38 in a bridge header, so the caller
// supplies it. Bit 0 is the enable, and an address is shown only when it is set.
VOID PciShowRom(CONST UINT8 *ConfigSpace, UINTN Register) {
  UINT32 Rom = ReadUnaligned32((CONST UINT32 *)(ConfigSpace + Register));
  if ((Rom & 1) == 0) {
    ShellPrintFmt(-1, -1, u"\r\nExpansion ROM Disabled(%x)\r\n\r\n", Register);
  } else {
    // The low 11 bits are not part of the address, so the base is a multiple of 2 KiB: 0xFEB00001
    // is shown as FEB00000.
    ShellPrintFmt(-1, -1, u"\r\nExpansion ROM Base Address(%x): %E%08x%N\r\n\r\n", Register, (UINTN)(Rom & ~0x7FFu));
  }
}

VOID PciShowBridgeControl(UINT16 Control, UINTN Offset, UINT8 HeaderType) {
  auto Bit = [Control](UINTN Index) { return (UINTN)((Control >> Index) & 1); };
  ShellPrintFmt(-1, -1, u"Bridge Control(%x): %E%04x%N\r\n", Offset, (UINTN)Control);
  ShellPrintFmt(-1, -1, u"  (00)Parity Error Response:          %E%d%N", Bit(0));
  ShellPrintFmt(-1, -1, u"  (01)SERR# Enable:                   %E%d%N\r\n", Bit(1));
  ShellPrintFmt(-1, -1, u"  (02)ISA Enable:                     %E%d%N", Bit(2));
  ShellPrintFmt(-1, -1, u"  (03)VGA Enable:                     %E%d%N\r\n", Bit(3));
  ShellPrintFmt(-1, -1, u"  (05)Master Abort Mode:              %E%d%N\r\n", Bit(5));
  // Bits 0 to 3 and 5 are shown alike for both bridge kinds. From bit 6 on the two layouts give
  // the same positions different meanings, so a new field has to go into the right branch.
  if (HeaderType == 1) {
    ShellPrintFmt(-1, -1, u"  (06)Secondary Bus Reset:            %E%d%N", Bit(6));
    ShellPrintFmt(-1, -1, u"  (07)Fast Back-to-Back Enable:       %E%d%N\r\n", Bit(7));
    // A set bit selects the shorter count of 2^10 clocks and a clear bit selects 2^15.
    ShellPrintFmt(-1, -1, u"  (08)Primary Discard Timer:        %E%s%N", Bit(8) ? u"2^10" : u"2^15");
    ShellPrintFmt(-1, -1, u"  (09)Secondary Discard Timer:      %E%s%N\r\n", Bit(9) ? u"2^10" : u"2^15");
    ShellPrintFmt(-1, -1, u"  (10)Discard Timer Status:           %E%d%N", Bit(10));
    ShellPrintFmt(-1, -1, u"  (11)Discard Timer SERR# Enable:     %E%d%N\r\n", Bit(11));
  } else {
    ShellPrintFmt(-1, -1, u"  (06)CardBus Reset:                  %E%d%N", Bit(6));
    ShellPrintFmt(-1, -1, u"  (07)IREQ/INT Enable:                %E%d%N\r\n", Bit(7));
    ShellPrintFmt(-1, -1, u"  (10)Write Posting Enable:           %E%d%N\r\n", Bit(10));
  }
}

// Decodes the part of the header that depends on its type. Registers are read directly, without
// bounds checks, and the CardBus branch reaches furthest: its dword at 0x44 needs 0x48 bytes.
// Types above 2 print nothing.
VOID PciShowHeaderByType(CONST UINT8 *C, UINT64 Address, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *RootBridge) {
  // Bit 7 is the multi-function flag and has to be removed before the comparison, or a
  // multi-function bridge with 0x81 would match no branch.
  UINT8 HeaderType = C[0x0E] & 0x7F;
  auto U16 = [C](UINTN Offset) { return (UINTN)ReadUnaligned16((CONST UINT16 *)(C + Offset)); };
  auto U32 = [C](UINTN Offset) { return (UINTN)ReadUnaligned32((CONST UINT32 *)(C + Offset)); };
  if (HeaderType == 0) {
    PciShowBars(C, 6, Address, RootBridge);
    PciShowRom(C, 0x30);
    ShellPrintFmt(-1, -1, u"Cardbus CIS ptr(%x):   %E%08x%N\r\n", (UINTN)0x28, U32(0x28));
    ShellPrintFmt(-1, -1, u"Sub VendorID(%x):      %E%04x%N      Subsystem ID(%x):   %E%04x%N\r\n", (UINTN)0x2C,
                  U16(0x2C), (UINTN)0x2E, U16(0x2E));
    ShellPrintFmt(-1, -1, u"Capability ptr(%x):    %E%02x%N\r\n", (UINTN)0x34, (UINTN)C[0x34]);
    ShellPrintFmt(-1, -1, u"Interrupt Line(%x):    %E%02x%N        Interrupt Pin(%x):  %E%02x%N\r\n", (UINTN)0x3C,
                  (UINTN)C[0x3C], (UINTN)0x3D, (UINTN)C[0x3D]);
    ShellPrintFmt(-1, -1, u"Min_Gnt(%x):                 %E%02x%N      ", (UINTN)0x3E, (UINTN)C[0x3E]);
    ShellPrintFmt(-1, -1, u"Max_Lat(%x):             %E%02x%N\r\n", (UINTN)0x3F, (UINTN)C[0x3F]);
  } else if (HeaderType == 1) {
    // A bridge header has two base address registers; the bytes from 0x18 on are bus numbers and
    // must not be read, or probed, as addresses.
    PciShowBars(C, 2, Address, RootBridge);
    PciShowRom(C, 0x38);
    ShellPrintFmt(-1, -1, u"Primary Bus(%x):       %E%02x%N        Secondary Bus(%x):  %E%02x%N\r\n", (UINTN)0x18,
                  (UINTN)C[0x18], (UINTN)0x19, (UINTN)C[0x19]);
    ShellPrintFmt(-1, -1, u"Subordinate Bus(%x):   %E%02x%N        Secondary Latency Timer(%x): %E%02x%N\r\n\r\n",
                  (UINTN)0x1A, (UINTN)C[0x1A], (UINTN)0x1B, (UINTN)C[0x1B]);
    PciShowStatus((UINT16)U16(0x1E), 0x1E, FALSE, 1);
    ShellPrintFmt(-1, -1, u"\r\nResource Type                            Base                    Limit\r\n");
    // The upper four bits of each byte are address bits 15:12, and the words at 0x30 and 0x32 give
    // bits 31:16. The window has a 4 KiB grain, so the limit is filled with 0xFFF. With upper
    // words of zero, a base byte of 0x21 and a limit byte of 0x31 give 00002000 to 00003FFF.
    ShellPrintFmt(-1, -1, u"I/O(%x)                                  %E%08x%N                %E%08x%N\r\n",
                  (UINTN)0x1C, (UINTN)((C[0x1C] & 0xF0) << 8 | U16(0x30) << 16),
                  (UINTN)(((C[0x1D] & 0xF0) << 8 | 0xFFF) | U16(0x32) << 16));
    // The upper twelve bits of each word are address bits 31:20, so the grain is 1 MiB and the
    // limit is filled with 0xFFFFF. Words 0xE000 and 0xE010 give E0000000 to E01FFFFF.
    ShellPrintFmt(-1, -1, u"Memory(%x)                               %E%08x%N                %E%08x%N\r\n",
                  (UINTN)0x20, (UINTN)((U16(0x20) & 0xFFF0) << 16), (UINTN)((U16(0x22) & 0xFFF0) << 16 | 0xFFFFF));
    // A 64-bit address is printed as two eight-digit halves side by side. The upper halves come
    // from the dwords at 0x28 and 0x2C, the lower ones from the words at 0x24 and 0x26 in the same
    // way as for the memory window.
    ShellPrintFmt(-1, -1, u"Prefetchable Memory(%x)                  %E%08x%08x%N        %E%08x%08x%N\r\n",
                  (UINTN)0x24, U32(0x28), (UINTN)((U16(0x24) & 0xFFF0) << 16), U32(0x2C),
                  (UINTN)((U16(0x26) & 0xFFF0) << 16 | 0xFFFFF));
    ShellPrintFmt(-1, -1, u"\r\nCapability ptr(%x):    %E%02x%N\r\n\r\n", (UINTN)0x34, (UINTN)C[0x34]);
    PciShowBridgeControl((UINT16)U16(0x3E), 0x3E, 1);
    ShellPrintFmt(-1, -1, u"\r\nInterrupt Line(%x):    %E%02x%N        Interrupt Pin(%x):  %E%02x%N\r\n",
                  (UINTN)0x3C, (UINTN)C[0x3C], (UINTN)0x3D, (UINTN)C[0x3D]);
  } else if (HeaderType == 2) {
    ShellPrintFmt(-1, -1, u"\r\nCardBus Socket Registers/ExCA Base Address Register(%x): %E%08x%N\r\n\r\n",
                  (UINTN)0x10, U32(0x10));
    ShellPrintFmt(-1, -1, u"PCI Bus Number(%x):    %E%02x%N        CardBus Bus Number(%x): %E%02x%N\r\n",
                  (UINTN)0x18, (UINTN)C[0x18], (UINTN)0x19, (UINTN)C[0x19]);
    ShellPrintFmt(-1, -1, u"Subordinate Bus Number(%x): %E%02x%N   CardBus Latency Timer(%x): %E%02x%N\r\n",
                  (UINTN)0x1A, (UINTN)C[0x1A], (UINTN)0x1B, (UINTN)C[0x1B]);
    PciShowStatus((UINT16)U16(0x16), 0x16, FALSE, 2);
    ShellPrintFmt(-1, -1, u"\r\nResource Type              Type              Base                Limit\r\n");
    // Two memory windows, each a base and a limit dword, lie 8 bytes apart: 0x1C with 0x20 and
    // 0x24 with 0x28. Whether a window is prefetchable is not in these dwords but in bits 8 and 9
    // of the bridge control word at 0x3E.
    for (UINTN Window = 0; Window < 2; Window++) {
      ShellPrintFmt(-1, -1, u"Mem(%x)                    %s      %E%08x%N            %E%08x%N\r\n",
                    (UINTN)(0x1C + 8 * Window), (U16(0x3E) >> (8 + Window)) & 1 ? u"Prefetchable" : u"Non-Prefetchable",
                    U32(0x1C + 8 * Window), U32(0x20 + 8 * Window));
    }
    // The I/O windows follow at 0x2C with 0x30 and at 0x34 with 0x38. Bit 0 of the base gives the
    // address width. The low two bits are cleared in the base and set in the limit, so the range
    // is whole dwords: 0x1001 and 0x10FC show as 32 bits, 00001000 to 000010FF.
    for (UINTN Window = 0; Window < 2; Window++) {
      ShellPrintFmt(-1, -1, u"I/O(%x)                    %s            %E%08x%N            %E%08x%N\r\n",
                    (UINTN)(0x2C + 8 * Window), (U32(0x2C + 8 * Window) & 1) ? u"32 bits" : u"16 bits",
                    U32(0x2C + 8 * Window) & ~3u, U32(0x30 + 8 * Window) | 3u);
    }
    ShellPrintFmt(-1, -1, u"\r\nInterrupt Line(%x):    %E%02x%N        Interrupt Pin(%x):  %E%02x%N\r\n",
                  (UINTN)0x3C, (UINTN)C[0x3C], (UINTN)0x3D, (UINTN)C[0x3D]);
    PciShowBridgeControl((UINT16)U16(0x3E), 0x3E, 2);
    // This register and the next lie above the 64 bytes common to header types, which is why they
    // are read in the CardBus branch alone.
    ShellPrintFmt(-1, -1, u"Subsystem Vendor ID(%x): %E%04x%N     Subsystem ID(%x): %E%04x%N\r\n", (UINTN)0x40,
                  U16(0x40), (UINTN)0x42, U16(0x42));
    ShellPrintFmt(-1, -1, u"Optional 16-Bit PC Card legacy Mode Base Address(%x): %E%08x%N\r\n", (UINTN)0x44,
                  U32(0x44));
  }
}

#endif

// ---- PCI Express capability registers ----

struct PCI_EXPRESS_CONTEXT {
  PCI_DATA Data;  // the 256-byte header
  UINTN Base;     // the capability's offset in it
  // Bits 7:4 of the capability register. It decides which fields have a meaning, so it must be
  // filled in before a register is explained.
  UINT32 PortType;
  // Bit 8 of the capability register. The slot registers are explained only when it is set.
  BOOLEAN SlotImplemented;
  // Offset counts from the start of the capability, not of the header, so the explainers use the
  // register offsets of the capability structure.
  UINT32 Get(UINTN Offset, UINTN Width) CONST { return PciGet(Data, Base + Offset, Width); }
};

// Reads the same word that PciShowExpress takes PortType and SlotImplemented from. A value of
// 0x0142 shows version 2, type 4 (root port) and slot bit 1.
VOID PciShowCapabilityRegister(CONST PCI_EXPRESS_CONTEXT &E) {
  UINT32 Value = E.Get(2, 2);
  PciHex(36, u"Capability Version(3:0):", u"%E0x%04x%N\r\n", Value & 0xF);
  PciText(36, u"Device/PortType(7:4):", PciPortTypeName((Value >> 4) & 0xF));
  // Types 4 and 6 are the root port and the switch downstream port, the ports that can lead to a
  // slot. PciExplainRuns uses the same pair, so the two should change together.
  if (E.PortType == 4 || E.PortType == 6) {
    PciBit(36, u"Slot Implemented(8):", Value, 8);
  }
  PciHex(36, u"Interrupt Message Number(13:9):", u"%E0x%05x%N\r\n", (Value >> 9) & 0x1F);
}

VOID PciShowDeviceCapabilities(CONST PCI_EXPRESS_CONTEXT &E) {
  UINT32 Value = E.Get(4, 4);
  PciBytes(44, u"Max_Payload_Size Supported(2:0):", Value & 7);
  PciHex(44, u"Phantom Functions Supported(4:3):", u"%E%d%N\r\n", (Value >> 3) & 3);
  PciLabel(44, u"Extended Tag Field Supported(5):");
  ShellPrintFmt(-1, -1, u"%E%d-bit Tag field supported%N\r\n", (UINTN)((Value & BIT5) != 0 ? 8 : 5));
  // Legacy, native and root complex integrated endpoints. The acceptable latencies and function
  // level reset are properties of endpoints, so other port types get no line for them.
  BOOLEAN Endpoint = E.PortType == 0 || E.PortType == 1 || E.PortType == 9;
  if (Endpoint) {
    UINT32 L0s = (Value >> 6) & 7;
    PciLabel(44, u"Endpoint L0s Acceptable Latency(8:6):");
    // The code doubles the latency at each step and changes its unit on the way: 0 to 3 give 64,
    // 128, 256 and 512 ns, 4 to 6 give 1, 2 and 4 us, and 7 means no limit.
    if (L0s < 4) {
      ShellPrintFmt(-1, -1, u"%EMaximum of %d ns%N\r\n", (UINTN)(64u << L0s));
    } else if (L0s < 7) {
      ShellPrintFmt(-1, -1, u"%EMaximum of %d us%N\r\n", (UINTN)(1u << (L0s - 4)));
    } else {
      ShellPrintFmt(-1, -1, u"%ENo limit%N\r\n");
    }
    UINT32 L1 = (Value >> 9) & 7;
    PciLabel(44, u"Endpoint L1 Acceptable Latency(11:9):");
    // Codes 0 to 6 give 1 to 64 us in powers of two, and 7 means no limit. Code 3, for example, is
    // a maximum of 8 us.
    if (L1 < 7) {
      ShellPrintFmt(-1, -1, u"%EMaximum of %d us%N\r\n", (UINTN)(1u << L1));
    } else {
      ShellPrintFmt(-1, -1, u"%ENo limit%N\r\n");
    }
  }
  PciBit(44, u"Role-based Error Reporting(15):", Value, 15);
  // Type 5 is the upstream port of a switch. The value and its scale are printed apart and not
  // multiplied.
  if (E.PortType == 5) {
    PciHex(44, u"Captured Slot Power Limit Value(25:18):", u"%E0x%02x%N\r\n", (Value >> 18) & 0xFF);
    PciText(44, u"Captured Slot Power Limit Scale(27:26):", mPciSlotPowerLimitScales[(Value >> 26) & 3]);
  }
  if (Endpoint) {
    PciBit(44, u"Function Level Reset Capability(28):", Value, 28);
  }
}

VOID PciShowDeviceControl(CONST PCI_EXPRESS_CONTEXT &E) {
  UINT32 Value = E.Get(8, 2);
  PciBit(44, u"Correctable Error Reporting Enable(0):", Value, 0);
  PciBit(44, u"Non-Fatal Error Reporting Enable(1):", Value, 1);
  PciBit(44, u"Fatal Error Reporting Enable(2):", Value, 2);
  PciBit(44, u"Unsupported Request Reporting Enable(3):", Value, 3);
  PciBit(44, u"Enable Relaxed Ordering(4):", Value, 4);
  PciBytes(44, u"Max_Payload_Size(7:5):", (Value >> 5) & 7);
  PciBit(44, u"Extended Tag Field Enable(8):", Value, 8);
  PciBit(44, u"Phantom Functions Enable(9):", Value, 9);
  PciBit(44, u"Auxiliary (AUX) Power PM Enable(10):", Value, 10);
  PciBit(44, u"Enable No Snoop(11):", Value, 11);
  PciBytes(44, u"Max_Read_Request_Size(14:12):", (Value >> 12) & 7);
  if (E.PortType >= 7) {
    PciBit(42, u"Bridge Configuration Retry Enable(15):", Value, 15);
  }
}

VOID PciShowDeviceStatus(CONST PCI_EXPRESS_CONTEXT &E) {
  UINT32 Value = E.Get(10, 2);
  PciBit(44, u"Correctable Error Detected(0):", Value, 0);
  PciBit(44, u"Non-Fatal Error Detected(1):", Value, 1);
  PciBit(44, u"Fatal Error Detected(2):", Value, 2);
  PciBit(44, u"Unsupported Request Detected(3):", Value, 3);
  PciBit(44, u"AUX Power Detected(4):", Value, 4);
  PciBit(44, u"Transactions Pending(5):", Value, 5);
}

VOID PciShowLinkCapabilities(CONST PCI_EXPRESS_CONTEXT &E) {
  UINT32 Value = E.Get(12, 4);
  UINT32 Speed = Value & 0xF;
  // The range check keeps the index away from the NULL entry 0 and from codes beyond the table.
  // With a register value of 0x00000C13 the speed is 3 (8.0 GT/s), the width x1 and the power
  // management support 3 (L0s and L1).
  PciText(54, u"Maximum Link Speed(3:0):", Speed >= 1 && Speed <= 3 ? mPciLinkSpeeds[Speed] : u"Unknown");
  PciHex(54, u"Maximum Link Width(9:4):", u"%Ex%d%N\r\n", (Value >> 4) & 0x3F);
  PciLabel(54, u"Active State Power Management Support(11:10):");
  ShellPrintFmt(-1, -1, u"%E%s Supported%N\r\n", mPciAspmSupport[(Value >> 10) & 3]);
  PciText(54, u"L0s Exit Latency(14:12):", mPciL0sLatency[(Value >> 12) & 7]);
  PciText(54, u"L1 Exit Latency(17:15):", mPciL1Latency[(Value >> 15) & 7]);
  PciBit(54, u"Clock Power Management(18):", Value, 18);
  PciBit(54, u"Surprise Down Error Reporting Capable(19):", Value, 19);
  PciBit(54, u"Data Link Layer Link Active Reporting Capable(20):", Value, 20);
  PciBit(54, u"Link Bandwidth Notification Capability(21):", Value, 21);
  // The port number is the top byte of an unsigned 32-bit value, so the shift leaves nothing to
  // mask off.
  PciHex(54, u"Port Number(31:24):", u"%E0x%02x%N\r\n", Value >> 24);
}

VOID PciShowLinkControl(CONST PCI_EXPRESS_CONTEXT &E) {
  UINT32 Value = E.Get(16, 2);
  UINT32 Type = E.PortType;
  PciText(54, u"Active State Power Management Control(1:0):", mPciAspmControl[Value & 3]);
  // The read completion boundary is left out for both kinds of switch port. A set bit means 128
  // bytes and a clear bit 64.
  if (Type != 5 && Type != 6) {
    PciLabel(54, u"Read Completion Boundary (RCB)(3):");
    ShellPrintFmt(-1, -1, u"%E%d byte%N\r\n", (UINTN)((Value & BIT3) != 0 ? 128 : 64));
  }
  // Link disable is left out for endpoints, the upstream switch port and the PCI Express to PCI
  // bridge, which sit at the lower end of their link. Of the named types, this leaves 4, 6 and 8.
  if (Type != 0 && Type != 1 && Type != 5 && Type != 7 && Type != 9) {
    PciBit(54, u"Link Disable(4):", Value, 4);
  }
  PciBit(54, u"Common Clock Configuration(6):", Value, 6);
  PciBit(54, u"Extended Synch(7):", Value, 7);
  PciBit(54, u"Enable Clock Power Management(8):", Value, 8);
  PciBit(54, u"Hardware Autonomous Width Disable(9):", Value, 9);
  PciBit(54, u"Link Bandwidth Management Interrupt Enable(10):", Value, 10);
  PciBit(54, u"Link Autonomous Bandwidth Interrupt Enable(11):", Value, 11);
}

VOID PciShowLinkStatus(CONST PCI_EXPRESS_CONTEXT &E) {
  UINT32 Value = E.Get(18, 2);
  UINT32 Speed = Value & 0xF;
  // The codes are those of the link capabilities, but this is the speed in use and not the
  // maximum. A code outside 1 to 3 is worded "Reserved" here and "Unknown" there.
  PciText(54, u"Current Link Speed(3:0):", Speed >= 1 && Speed <= 3 ? mPciLinkSpeeds[Speed] : u"Reserved");
  PciHex(54, u"Negotiated Link Width(9:4):", u"%Ex%d%N\r\n", (Value >> 4) & 0x3F);
  PciBit(54, u"Link Training(11):", Value, 11);
  PciBit(54, u"Slot Clock Configuration(12):", Value, 12);
  PciBit(54, u"Data Link Layer Link Active(13):", Value, 13);
  PciBit(54, u"Link Bandwidth Management Status(14):", Value, 14);
  PciBit(54, u"Link Autonomous Bandwidth Status(15):", Value, 15);
}

VOID PciShowSlotCapabilities(CONST PCI_EXPRESS_CONTEXT &E) {
  UINT32 Value = E.Get(20, 4);
  PciBit(54, u"Attention Button Present(0):", Value, 0);
  PciBit(54, u"Power Controller Present(1):", Value, 1);
  PciBit(54, u"MRL Sensor Present(2):", Value, 2);
  PciBit(54, u"Attention Indicator Present(3):", Value, 3);
  PciBit(54, u"Power Indicator Present(4):", Value, 4);
  PciBit(54, u"Hot-Plug Surprise(5):", Value, 5);
  PciBit(54, u"Hot-Plug Capable(6):", Value, 6);
  PciHex(54, u"Slot Power Limit Value(14:7):", u"%E0x%02x%N\r\n", (Value >> 7) & 0xFF);
  // The limit in watts is the value above times this scale, and the product is left to the reader:
  // 0xFA with 0.1x means 25 W.
  PciText(54, u"Slot Power Limit Scale(16:15):", mPciSlotPowerLimitScales[(Value >> 15) & 3]);
  PciBit(54, u"Electromechanical Interlock Present(17):", Value, 17);
  PciBit(54, u"No Command Completed Support(18):", Value, 18);
  // The slot number fills the top 13 bits, so the shift alone isolates it.
  PciHex(54, u"Physical Slot Number(31:19):", u"%E%d%N\r\n", Value >> 19);
}

VOID PciShowSlotControl(CONST PCI_EXPRESS_CONTEXT &E) {
  UINT32 Value = E.Get(24, 2);
  PciBit(54, u"Attention Button Pressed Enable(0):", Value, 0);
  PciBit(54, u"Power Fault Detected Enable(1):", Value, 1);
  PciBit(54, u"MRL Sensor Changed Enable(2):", Value, 2);
  PciBit(54, u"Presence Detect Changed Enable(3):", Value, 3);
  PciBit(54, u"Command Completed Interrupt Enable(4):", Value, 4);
  PciBit(54, u"Hot-Plug Interrupt Enable(5):", Value, 5);
  // Both indicator fields use the same two-bit code, in which 1 is on, 2 blinks, 3 is off and 0 is
  // reserved.
  PciText(54, u"Attention Indicator Control(7:6):", mPciIndicators[(Value >> 6) & 3]);
  PciText(54, u"Power Indicator Control(9:8):", mPciIndicators[(Value >> 8) & 3]);
  PciLabel(54, u"Power Controller Control(10):");
  // The line is built by two calls. The colour opened here is closed by the %N in the second, so
  // neither can be dropped alone. The bit works in reverse: set means that power is off.
  ShellPrintFmt(-1, -1, u"%EPower ");
  ShellPrintFmt(-1, -1, (Value & BIT10) != 0 ? u"Off%N\r\n" : u"On%N\r\n");
  PciBit(54, u"Electromechanical Interlock Control(11):", Value, 11);
  PciBit(54, u"Data Link Layer State Changed Enable(12):", Value, 12);
}

VOID PciShowSlotStatus(CONST PCI_EXPRESS_CONTEXT &E) {
  UINT32 Value = E.Get(26, 2);
  PciBit(41, u"Attention Button Pressed(0):", Value, 0);
  PciBit(41, u"Power Fault Detected(1):", Value, 1);
  PciBit(41, u"MRL Sensor Changed(2):", Value, 2);
  PciBit(41, u"Presence Detect Changed(3):", Value, 3);
  PciBit(41, u"Command Completed(4):", Value, 4);
  // Bits 5, 6 and 7 report a present state and get words for both values, unlike the event bits
  // around them, which are shown as 0 or 1.
  PciLabel(41, u"MRL Sensor State(5):");
  ShellPrintFmt(-1, -1, u"%EMRL ");
  ShellPrintFmt(-1, -1, (Value & BIT5) != 0 ? u" Opened%N\r\n" : u" Closed%N\r\n");
  PciLabel(41, u"Presence Detect State(6):");
  ShellPrintFmt(-1, -1, (Value & BIT6) != 0 ? u"%ECard Present in slot%N\r\n" : u"%ESlot Empty%N\r\n");
  PciLabel(41, u"Electromechanical Interlock Status(7):");
  ShellPrintFmt(-1, -1, u"%EElectromechanical Interlock ");
  ShellPrintFmt(-1, -1, (Value & BIT7) != 0 ? u"Engaged%N\r\n" : u"Disengaged%N\r\n");
  PciBit(41, u"Data Link Layer State Changed(8):", Value, 8);
}

VOID PciShowRootControl(CONST PCI_EXPRESS_CONTEXT &E) {
  UINT32 Value = E.Get(28, 2);
  PciBit(48, u"System Error on Correctable Error Enable(0):", Value, 0);
  PciBit(48, u"System Error on Non-Fatal Error Enable(1):", Value, 1);
  PciBit(48, u"System Error on Fatal Error Enable(2):", Value, 2);
  PciBit(48, u"PME Interrupt Enable(3):", Value, 3);
  PciBit(48, u"CRS Software Visibility Enable(4):", Value, 4);
}

VOID PciShowRootCapabilities(CONST PCI_EXPRESS_CONTEXT &E) {
  PciBit(48, u"CRS Software Visibility(0):", E.Get(30, 2), 0);
}

VOID PciShowRootStatus(CONST PCI_EXPRESS_CONTEXT &E) {
  UINT32 Value = E.Get(32, 4);
  // The requester ID is shown raw. Its upper byte is the bus number and the lower one holds device
  // and function, so 0x0210 is bus 2, device 2, function 0.
  PciHex(48, u"PME Requester ID(15:0):", u"%E0x%04x%N\r\n", Value & 0xFFFF);
  PciBit(48, u"PME Status(16):", Value, 16);
  PciBit(48, u"PME Pending(17):", Value, 17);
}

// Conditions under which the fields of a register are explained. They are evaluated by
// PciExplainRuns and do not affect the raw register line.
enum PCI_EXPLAIN_WHEN { PciAlways, PciNever, PciNotIntegrated, PciWithSlot, PciRootPort };

struct PCI_EXPRESS_REGISTER {
  // Counted from the start of the capability.
  UINT8 Offset;
  UINT8 Width;  // bytes
  // Used as a format with two arguments, the offset and then the value, so it must consume them in
  // that order.
  CONST CHAR16 *Line;
  // May be NULL for a register without fields to explain; the walk tests for that before the call.
  // The function reads its register again through the context, so its own offset has to agree with
  // this row.
  VOID (*Explain)(CONST PCI_EXPRESS_CONTEXT &E);
  PCI_EXPLAIN_WHEN When;
};

// Rows are in ascending offset order. The walk stops at the first register that does not fit in
// the header, so a row out of order could hide later ones that do fit. The first row has no line
// end because the second completes its line.
constexpr PCI_EXPRESS_REGISTER mPciExpressRegisters[] = {
    {0, 1, u"CapID(%2x):          %E%02x%N", NULL, PciNever},
    {1, 1, u"            NextCap Ptr(%2x):    %E%02x%N\r\n", NULL, PciNever},
    {2, 2, u"Cap Register(%2x):             %E%04x%N\r\n", PciShowCapabilityRegister, PciAlways},
    {4, 4, u"Device Capabilities(%2x):      %E%08x%N\r\n", PciShowDeviceCapabilities, PciAlways},
    {8, 2, u"Device Control(%2x):           %E%04x%N\r\n", PciShowDeviceControl, PciAlways},
    {10, 2, u"Device Status(%2x):            %E%04x%N\r\n", PciShowDeviceStatus, PciAlways},
    {12, 4, u"Link Capabilities(%2x):        %E%08x%N\r\n", PciShowLinkCapabilities, PciNotIntegrated},
    {16, 2, u"Link Control(%2x):             %E%04x%N\r\n", PciShowLinkControl, PciNotIntegrated},
    {18, 2, u"Link Status(%2x):              %E%04x%N\r\n", PciShowLinkStatus, PciNotIntegrated},
    {20, 4, u"Slot Capabilities(%2x):        %E%08x%N\r\n", PciShowSlotCapabilities, PciWithSlot},
    {24, 2, u"Slot Control(%2x):             %E%04x%N\r\n", PciShowSlotControl, PciWithSlot},
    {26, 2, u"Slot Status(%2x):              %E%04x%N\r\n", PciShowSlotStatus, PciWithSlot},
    {28, 2, u"Root Control(%2x):             %E%04x%N\r\n", PciShowRootControl, PciRootPort},
    {30, 2, u"Root Capabilities(%2x):        %E%04x%N\r\n", PciShowRootCapabilities, PciRootPort},
    {32, 4, u"Root Status(%2x):              %E%08x%N\r\n", PciShowRootStatus, PciRootPort},
};

// Decides from the port type whether the fields are worth decoding. A register that does not apply
// is still printed raw by PciShowExpress.
BOOLEAN PciExplainRuns(PCI_EXPLAIN_WHEN When, CONST PCI_EXPRESS_CONTEXT &E) {
  switch (When) {
    case PciAlways: return TRUE;
    // Types 9 and 10, the integrated endpoint and the event collector, sit inside the root complex
    // and have no link to describe.
    case PciNotIntegrated: return E.PortType != 9 && E.PortType != 10;
    case PciWithSlot: return (E.PortType == 4 || E.PortType == 6) && E.SlotImplemented;
    case PciRootPort: return E.PortType == 4;
    // Takes PciNever, the value given to the two rows that have no explainer.
    default: return FALSE;
  }
}

// ---- Extended capabilities ----

struct PCI_EXTENDED {
  PCI_DATA Data;    // the extended space, offsets 0x100 on
  // Zero is configuration offset 0x100. Displayed addresses therefore add 0x100 back, while reads
  // use this value as it is.
  UINTN At;         // the capability's offset in it
  // Number of lanes, which sizes the per-lane table of the secondary PCI Express capability. That
  // capability does not carry the count itself.
  UINT32 LinkWidth; // maximum link width of the PCI Express capability
  UINT32 Get(UINTN Offset, UINTN Width) CONST { return PciGet(Data, At + Offset, Width); }
  UINT64 Get64(UINTN Offset) CONST { return PciGet64(Data, At + Offset); }
  // Bytes from Offset in the capability to the end of the data, not to the end of the capability.
  // With Size 0xF00 and At 0xEF8, Offset 4 leaves 4 bytes and Offset 12 leaves 0, where the bare
  // subtraction would wrap.
  UINTN Left(UINTN Offset) CONST { return At + Offset <= Data.Size ? Data.Size - At - Offset : 0; }
  // Cuts a length claimed by the device down to the data that is left.
  UINTN Clip(UINTN Offset, UINTN Size) CONST { return Size < Left(Offset) ? Size : Left(Offset); }
};

VOID PciExtTitle(CONST CHAR16 *Title) { ShellPrintFmt(-1, -1, u"  %s\r\n", Title); }

// Prints one aligned line in three calls, with the name padded to 31 characters. Format belongs to
// the value alone; the line end is added here, so callers leave it out.
VOID PciExtField(CONST CHAR16 *Name, CONST CHAR16 *Format, UINT64 Value) {
  ShellPrintFmt(-1, -1, u"    %-31s", Name);
  ShellPrintFmt(-1, -1, Format, Value);
  ShellPrintFmt(-1, -1, u"\r\n");
}

// Size counts from the start of the capability and includes its four-byte header. The dump is
// labelled with the configuration offset, which is 0x100 more than the position in the buffer. The
// cast removes const for the parameter of ShellHexDump.
VOID PciExtDump(CONST PCI_EXTENDED &X, UINTN Size) {
  UINTN Clipped = X.Clip(0, Size);
  ShellHexDump(4, 0x100 + X.At, Clipped, const_cast<UINT8 *>(X.Data.Bytes + X.At));
}

VOID PciShowAer(CONST PCI_EXTENDED &X) {
  PciExtTitle(u"Advanced Error Reporting");
  // Name, offset and width of each register. The entries run without a gap from 4 to 71, which
  // together with the header gives the 72 bytes dumped below.
  static constexpr struct {
    CONST CHAR16 *Name;
    UINT8 Offset, Width;
  } kFields[] = {{u"UncorrectableErrorStatus", 4, 4},   {u"UncorrectableErrorMask", 8, 4},
                 {u"UncorrectableErrorSeverity", 12, 4}, {u"CorrectableErrorStatus", 16, 4},
                 {u"CorrectableErrorMask", 20, 4},       {u"AdvancedErrorCapAndControl", 24, 4},
                 {u"HeaderLog1", 28, 4},                 {u"HeaderLog2", 32, 4},
                 {u"HeaderLog3", 36, 4},                 {u"HeaderLog4", 40, 4},
                 {u"RootErrorCommand", 44, 4},           {u"RootErrorStatus", 48, 4},
                 {u"ErrorSourceIdentification", 52, 2},  {u"CorrectableErrorSourceIden", 54, 2},
                 {u"TlpPrefixLog1", 56, 4},              {u"TlpPrefixLog2", 60, 4},
                 {u"TlpPrefixLog3", 64, 4},              {u"TlpPrefixLog4", 68, 4}};
  for (CONST auto &Field : kFields) {
    // The width selects eight or four digits, so an entry with another width would need a format
    // of its own.
    PciExtField(Field.Name, Field.Width == 4 ? u"%08x" : u"%04x", X.Get(Field.Offset, Field.Width));
  }
  PciExtDump(X, 72);
}

VOID PciShowVirtualChannel(CONST PCI_EXTENDED &X) {
  PciExtTitle(u"Virtual (Multi) Channel Capability");
  UINT32 Capability1 = X.Get(4, 4), Capability2 = X.Get(8, 4);
  UINT32 Count = Capability1 & 7;
  PciExtField(u"ExtendedVcCount", u"%08x", Count);
  PciExtField(u"PortCapability1", u"%08x", Capability1 >> 3);
  PciExtField(u"PortCapability2", u"%08x", Capability2 & 0xFFFFFF);
  PciExtField(u"ArbitrationTableOffset", u"%08x", Capability2 >> 24);
  PciExtField(u"PortVcControl", u"%04x", X.Get(12, 2));
  PciExtField(u"PortVcStatus", u"%04x", X.Get(14, 2));
  UINT32 Shown = 0;
  // Each entry takes 12 bytes from offset 16 on, so item 2 starts at 28. Count comes from the
  // device; the loop ends early at the first entry that does not fit whole in the data, and Shown
  // records how many were printed.
  for (UINT32 Item = 1; Item <= Count && X.Left(16 + 12 * (Item - 1)) >= 12; Item++, Shown++) {
    UINTN Base = 16 + 12 * (Item - 1);
    ShellPrintFmt(-1, -1, u"  Virtual Channel Capability Extended Item[%x]\r\n", (UINTN)Item);
    UINT32 Resource = X.Get(Base, 4);
    PciExtField(u"ResourceCapability", u"%08x", Resource & 0xFFFFFF);
    // The top byte of the resource dword is the table offset, which is why the line above masks
    // the dword to 24 bits.
    PciExtField(u"ArbitrationTableOffset", u"%08x", Resource >> 24);
    PciExtField(u"ResourceControl", u"%08x", X.Get(Base + 4, 4));
    PciExtField(u"ResourceStatus", u"%04x", X.Get(Base + 10, 2));
  }
  PciExtDump(X, 28 + 12 * Shown);
}

VOID PciShowSerialNumber(CONST PCI_EXTENDED &X) {
  PciExtTitle(u"Serial Number");
  PciExtField(u"SerialNumber", u"%L16x", X.Get64(4));
  // Four bytes of header and the eight of the number.
  PciExtDump(X, 12);
}

VOID PciShowPowerBudget(CONST PCI_EXTENDED &X) {
  PciExtTitle(u"Power Budgeting");
  PciExtField(u"DataSelect", u"%02x", X.Get(4, 1));
  PciExtField(u"Data", u"%08x", X.Get(8, 4));
  // Only bit 0 of this byte is shown; the mask drops the rest.
  PciExtField(u"PowerBudgetCapability", u"%02x", X.Get(12, 1) & 1);
  PciExtDump(X, 16);
}

VOID PciShowLinkDeclaration(CONST PCI_EXTENDED &X) {
  PciExtTitle(u"Link Declaration");
  PciExtField(u"ElementSelfDescription", u"%08x", X.Get(4, 4));
  // The entry count is the second byte of the dword printed above, that is its bits 15:8:
  // 0x01020300 holds a count of 3.
  UINT32 Count = X.Get(5, 1);
  UINT32 Shown = 0;
  for (UINT32 Entry = 1; Entry <= Count && X.Left(12 + 4 * (Entry - 1)) >= 4; Entry++, Shown++) {
    ShellPrintFmt(-1, -1, u"    LinkEntry[%x]                  %08x\r\n", (UINTN)Entry, (UINTN)X.Get(12 + 4 * (Entry - 1), 4));
  }
  PciExtDump(X, Shown == 0 ? 12 : 16 + 4 * (Shown - 1));
}

VOID PciShowInternalLinkControl(CONST PCI_EXTENDED &X) {
  PciExtTitle(u"Link Control");
  PciExtField(u"RootComplexLinkCapabilities", u"%08x", X.Get(4, 4));
  PciExtField(u"RootComplexLinkControl", u"%04x", X.Get(8, 2));
  PciExtField(u"RootComplexLinkStatus", u"%04x", X.Get(10, 2));
  PciExtDump(X, 12);
}

VOID PciShowEventCollector(CONST PCI_EXTENDED &X) {
  PciExtTitle(u"Event Collector Endpoint Association");
  PciExtField(u"AssociationBitmap", u"%04x", X.Get(4, 4));
  PciExtDump(X, 8);
}

VOID PciShowRcrb(CONST PCI_EXTENDED &X) {
  PciExtTitle(u"RCRB");
  PciExtField(u"VendorId", u"%04x", X.Get(4, 2));
  PciExtField(u"DeviceId", u"%04x", X.Get(6, 2));
  PciExtField(u"RcrbCapabilities", u"%04x", X.Get(8, 4));
  PciExtField(u"RcrbControl", u"%04x", X.Get(12, 4));
  PciExtDump(X, 20);
}

VOID PciShowVendorSpecific(CONST PCI_EXTENDED &X) {
  PciExtTitle(u"VendorSpecific");
  UINT32 Header = X.Get(4, 4);
  PciExtField(u"VendorSpecificHeader", u"%04x", Header);
  // The top twelve bits of the vendor header give the length of the whole structure, both headers
  // included. A header of 0x01810001 asks for 0x18, or 24 bytes. The length comes from the device,
  // and PciExtDump cuts it to the data.
  PciExtDump(X, Header >> 20);
}

VOID PciShowAcs(CONST PCI_EXTENDED &X) {
  PciExtTitle(u"ACS");
  UINT32 Capability = X.Get(4, 2);
  PciExtField(u"CapabilityRegister", u"%04x", Capability);
  PciExtField(u"ControlRegister", u"%04x", X.Get(6, 2));
  // Bit 5 announces the egress control vector. Without it the capability ends after the control
  // register, and the bytes that follow belong to something else.
  BOOLEAN Vector = (Capability & BIT5) != 0;
  // The vector starts at offset 8, which is 7 + Index for an Index that begins at 1. At most 32
  // bytes are listed, fewer when the data ends first. The 40 in the dump below is the 8 fixed
  // bytes plus these 32.
  for (UINT32 Index = 1; Vector && Index <= 0x20 && X.Left(7 + Index) >= 1; Index++) {
    ShellPrintFmt(-1, -1, u"    EgressControlVectorByte[%x]    %02x\r\n", (UINTN)Index, (UINTN)X.Get(7 + Index, 1));
  }
  PciExtDump(X, Vector ? 40 : 8);
}

VOID PciShowAri(CONST PCI_EXTENDED &X) {
  PciExtTitle(u"ARI");
  PciExtField(u"AriCapability", u"%04x", X.Get(4, 2));
  PciExtField(u"AriControl", u"%04x", X.Get(6, 2));
  PciExtDump(X, 8);
}

VOID PciShowMulticast(CONST PCI_EXTENDED &X) {
  PciExtTitle(u"MultiCast Capability");
  PciExtField(u"MultiCastCapability", u"%04x", X.Get(4, 2));
  PciExtField(u"MulticastControl", u"%04x", X.Get(6, 2));
  // The five 64-bit registers follow at steps of 8 from here, up to offset 47, which gives the
  // dump length of 48.
  PciExtField(u"McBaseAddress", u"%L16x", X.Get64(8));
  PciExtField(u"McReceiveAddress", u"%L16x", X.Get64(16));
  PciExtField(u"McBlockAll", u"%L16x", X.Get64(24));
  PciExtField(u"McBlockUntranslated", u"%L16x", X.Get64(32));
  PciExtField(u"McOverlayBar", u"%L16x", X.Get64(40));
  PciExtDump(X, 48);
}

VOID PciShowResizableBar(CONST PCI_EXTENDED &X) {
  // The number of adjustable registers is in bits 7:5 of the first control register, at offset 8,
  // so it has to be read before the loop.
  UINT32 Count = (X.Get(8, 4) >> 5) & 7;
  UINT32 Shown = 0;
  // Capability and control form pairs of 8 bytes: pair 1 is at offsets 4 and 8, pair 2 at 12 and
  // 16. A pair that does not fit whole in the data ends the loop.
  for (UINT32 Bar = 1; Bar <= Count && X.Left(4 + 8 * (Bar - 1)) >= 8; Bar++, Shown++) {
    ShellPrintFmt(-1, -1, u"  Resizeable Bar Capability [%x]\r\n", (UINTN)Bar);
    PciExtField(u"ResizableBarCapability", u"%08x", X.Get(4 + 8 * (Bar - 1), 4));
    PciExtField(u"ResizableBarControl", u"%04x", X.Get(8 + 8 * (Bar - 1), 2));
  }
  PciExtDump(X, 8 * Shown);
}

VOID PciShowDpa(CONST PCI_EXTENDED &X) {
  PciExtTitle(u"DPA");
  UINT32 Capability = X.Get(4, 4);
  PciExtField(u"DpaCapability", u"%04x", Capability);
  PciExtField(u"DpaLatencyIndicator", u"%04x", X.Get(8, 4));
  PciExtField(u"DpaStatus", u"%04x", X.Get(12, 2));
  PciExtField(u"DpaControl", u"%04x", X.Get(14, 2));
  UINT32 Count = (Capability & 0xF) + 1;
  for (UINT32 Index = 1; Index <= Count && X.Left(16 + Index - 1) >= 1; Index++) {
    ShellPrintFmt(-1, -1, u"    DpaPowerAllocationArray[%x]    %02x\r\n", (UINTN)Index, (UINTN)X.Get(16 + Index - 1, 1));
  }
  PciExtDump(X, 16 + (Capability & 0xF));
}

VOID PciShowTph(CONST PCI_EXTENDED &X) {
  PciExtTitle(u"TPH");
  UINT32 Capability = X.Get(4, 4);
  PciExtField(u"TphRequesterCapability", u"%08x", Capability);
  PciExtField(u"TphRequesterControl", u"%04x", X.Get(8, 2));
  ShellPrintFmt(-1, -1, u"    TphTable (optional):\r\n");
  UINTN Table = X.Clip(12, 2 * ((Capability >> 16) & 0x7FF));
  // With no table bytes left, the address at offset 12 could lie beyond the buffer. The start of
  // the data is passed instead, together with a length of zero.
  ShellHexDump(8, 0x100 + X.At + 12, Table, const_cast<UINT8 *>(Table != 0 ? X.Data.Bytes + X.At + 12 : X.Data.Bytes));
  // Table is already clipped, so the full dump is the 12 fixed bytes plus the part of the table
  // that was shown.
  PciExtDump(X, 12 + Table);
}

VOID PciShowLtr(CONST PCI_EXTENDED &X) {
  PciExtTitle(u"Latency Tolerance Reporting");
  PciExtField(u"MaxSnoopLatency", u"%04x", X.Get(4, 2));
  PciExtField(u"MaxNoSnoopLatency", u"%04x", X.Get(6, 2));
  PciExtDump(X, 8);
}

VOID PciShowSecondaryPcie(CONST PCI_EXTENDED &X) {
  PciExtTitle(u"Secondary PCI Express Extended Capability");
  PciExtField(u"LinkControl3", u"%08x", X.Get(4, 4));
  PciExtField(u"LaneErrorStatus", u"%08x", X.Get(8, 4));
  ShellPrintFmt(-1, -1, u"    EqualizationControl:\r\n");
  // Equalization control takes two bytes per lane, so a x4 link has 8 bytes from offset 12 on. A
  // width of 0 gives an empty table, and data that ends early shortens it.
  UINTN Size = X.Clip(12, 2 * X.LinkWidth);
  ShellHexDump(8, 0x100 + X.At + 12, Size, const_cast<UINT8 *>(Size != 0 ? X.Data.Bytes + X.At + 12 : X.Data.Bytes));
  PciExtDump(X, 12 + Size);
}

// Selects the printer by capability ID. X must already point at the capability. A new ID needs a
// case here and a printer that stays within Left or Clip for lengths it takes from the device.
VOID PciShowExtendedCapability(CONST PCI_EXTENDED &X, UINT16 Id) {
  switch (Id) {
    case 0x01: PciShowAer(X); break;
    // The virtual channel and multi-function virtual channel capabilities have the same layout and
    // share one printer.
    case 0x02:
    case 0x08: PciShowVirtualChannel(X); break;
    case 0x03: PciShowSerialNumber(X); break;
    case 0x04: PciShowPowerBudget(X); break;
    case 0x05: PciShowLinkDeclaration(X); break;
    case 0x06: PciShowInternalLinkControl(X); break;
    case 0x07: PciShowEventCollector(X); break;
    case 0x0A: PciShowRcrb(X); break;
    case 0x0B: PciShowVendorSpecific(X); break;
    case 0x0D: PciShowAcs(X); break;
    case 0x0E: PciShowAri(X); break;
    case 0x12: PciShowMulticast(X); break;
    case 0x15: PciShowResizableBar(X); break;
    case 0x16: PciShowDpa(X); break;
    case 0x17: PciShowTph(X); break;
    case 0x18: PciShowLtr(X); break;
    case 0x19: PciShowSecondaryPcie(X); break;
    default:
      ShellPrintFmt(-1, -1, u"Unknown PCIe extended capability ID (%04xh).  No interpretation available.\r\n", (UINTN)Id);
      break;
  }
}

}  // namespace

// Prints the fields common to header types first and then, when QOR_RELEASE_OLDER is set, those of
// the particular type. Address and RootBridge serve just that second part, where the sizes of the
// base address registers are probed on the device.
VOID PciShowHeader(CONST UINT8 *ConfigSpace, UINT64 Address, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *RootBridge) {
  CONST UINT8 *C = ConfigSpace;
  UINT8 HeaderType = C[0x0E];
  ShellPrintFmt(-1, -1, u"\r\n");
  ShellPrintFmt(-1, -1, u"Vendor ID(%x): %E%04x%N     Device ID(%x): %E%04x%N\r\n", (UINTN)0,
                (UINTN)ReadUnaligned16((CONST UINT16 *)C), (UINTN)2, (UINTN)ReadUnaligned16((CONST UINT16 *)(C + 2)));
  PciShowCommand(C);
  // The 3 is no real header type. It keeps PciShowStatus from printing N/A for the 66MHz bit.
  PciShowStatus(ReadUnaligned16((CONST UINT16 *)(C + 6)), 6, TRUE, 3);
  ShellPrintFmt(-1, -1, u"\r\n");
  ShellPrintFmt(-1, -1, u"Revision ID(%x): %E%02x%N ", (UINTN)8, (UINTN)C[8]);
  ShellPrintFmt(-1, -1, u"BIST(%02x): ", (UINTN)15);
  // Bit 7 says that the device supports a self test, and only then do the low four bits hold a
  // completion code.
  if ((C[15] & 0x80) != 0) {
    ShellPrintFmt(-1, -1, u"Capable,Return: %E%02x%N\r\n", (UINTN)(C[15] & 0xF));
  } else {
    ShellPrintFmt(-1, -1, u" Incapable\r\n");
  }
  ShellPrintFmt(-1, -1, u"Cache Line Size(%x): %E%02x%N                 ", (UINTN)12, (UINTN)C[12]);
  ShellPrintFmt(-1, -1, u"Latency Timer(%x): %E%02x%N\r\n", (UINTN)13, (UINTN)C[13]);
  ShellPrintFmt(-1, -1, u"Header Type(%02x):    %E%02x%N, ", (UINTN)14, (UINTN)HeaderType);
  ShellPrintFmt(-1, -1, (HeaderType & 0x80) != 0 ? u"Multi-function, " : u"Single function, ");
  static constexpr CONST CHAR16 *kKinds[] = {u"PCI device\r\n", u"P2P bridge\r\n", u"CardBus bridge\r\n"};
  // The mask removes the multi-function flag, and the comparison keeps types 3 to 0x7F out of the
  // three-entry table.
  ShellPrintFmt(-1, -1, (HeaderType & 0x7F) < 3 ? kKinds[HeaderType & 0x7F] : u"Reserved\r\n");
  ShellPrintFmt(-1, -1, u"Class: ");
  // The class code takes the three bytes from offset 9, directly after the revision: interface,
  // subclass and base class.
  PciPrintClass(C + 9, TRUE);
  ShellPrintFmt(-1, -1, u"\r\n");
#if QOR_RELEASE_OLDER
  PciShowHeaderByType(C, Address, RootBridge);
#endif
}

// Shows the PCI Express capability found at offset Capability and then walks the extended
// capabilities. ConfigSpace must hold 256 bytes, as that size is assumed and not passed. Filter
// selects among extended capabilities alone; the PCI Express registers are shown regardless of it.
VOID PciShowExpress(CONST UINT8 *ConfigSpace, UINT8 Capability, CONST UINT8 *ExtendedSpace, UINTN ExtendedSize,
                    UINT16 Filter) {
  PCI_EXPRESS_CONTEXT E = {{ConfigSpace, 256}, Capability, 0, FALSE};
  // Read ahead of the loop because the rows depend on the port type and the slot bit.
  UINT32 CapabilityRegister = E.Get(2, 2);
  E.PortType = (CapabilityRegister >> 4) & 0xF;
  E.SlotImplemented = (CapabilityRegister & BIT8) != 0;
  ShellPrintFmt(-1, -1, u"\r\nPci Express device capability structure:\r\n");
  for (CONST PCI_EXPRESS_REGISTER &Row : mPciExpressRegisters) {
    if (ShellGetExecutionBreak()) {
      return;
    }
    // With the capability at 0xE0, Root Capabilities ends exactly at 0x100 and is still shown,
    // while Root Status would start there and ends the loop.
    if (!PciHas(E.Data, E.Base + Row.Offset, Row.Width)) {
      break;  // the capability runs past the header: shown as far as it goes
    }
    // The raw value is printed whatever the port type; the condition below governs only the
    // decoded fields.
    ShellPrintFmt(-1, -1, Row.Line, (UINTN)Row.Offset, (UINTN)E.Get(Row.Offset, Row.Width));
    if (Row.Explain != NULL && PciExplainRuns(Row.When, E)) {
      Row.Explain(E);
    }
  }
  // Without extended data there is nothing more to show, and the PCI Express registers are already
  // printed.
  if (ExtendedSpace == NULL) {
    return;
  }
  // Link width is bits 9:4 of the link capabilities at offset 12. It is taken here because it
  // belongs to the standard capability and cannot be reached from the extended space.
  PCI_EXTENDED X = {{ExtendedSpace, ExtendedSize}, 0, (E.Get(12, 4) >> 4) & 0x3F};
  // The chain: next offsets at least 0x100, dword-aligned and increasing.
  for (UINTN Offset = 0x100;;) {
    // The buffer begins at configuration offset 0x100, so the position in it is that much less.
    X.At = Offset - 0x100;
    // The four-byte header has to be there in full before it is decoded. The break request is
    // checked here too, so a long chain can be stopped between capabilities.
    if (!PciHas(X.Data, X.At, 4) || ShellGetExecutionBreak()) {
      break;
    }
    // One dword holds the ID in bits 15:0, the version in 19:16 and the next offset in 31:20. A
    // header of 0x14010001 is ID 1, version 1, with the next capability at 0x140.
    UINT32 Header = X.Get(0, 4);
    UINT16 Id = (UINT16)(Header & 0xFFFF);
    UINT32 Version = (Header >> 16) & 0xF;
    UINTN Next = Header >> 20;
    // A header of zero is how a device without extended capabilities answers, so this is a normal
    // end and prints nothing.
    if (Id == 0 || Version == 0) {
      break;
    }
    // 0xFFFF stands for all IDs. A capability that does not match is skipped but the walk goes on,
    // so each match in the chain is shown.
    if (Filter == 0xFFFF || Filter == Id) {
      PciShowExtendedCapability(X, Id);
    }
    // Since each offset must be greater than the last and a twelve-bit field bounds it, the walk
    // ends even when the device links back to an earlier capability. A header of all ones also
    // stops here, because its next offset 0xFFF is not dword-aligned.
    if (Next == 0 || Next < 0x100 || (Next & 3) != 0 || Next <= Offset) {
      break;
    }
    Offset = Next;
  }
}
