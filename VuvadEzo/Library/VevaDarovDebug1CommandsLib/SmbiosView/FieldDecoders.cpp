// The coded SMBIOS fields whose decoding is more than one table lookup: bit sets with fixed
// texts, packed sub-fields, sizes given as powers of two, values read by another field, and the
// processor families.
#include "../Debug1Commands.h"
#include "PrintInfo.h"
#include "QueryTable.h"
#include "SmbiosView.h"

namespace {

// One row of a processor family table. Code is 16 bits wide so that the one-byte family field and
// the two-byte family 2 field can share PrintFamily.
struct SmbiosFamilyName {
  UINT16 Code;
  EFI_STRING_ID Name;
};

#include "ProcessorFamilies.inc"

// The frame of every decoder here: the title; TRUE when the level asks for decoding. At
// SHOW_OUTLINE and SHOW_NORMAL the raw value (its low 32 bits) is printed here.
BOOLEAN Frame(EFI_STRING_ID Title, UINT64 Value, UINT8 Option) {
  SMBIOS_PRINT_HII(Title);
  // At this level the title is the whole output, without even the raw value.
  if (Option == SHOW_NONE) {
    return FALSE;
  }
  if (Option < SHOW_DETAIL) {
    ShellPrintFmt(-1, -1, u"0x%x\n", static_cast<UINT32>(Value));
    return FALSE;
  }
  return TRUE;
}

// Narrower fields widen to 64 bits without sign extension, so one helper serves them all. Number
// must stay below 64, the width of the shifted value.
BOOLEAN Bit(UINT64 Value, UINTN Number) { return ((Value >> Number) & 1) != 0; }

// One of two texts by a bit.
VOID PrintEither(UINT64 Value, UINTN Number, EFI_STRING_ID Set, EFI_STRING_ID Clear) {
  SMBIOS_PRINT_HII(Bit(Value, Number) ? Set : Clear);
}

// The first reserved-bit line that applies, of the bits in Order.
VOID PrintFirstReservedBit(UINT32 Value, CONST UINT8 *Order, CONST EFI_STRING_ID *Texts, UINTN Count) {
  for (UINTN Index = 0; Index < Count; Index++) {
    // Order and Texts run in parallel, and the position in Order sets the priority. The return
    // after the first hit means that further reserved bits in the same value are not reported.
    if (Bit(Value, Order[Index])) {
      SMBIOS_PRINT_HII(Texts[Index]);
      return;
    }
  }
}

// A linear search, so the rows need no sorting; if a code appeared twice, the earlier row would
// win. A code with no row gets the undefined-family text.
VOID PrintFamily(CONST SmbiosFamilyName *Table, UINTN Count, UINT16 Code) {
  for (UINTN Index = 0; Index < Count; Index++) {
    if (Table[Index].Code == Code) {
      SMBIOS_PRINT_HII(Table[Index].Name);
      return;
    }
  }
  SMBIOS_PRINT_HII(STR_SMBIOSVIEW_UNDEFINED_PROC_FAMILY);
}

// The four-way texts of the hardware-security fields: 0 disabled, 1 enabled, 2 not implemented,
// 3 unknown.
constexpr EFI_STRING_ID kSecurityStates[] = {STR_SMBIOSVIEW_DISABLED_LINE, STR_SMBIOSVIEW_ENABLED_LINE,
                                             STR_SMBIOSVIEW_NOT_IMPLEMENTED, STR_SMBIOSVIEW_UNKNOWN};

}  // namespace

// Prints one line for each set bit among bits 0 to 31. The upper half of the 64-bit value is not
// decoded: the two closing lines appear whatever it holds.
VOID BiosCharacteristicsShow(UINT64 Value, UINT8 Option) {
  static constexpr EFI_STRING_ID kBits[] = {
      STR_SMBIOSVIEW_RESERVED_BIT,      STR_SMBIOSVIEW_RESERVED_BIT,      STR_SMBIOSVIEW_UNKNOWN_BIT,
      STR_SMBIOSVIEW_BIOS_CHAR_NOT_SUPPORTED, STR_SMBIOSVIEW_BIOS_CHAR_BIT4, STR_SMBIOSVIEW_BIOS_CHAR_BIT5,
      STR_SMBIOSVIEW_BIOS_CHAR_BIT6,    STR_SMBIOSVIEW_BIOS_CHAR_BIT7,    STR_SMBIOSVIEW_BIOS_CHAR_BIT8,
      STR_SMBIOSVIEW_BIOS_CHAR_BIT9,    STR_SMBIOSVIEW_BIOS_CHAR_BIT10,   STR_SMBIOSVIEW_BIOS_CHAR_BIT11,
      STR_SMBIOSVIEW_BIOS_CHAR_BIT12,   STR_SMBIOSVIEW_BIOS_CHAR_BIT13,   STR_SMBIOSVIEW_BIOS_CHAR_BIT14,
      STR_SMBIOSVIEW_BIOS_CHAR_BIT15,   STR_SMBIOSVIEW_BIOS_CHAR_BIT16,   STR_SMBIOSVIEW_BIOS_CHAR_BIT17,
      STR_SMBIOSVIEW_BIOS_CHAR_BIT18,
#if QOR_RELEASE_OLDER
      STR_SMBIOSVIEW_BIOS_CHAR_BIT19_OLDER,
#else
      STR_SMBIOSVIEW_BIOS_CHAR_BIT19,
#endif
      STR_SMBIOSVIEW_BIOS_CHAR_BIT20,   STR_SMBIOSVIEW_BIOS_CHAR_BIT21,   STR_SMBIOSVIEW_BIOS_CHAR_BIT22,
      STR_SMBIOSVIEW_BIOS_CHAR_BIT23,   STR_SMBIOSVIEW_BIOS_CHAR_BIT24,   STR_SMBIOSVIEW_BIOS_CHAR_BIT25,
      STR_SMBIOSVIEW_BIOS_CHAR_BIT26,   STR_SMBIOSVIEW_BIOS_CHAR_BIT27,   STR_SMBIOSVIEW_BIOS_CHAR_BIT28,
      STR_SMBIOSVIEW_BIOS_CHAR_BIT29,   STR_SMBIOSVIEW_BIOS_CHAR_BIT30,   STR_SMBIOSVIEW_BIOS_CHAR_BIT31,
  };
  // The index in the table is the bit number and the loop runs to a fixed 32. Each side of the
  // conditional must supply exactly one text for bit 19; a missing one would shift every later
  // text and leave the last index out of range.
  static_assert(ARRAY_SIZE(kBits) == 32, "a text for each of bits 0 to 31");
  if (!Frame(STR_SMBIOSVIEW_BIOS_CHARACTERISTICS, Value, Option)) {
    return;
  }
  for (UINTN Number = 0; Number < 32; Number++) {
    if (Bit(Value, Number)) {
      SMBIOS_PRINT_HII(kBits[Number]);
    }
  }
  SMBIOS_PRINT_HII(STR_SMBIOSVIEW_BIOS_CHAR_VENDOR_BITS);
  SMBIOS_PRINT_HII(STR_SMBIOSVIEW_BIOS_CHAR_SYSTEM_BITS);
}

// All eight bits have a text, so the loop needs no further check; a value of 0 prints the title
// alone.
VOID BiosCharExt1Show(UINT8 Value, UINT8 Option) {
  static constexpr EFI_STRING_ID kBits[] = {
      STR_SMBIOSVIEW_BIOS_CHAR_EXT1_BIT0, STR_SMBIOSVIEW_BIOS_CHAR_EXT1_BIT1, STR_SMBIOSVIEW_BIOS_CHAR_EXT1_BIT2,
      STR_SMBIOSVIEW_BIOS_CHAR_EXT1_BIT3, STR_SMBIOSVIEW_BIOS_CHAR_EXT1_BIT4, STR_SMBIOSVIEW_BIOS_CHAR_EXT1_BIT5,
      STR_SMBIOSVIEW_BIOS_CHAR_EXT1_BIT6, STR_SMBIOSVIEW_BIOS_CHAR_EXT1_BIT7,
  };
  if (!Frame(STR_SMBIOSVIEW_BIOS_CHAR_EXT1, Value, Option)) {
    return;
  }
  for (UINTN Number = 0; Number < 8; Number++) {
    if (Bit(Value, Number)) {
      SMBIOS_PRINT_HII(kBits[Number]);
    }
  }
}

VOID BiosCharExt2Show(UINT8 Value, UINT8 Option) {
  static constexpr EFI_STRING_ID kBits[] = {
      STR_SMBIOSVIEW_BIOS_CHAR_EXT2_BIT0, STR_SMBIOSVIEW_BIOS_CHAR_EXT2_BIT1, STR_SMBIOSVIEW_BIOS_CHAR_EXT2_BIT2,
      STR_SMBIOSVIEW_BIOS_CHAR_EXT2_BIT3, STR_SMBIOSVIEW_BIOS_CHAR_EXT2_BIT4,
  };
  if (!Frame(STR_SMBIOSVIEW_BIOS_CHAR_EXT2, Value, Option)) {
    return;
  }
  // The bits the viewed table's version defines.
  UINTN Defined = 2;
  // The table always holds five texts, but only the first Defined of them are used: two at first,
  // three once the 2.3 check passes, five once the 2.6 check passes as well. Set bits beyond that
  // are not printed by name, so an older table does not show meanings its version lacks.
  if (SmbiosVersionAbove(2, 3)) {
    Defined = SmbiosVersionAbove(2, 6) ? 5 : 3;
  }
  for (UINTN Number = 0; Number < Defined; Number++) {
    if (Bit(Value, Number)) {
      SMBIOS_PRINT_HII(kBits[Number]);
    }
  }
  // Defined is a count and also the number of the first bit left undecoded: with 3, bits 0 to 2
  // were covered and the rest starts at bit 3.
  SMBIOS_PRINT_HII(STR_SMBIOSVIEW_BIOS_CHAR_EXT2_RESERVED, Defined);
}

// The one-byte code is widened for the lookup in its own table. ProcessorFamily2Show prints the
// same title but searches a separate table.
VOID ProcessorFamilyShow(UINT8 Value, UINT8 Option) {
  if (Frame(STR_SMBIOSVIEW_PROCESSOR_FAMILY, Value, Option)) {
    PrintFamily(mProcessorFamilies, ARRAY_SIZE(mProcessorFamilies), Value);
  }
}

VOID ProcessorFamily2Show(UINT16 Value, UINT8 Option) {
  if (Frame(STR_SMBIOSVIEW_PROCESSOR_FAMILY, Value, Option)) {
    PrintFamily(mProcessorFamilies2, ARRAY_SIZE(mProcessorFamilies2), Value);
  }
}

VOID ProcessorVoltageShow(UINT8 Value, UINT8 Option) {
  if (!Frame(STR_SMBIOSVIEW_PROCESSOR_VOLTAGE, Value, Option)) {
    return;
  }
  // Bit 7 selects between two layouts. When it is set, the low seven bits are one number, so 0x8C
  // passes 12 to the text. When it is clear, the same bits are separate flags.
  if (Bit(Value, 7)) {
    SMBIOS_PRINT_HII(STR_SMBIOSVIEW_PROCESSOR_CURRENT_VOLTAGE, Value & 0x7F);
    // Without this return the bits of the voltage number would also be printed as
    // supported-voltage flags.
    return;
  }
  static constexpr EFI_STRING_ID kBits[] = {
      STR_SMBIOSVIEW_5V_SUPPORTED,  STR_SMBIOSVIEW_33V_SUPPORTED, STR_SMBIOSVIEW_29V_SUPPORTED,
      STR_SMBIOSVIEW_RESERVED_BIT3, STR_SMBIOSVIEW_RESERVED_BIT4, STR_SMBIOSVIEW_RESERVED_BIT5,
      STR_SMBIOSVIEW_RESERVED_BIT6,
  };
  // Several lines may follow, one for each set bit; 0x03 prints the 5V and 3.3V texts, and 0
  // prints nothing after the title.
  for (UINTN Number = 0; Number < ARRAY_SIZE(kBits); Number++) {
    if (Bit(Value, Number)) {
      SMBIOS_PRINT_HII(kBits[Number]);
    }
  }
}

VOID ProcessorStatusShow(UINT8 Value, UINT8 Option) {
  if (!Frame(STR_SMBIOSVIEW_PROCESSOR_STATUS, Value, Option)) {
    return;
  }
  // Bit 6 is left out because it is the socket flag, and bits 0 to 2 because they are the status.
  // With 0xA0, bits 7 and 5 are both set and only the bit 7 line appears.
  static constexpr UINT8 kOrder[] = {7, 5, 4, 3};
  static constexpr EFI_STRING_ID kReserved[] = {STR_SMBIOSVIEW_RESERVED_BIT7, STR_SMBIOSVIEW_RESERVED_BIT5,
                                                STR_SMBIOSVIEW_RESERVED_BIT4, STR_SMBIOSVIEW_RESERVED_BIT3};
  PrintFirstReservedBit(Value, kOrder, kReserved, ARRAY_SIZE(kOrder));
  PrintEither(Value, 6, STR_SMBIOSVIEW_CPU_SOCKET_POPULATED, STR_SMBIOSVIEW_CPU_SOCKET_UNPOPULATED);
  static constexpr EFI_STRING_ID kStatus[] = {
      STR_SMBIOSVIEW_UNKNOWN,  STR_SMBIOSVIEW_CPU_ENABLED, STR_SMBIOSVIEW_CPU_DISABLED_BY_USER,
      STR_SMBIOSVIEW_CPU_DISABLED_BY_BIOS, STR_SMBIOSVIEW_CPU_IDLE, STR_SMBIOSVIEW_RESERVED,
      STR_SMBIOSVIEW_RESERVED, STR_SMBIOSVIEW_OTHERS,
  };
  // The mask keeps the index within the eight entries, so reserved codes need rows of their own.
  // For example, 0x41 gives a populated socket and status 1, enabled.
  SMBIOS_PRINT_HII(kStatus[Value & 0x07]);
}

// Does not use Frame: the title and the size per slot are printed at every level, and only the
// total waits for a level above SHOW_NORMAL.
VOID MaxModuleSizeShow(UINT8 SizeExponent, UINT8 SlotCount, UINT8 Option) {
  // 2 to the power of the exponent, in 32 bits (an exponent of 32 or more leaves 0).
  UINT32 PerSlot = SizeExponent < 32 ? (1u << SizeExponent) : 0;
  SMBIOS_PRINT_HII(STR_SMBIOSVIEW_MAX_MODULE_SIZE);
  SMBIOS_PRINT_HII(STR_SMBIOSVIEW_MAX_MODULE_SIZE_MB, PerSlot);
  if (Option > SHOW_NORMAL) {
    SMBIOS_PRINT_HII(STR_SMBIOSVIEW_MAX_MEMORY);
    // Exponent 5 with 4 slots shows 32, 4 and 128. The product is computed in 32 bits, so a larger
    // total keeps only its low 32 bits.
    SMBIOS_PRINT_HII(STR_SMBIOSVIEW_MAX_MEMORY_PRODUCT, PerSlot, SlotCount, PerSlot * SlotCount);
  }
}

// Handles must point to at least 2 * Count readable bytes. There is no length parameter, so the
// caller has to check this against the structure. The count is printed at every level, the handles
// only above SHOW_NORMAL.
VOID ControllerSlotHandlesShow(CONST UINT8 *Handles, UINT8 Count, UINT8 Option) {
  SMBIOS_PRINT_HII(STR_SMBIOSVIEW_HANDLES_CONTROLLED, Count);
  if (Option <= SHOW_NORMAL || Count == 0) {
    return;
  }
  SMBIOS_PRINT_HII(STR_SMBIOSVIEW_HANDLES_LIST);
  for (UINTN Index = 0; Index < Count; Index++) {
    // Each handle is put together from two bytes, low byte first, so the list may start at an odd
    // address: 34 12 prints as 0x1234. Items are numbered from 1.
    SMBIOS_PRINT_HII(STR_SMBIOSVIEW_HANDLE_ITEM, Index + 1, Handles[2 * Index] | Handles[2 * Index + 1] << 8);
  }
}

VOID BankConnectionsShow(UINT8 Value, UINT8 Option) {
  if (!Frame(STR_SMBIOSVIEW_BANK_CONNECTIONS, Value, Option)) {
    return;
  }
  UINT8 High = Value >> 4;
  UINT8 Low = Value & 0x0F;
  // A low nibble of 0x0F marks a single connection, so 0x1F reports only number 1, while 0x10
  // reports both 1 and 0. Each number is passed twice because the text uses it for the bank and
  // for the RAS line.
  if (Low == 0x0F) {
    SMBIOS_PRINT_HII(STR_SMBIOSVIEW_BANK_RAS, High, High);
  } else {
    SMBIOS_PRINT_HII(STR_SMBIOSVIEW_BANKS_RAS, High, Low, High, Low);
  }
}

// The low seven bits are a power-of-two exponent or one of three special codes, and bit 7 is the
// bank flag. For example, 0x85 has exponent 5, giving 32, and is double bank.
VOID ModuleSizeShow(UINT8 Value, UINT8 Option) {
  if (!Frame(STR_SMBIOSVIEW_MEMORY_SIZE, Value, Option)) {
    return;
  }
  UINT8 Size = Value & 0x7F;
  switch (Size) {
    case 0x7D:
      SMBIOS_PRINT_HII(STR_SMBIOSVIEW_MEM_SIZE_NOT_DETERMINABLE);
      break;
    case 0x7E:
      SMBIOS_PRINT_HII(STR_SMBIOSVIEW_MODULE_NOT_ENABLED);
      break;
    case 0x7F:
      SMBIOS_PRINT_HII(STR_SMBIOSVIEW_NOT_INSTALLED);
      break;
    default:
      // Exponents from 32 to 0x7C show 0, since shifting a 32-bit value by its width or more is
      // undefined in C++.
      SMBIOS_PRINT_HII(STR_SMBIOSVIEW_MEM_SIZE, Size < 32 ? (1u << Size) : 0u);
      break;
  }
  // Printed for the special codes too: 0xFF gives the not-installed text and then the double-bank
  // one.
  PrintEither(Value, 7, STR_SMBIOSVIEW_DOUBLE_BANK, STR_SMBIOSVIEW_SINGLE_BANK);
}

// Unpacks the word into its sub-fields from the high bits down. For example, 0x0181 gives mode 1
// write-back, enabled, location 0 internal, not socketed and level 2.
VOID CacheConfigurationShow(UINT16 Value, UINT8 Option) {
  if (!Frame(STR_SMBIOSVIEW_CACHE_CONFIGURATION, Value, Option)) {
    return;
  }
  // These are the bits that none of the sub-fields below use. The highest one set is the one
  // reported, so bits 15 and 4 together print only the bit 15 line.
  static constexpr UINT8 kOrder[] = {15, 14, 13, 12, 11, 10, 4};
  static constexpr EFI_STRING_ID kReserved[] = {
      STR_SMBIOSVIEW_RESERVED_BIT15, STR_SMBIOSVIEW_RESERVED_BIT14, STR_SMBIOSVIEW_RESERVED_BIT13,
      STR_SMBIOSVIEW_RESERVED_BIT12, STR_SMBIOSVIEW_RESERVED_BIT11, STR_SMBIOSVIEW_RESERVED_BIT10,
      STR_SMBIOSVIEW_RESERVED_BIT4,
  };
  PrintFirstReservedBit(Value, kOrder, kReserved, ARRAY_SIZE(kOrder));
  static constexpr EFI_STRING_ID kMode[] = {STR_SMBIOSVIEW_WRITE_THROUGH, STR_SMBIOSVIEW_WRITE_BACK,
                                            STR_SMBIOSVIEW_VARIES_WITH_ADDRESS, STR_SMBIOSVIEW_UNKNOWN};
  // The two-bit mask can give only 0 to 3, so four entries cover every case. The location lookup
  // relies on the same rule.
  SMBIOS_PRINT_HII(kMode[(Value >> 8) & 3]);
  PrintEither(Value, 7, STR_SMBIOSVIEW_ENABLED_LINE, STR_SMBIOSVIEW_DISABLED_LINE);
  static constexpr EFI_STRING_ID kLocation[] = {STR_SMBIOSVIEW_INTERNAL_LINE, STR_SMBIOSVIEW_EXTERNAL_LINE,
                                                STR_SMBIOSVIEW_RESERVED, STR_SMBIOSVIEW_UNKNOWN};
  SMBIOS_PRINT_HII(kLocation[(Value >> 5) & 3]);
  PrintEither(Value, 3, STR_SMBIOSVIEW_SOCKETED, STR_SMBIOSVIEW_NOT_SOCKETED);
  // The level is stored counting from zero, so a stored 0 is shown as level 1 and a stored 7 as
  // level 8.
  SMBIOS_PRINT_HII(STR_SMBIOSVIEW_CACHE_LEVEL, (Value & 7) + 1);
}

// The slot type is shown first because it determines how the ID is to be read; the ID has no
// meaning by itself.
VOID SlotIdShow(UINT16 SlotId, UINT8 SlotType, UINT8 Option) {
  SmbiosDisplay(DisplaySlotType, SlotType, Option);
  if (!Frame(STR_SMBIOSVIEW_SLOT_ID, SlotId, Option)) {
    return;
  }
  switch (SlotType) {
    case 0x04:
    case 0x05:
      SMBIOS_PRINT_HII(SlotType == 0x04 ? STR_SMBIOSVIEW_LOGICAL_MCA_SLOT : STR_SMBIOSVIEW_LOGICAL_EISA_SLOT);
      // For these two types only slot numbers 1 to 15 are accepted; 0 and 16 upwards print the
      // error text in place of the number.
      if (SlotId >= 1 && SlotId <= 15) {
        SMBIOS_PRINT_HII(STR_SMBIOSVIEW_SLOT_NUMBER, SlotId);
      } else {
        SMBIOS_PRINT_HII(STR_SMBIOSVIEW_SLOT_ERROR);
      }
      break;
    case 0x07:
      SMBIOS_PRINT_HII(STR_SMBIOSVIEW_ADAPTER_NUMBER, SlotId);
      break;
    default:
      // The type ranges whose ID is shown as a PCI slot number. They are tested here, not as case
      // labels, because they span many values. With type 0xA6 and ID 3, slot number 3 is printed.
      if (SlotType == 0x06 || (SlotType >= 0x0E && SlotType <= 0x12) || (SlotType >= 0xA5 && SlotType <= 0xB6)) {
        SMBIOS_PRINT_HII(STR_SMBIOSVIEW_PCI_SLOT_NUMBER, SlotId);
      } else {
        SMBIOS_PRINT_HII(STR_SMBIOSVIEW_UNDEFINED_SLOT_ID);
      }
      break;
  }
}

VOID BootStatusShow(UINT8 Value, UINT8 Option) {
  static constexpr EFI_STRING_ID kStatus[] = {
      STR_SMBIOSVIEW_BOOT_STATUS_0, STR_SMBIOSVIEW_BOOT_STATUS_1, STR_SMBIOSVIEW_BOOT_STATUS_2,
      STR_SMBIOSVIEW_BOOT_STATUS_3, STR_SMBIOSVIEW_BOOT_STATUS_4, STR_SMBIOSVIEW_BOOT_STATUS_5,
      STR_SMBIOSVIEW_BOOT_STATUS_6, STR_SMBIOSVIEW_BOOT_STATUS_7, STR_SMBIOSVIEW_BOOT_STATUS_8,
  };
  if (!Frame(STR_SMBIOSVIEW_BOOT_STATUS, Value, Option)) {
    return;
  }
  // The tests run in ascending order, and each relies on the ones before it: 0 to 8 have their own
  // text, 9 to 127 are reserved, 128 to 191 vendor and 192 to 255 product values.
  if (Value < ARRAY_SIZE(kStatus)) {
    SMBIOS_PRINT_HII(kStatus[Value]);
  } else if (Value < 128) {
    SMBIOS_PRINT_HII(STR_SMBIOSVIEW_BOOT_STATUS_RESERVED);
  } else if (Value < 192) {
    SMBIOS_PRINT_HII(STR_SMBIOSVIEW_BOOT_STATUS_VENDOR);
  } else {
    SMBIOS_PRINT_HII(STR_SMBIOSVIEW_BOOT_STATUS_PRODUCT);
  }
}

VOID SbdsDateShow(UINT16 Value, UINT8 Option) {
  if (Frame(STR_SMBIOSVIEW_SBDS_DATE, Value, Option)) {
    // A packed date: the day in bits 0 to 4, the month in bits 5 to 8 and the years since 1980 in
    // bits 9 to 15. For example, 0x5A6F passes 15, 3 and 2025. Nothing checks the parts, so a
    // value of 0 gives day 0 of month 0 in 1980.
    SMBIOS_PRINT_HII(STR_SMBIOSVIEW_SBDS_DATE_VALUE, Value & 0x1F, (Value >> 5) & 0x0F, (Value >> 9) + 1980);
  }
}

// Walks the byte from the top down: two reserved bits, the watchdog flag, two two-bit boot options
// and the enabled flag. For example, 0x2B has a watchdog, the operating system for both options,
// and reset enabled.
VOID ResetCapabilitiesShow(UINT8 Value, UINT8 Option) {
  if (!Frame(STR_SMBIOSVIEW_RESET_CAPABILITIES, Value, Option)) {
    return;
  }
  if ((Value & 0xC0) != 0) {
    SMBIOS_PRINT_HII(STR_SMBIOSVIEW_RESET_RESERVED);
  }
  PrintEither(Value, 5, STR_SMBIOSVIEW_WATCHDOG, STR_SMBIOSVIEW_NO_WATCHDOG);
  static constexpr EFI_STRING_ID kOnLimit[] = {STR_SMBIOSVIEW_RESERVED, STR_SMBIOSVIEW_OPERATING_SYSTEM,
                                               STR_SMBIOSVIEW_SYSTEM_UTILITIES, STR_SMBIOSVIEW_DO_NOT_REBOOT_BITS};
  // Differs from kOnLimit only in the text for value 3, so the two tables cannot simply be merged.
  static constexpr EFI_STRING_ID kOption[] = {STR_SMBIOSVIEW_RESERVED, STR_SMBIOSVIEW_OPERATING_SYSTEM,
                                              STR_SMBIOSVIEW_SYSTEM_UTILITIES, STR_SMBIOSVIEW_DO_NOT_REBOOT};
  SMBIOS_PRINT_HII(STR_SMBIOSVIEW_BOOT_OPTION_ON_LIMIT);
  SMBIOS_PRINT_HII(kOnLimit[(Value >> 3) & 3]);
  SMBIOS_PRINT_HII(STR_SMBIOSVIEW_BOOT_OPTION);
  SMBIOS_PRINT_HII(kOption[(Value >> 1) & 3]);
  ShellPrintFmt(-1, -1, Bit(Value, 0) ? u"The system reset is enabled by the user\n"
                                      : u"The system reset is disabled by the user\n");
}

VOID HardwareSecurityShow(UINT8 Value, UINT8 Option) {
  if (!Frame(STR_SMBIOSVIEW_HARDWARE_SECURITY, Value, Option)) {
    return;
  }
  static constexpr EFI_STRING_ID kLabels[] = {STR_SMBIOSVIEW_POWER_ON_PASSWORD, STR_SMBIOSVIEW_KEYBOARD_PASSWORD,
                                              STR_SMBIOSVIEW_ADMIN_PASSWORD, STR_SMBIOSVIEW_FRONT_PANEL_RESET};
  for (UINTN Index = 0; Index < ARRAY_SIZE(kLabels); Index++) {
    SMBIOS_PRINT_HII(kLabels[Index]);
    // The labels are in order from the highest bit pair to the lowest, so the shifts are 6, 4, 2
    // and 0. For example, 0x1E reads as power-on password disabled, keyboard password enabled,
    // administrator password unknown and front panel reset not implemented. Reordering kLabels
    // would attach the states to the wrong labels.
    SMBIOS_PRINT_HII(kSecurityStates[(Value >> (6 - 2 * Index)) & 3]);
  }
}

VOID RemoteAccessConnectionsShow(UINT8 Value, UINT8 Option) {
  if (!Frame(STR_SMBIOSVIEW_CONNECTIONS, Value, Option)) {
    return;
  }
  // Any set bit above the two connection flags adds this line, and both flags are still decoded
  // afterwards. A value of 0x02 means outbound enabled and inbound disabled.
  if ((Value & 0xFC) != 0) {
    SMBIOS_PRINT_HII(STR_SMBIOSVIEW_CONNECTIONS_RESERVED);
  }
  PrintEither(Value, 1, STR_SMBIOSVIEW_OUTBOUND_ENABLED, STR_SMBIOSVIEW_OUTBOUND_DISABLED);
  PrintEither(Value, 0, STR_SMBIOSVIEW_INBOUND_ENABLED, STR_SMBIOSVIEW_INBOUND_DISABLED);
}

VOID PowerSupplyCharacteristicsShow(UINT16 Value, UINT8 Option) {
  if (!Frame(STR_SMBIOSVIEW_POWER_SUPPLY_CHAR, Value, Option)) {
    return;
  }
  if ((Value & 0xC000) != 0) {
    SMBIOS_PRINT_HII(STR_SMBIOSVIEW_POWER_SUPPLY_RESERVED);
  }
  // Index = the field's value; 0 and values past the table take the last row.
  static constexpr EFI_STRING_ID kType[] = {
      STR_SMBIOSVIEW_PS_RESERVED, STR_SMBIOSVIEW_PS_OTHER,  STR_SMBIOSVIEW_PS_UNKNOWN,   STR_SMBIOSVIEW_PS_LINEAR,
      STR_SMBIOSVIEW_PS_SWITCHING, STR_SMBIOSVIEW_PS_BATTERY, STR_SMBIOSVIEW_PS_UPS,   STR_SMBIOSVIEW_PS_CONVERTER,
      STR_SMBIOSVIEW_PS_REGULATOR,
  };
  static constexpr EFI_STRING_ID kStatus[] = {
      STR_SMBIOSVIEW_PS_UNDEFINED, STR_SMBIOSVIEW_PS_OTHER,        STR_SMBIOSVIEW_PS_UNKNOWN,
      STR_SMBIOSVIEW_PS_OK,        STR_SMBIOSVIEW_PS_NON_CRITICAL, STR_SMBIOSVIEW_PS_CRITICAL,
  };
  static constexpr EFI_STRING_ID kRange[] = {
      STR_SMBIOSVIEW_PS_RESERVED2,  STR_SMBIOSVIEW_PS_OTHER,      STR_SMBIOSVIEW_PS_UNKNOWN,
      STR_SMBIOSVIEW_PS_MANUAL,     STR_SMBIOSVIEW_PS_AUTO_SWITCH, STR_SMBIOSVIEW_PS_WIDE_RANGE,
      STR_SMBIOSVIEW_PS_NOT_APPLICABLE,
  };
  // Type is bits 10 to 13, status bits 7 to 9 and input range bits 3 to 6, with three single flags
  // below. For example, 0x11A2 gives type 4 switching, status 3 OK, range 4 auto-switch, plugged,
  // present and not hot replaceable.
  UINTN Type = (Value >> 10) & 0x0F;
  UINTN Status = (Value >> 7) & 0x07;
  UINTN Range = (Value >> 3) & 0x0F;
  SMBIOS_PRINT_HII(STR_SMBIOSVIEW_PS_TYPE);
  // The masks allow larger values than the tables hold, so each lookup falls back to entry 0: for
  // types 9 to 15, statuses 6 and 7, and ranges 7 to 15.
  SMBIOS_PRINT_HII(kType[Type < ARRAY_SIZE(kType) ? Type : 0]);
  SMBIOS_PRINT_HII(STR_SMBIOSVIEW_PS_STATUS);
  SMBIOS_PRINT_HII(kStatus[Status < ARRAY_SIZE(kStatus) ? Status : 0]);
  SMBIOS_PRINT_HII(STR_SMBIOSVIEW_PS_INPUT_RANGE);
  SMBIOS_PRINT_HII(kRange[Range < ARRAY_SIZE(kRange) ? Range : 0]);
  PrintEither(Value, 2, STR_SMBIOSVIEW_PS_UNPLUGGED, STR_SMBIOSVIEW_PS_PLUGGED);
  PrintEither(Value, 1, STR_SMBIOSVIEW_PS_PRESENT, STR_SMBIOSVIEW_PS_NOT_PRESENT);
  PrintEither(Value, 0, STR_SMBIOSVIEW_PS_HOT_REPLACEABLE, STR_SMBIOSVIEW_PS_NOT_HOT_REPLACEABLE);
}

#if !QOR_RELEASE_OLDER
// Only bits 0 to 5 are tested, one line for each that is set. The closing reserved line is printed
// whether or not any higher bit is set.
VOID TpmCharacteristicsShow(UINT64 Value, UINT8 Option) {
  if (!Frame(STR_SMBIOSVIEW_TPM_CHARACTERISTICS, Value, Option)) {
    return;
  }
  static constexpr EFI_STRING_ID kBits[] = {
      STR_SMBIOSVIEW_RESERVED_BIT,      STR_SMBIOSVIEW_RESERVED_BIT,      STR_SMBIOSVIEW_TPM_NOT_SUPPORTED,
      STR_SMBIOSVIEW_TPM_FAMILY_FIRMWARE, STR_SMBIOSVIEW_TPM_FAMILY_SOFTWARE, STR_SMBIOSVIEW_TPM_FAMILY_OEM,
  };
  for (UINTN Number = 0; Number < ARRAY_SIZE(kBits); Number++) {
    if (Bit(Value, Number)) {
      SMBIOS_PRINT_HII(kBits[Number]);
    }
  }
  SMBIOS_PRINT_HII(STR_SMBIOSVIEW_TPM_RESERVED);
}
#endif
