// Load options: the in-memory record and its variable form, the order variables that list the
// options of each type, free option numbers, the checks that a variable really holds a load
// option and that an image suits an option type. The search for an option's image is in
// BmLoadOptionImage.cpp.
#include "InternalBm.h"

#include <Library/PoolBuffer.h>

#include <Guid/GlobalVariable.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Protocol/VariableLock.h>

// Both tables are indexed by LOAD_OPTION_TYPE, so their entries must stay in the order of that
// enumeration. BmParseLoadOptionName also searches this one in the other direction, from prefix to
// type.
CONST CHAR16 *CONST mBmLoadOptionName[LoadOptionTypeMax] = {u"Driver", u"SysPrep", u"Boot", u"PlatformRecovery"};
// Recovery options have no order variable. Their entry is null, so every function here that reads
// an order turns LoadOptionTypePlatformRecovery away or branches around it before indexing.
CONST CHAR16 *CONST mBmLoadOptionOrderName[LoadOptionTypeMax] = {u"DriverOrder", u"SysPrepOrder", u"BootOrder",
                                                                  nullptr};

// Used for the order variables and also for the option variables themselves, except the recovery
// ones.
#define BM_ORDER_ATTRIBUTES (EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS)

namespace {

// Four padded digits give the form that BmParseLoadOptionName takes apart again: type Boot with
// number 0x12 becomes "Boot0012".
VOID BmOptionVariableName(CHAR16 (&Name)[BM_OPTION_NAME_LENGTH], LOAD_OPTION_TYPE Type, UINTN Number) {
  PrintToUnicodeBuffer(Name, sizeof(Name), u"%s%04x", mBmLoadOptionName[Type], (UINT32)Number);
}

// An order variable's entries (a new buffer, NULL and 0 when it does not exist).
UINT16 *BmReadOrder(CONST CHAR16 *OrderName, UINTN *Count) {
  // The variable's size is in bytes and the count is in whole entries, so an odd last byte is
  // ignored: 5 bytes give 2 entries. The caller owns the buffer and frees it.
  VOID *Order = nullptr;
  UINTN Size = 0;
  ReadGlobalVariableAlloc(OrderName, &Order, &Size);
  *Count = Size / sizeof(UINT16);
  return static_cast<UINT16 *>(Order);
}

// A null Order is fine as long as Count is 0, which is how a nonexistent order variable arrives
// here.
BOOLEAN BmIsInOrder(CONST UINT16 *Order, UINTN Count, UINTN Number) {
  for (UINTN Index = 0; Index < Count; Index++) {
    if (Order[Index] == Number) {
      return TRUE;
    }
  }
  return FALSE;
}

// Asking with a zero size and no buffer makes GetVariable answer EFI_BUFFER_TOO_SMALL for a
// variable that holds data, so nothing is allocated or copied. Every other status counts as "does
// not exist".
BOOLEAN BmVariableExists(CONST CHAR16 *Name, CONST EFI_GUID *Guid) {
  UINTN Size = 0;
  return gRT->GetVariable(const_cast<CHAR16 *>(Name), const_cast<EFI_GUID *>(Guid), nullptr, &Size, nullptr) ==
         EFI_BUFFER_TOO_SMALL;
}

// Fields are put together byte by byte because their offsets in variables and image files need not
// be aligned. The bytes 34 12 read as 0x1234 through BmLe16.
UINT8 BmByte(CONST VOID *Base, UINTN Offset) { return static_cast<CONST UINT8 *>(Base)[Offset]; }
UINT16 BmLe16(CONST VOID *Base, UINTN Offset) { return (UINT16)(BmByte(Base, Offset) | BmByte(Base, Offset + 1) << 8); }
UINT32 BmLe32(CONST VOID *Base, UINTN Offset) { return BmLe16(Base, Offset) | (UINT32)BmLe16(Base, Offset + 2) << 16; }

}  // namespace

// ---- Records ----

EFI_STATUS EFIAPI EfiBootManagerInitLoadOption(BOOT_MANAGER_LOAD_OPTION *Option, UINTN OptionNumber,
                                               LOAD_OPTION_TYPE OptionType, UINT32 Attributes,
                                               CONST CHAR16 *Description, CONST EFI_DEVICE_PATH_PROTOCOL *FilePath,
                                               CONST UINT8 *OptionalData, UINT32 OptionalDataSize) {
  if (Option == nullptr || Description == nullptr || FilePath == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Pointer and size must agree: either both describe data or both are empty. A caller with no
  // optional data has to pass null together with 0.
  if ((OptionalData != nullptr && OptionalDataSize == 0) || (OptionalData == nullptr && OptionalDataSize != 0)) {
    return EFI_INVALID_PARAMETER;
  }
  // The unsigned cast also turns a negative type into a large value, so this one comparison covers
  // both ends of the range.
  if ((UINT32)OptionType >= LoadOptionTypeMax) {
    return EFI_INVALID_PARAMETER;
  }
  // Clearing comes before any allocation so that the failure path can hand a half-filled record to
  // EfiBootManagerFreeLoadOption. It also leaves VariableGuid zero until a reader fills it in.
  ZeroMem(Option, sizeof(*Option));
  Option->OptionNumber = OptionNumber;
  Option->OptionType = OptionType;
  Option->Attributes = Attributes;
  // The record owns copies of the description, path and optional data, so the caller may free its
  // arguments once this returns.
  Option->Description = static_cast<CHAR16 *>(AllocateCopyPool(StrSize(Description), Description));
  Option->FilePath = DuplicateDevicePath(FilePath);
  if (OptionalData != nullptr) {
    Option->OptionalData = static_cast<UINT8 *>(AllocateCopyPool(OptionalDataSize, OptionalData));
    Option->OptionalDataSize = OptionalDataSize;
  }
  // All allocations are tried first and checked together. The free routine skips those that failed
  // and leaves the record's pointers null.
  if (Option->Description == nullptr || Option->FilePath == nullptr ||
      (OptionalData != nullptr && Option->OptionalData == nullptr)) {
    EfiBootManagerFreeLoadOption(Option);
    return EFI_OUT_OF_RESOURCES;
  }
  return EFI_SUCCESS;
}

// Frees what the record points to, not the record itself, which may be a local variable or an
// array element. The pointers are cleared afterwards, so a second call finds nothing to free.
EFI_STATUS EFIAPI EfiBootManagerFreeLoadOption(BOOT_MANAGER_LOAD_OPTION *Option) {
  if (Option == nullptr) {
    return EFI_NOT_FOUND;
  }
  if (Option->Description != nullptr) {
    FreePoolBuffer(Option->Description);
  }
  if (Option->FilePath != nullptr) {
    FreePoolBuffer(Option->FilePath);
  }
  if (Option->OptionalData != nullptr) {
    FreePoolBuffer(Option->OptionalData);
  }
  Option->Description = nullptr;
  Option->FilePath = nullptr;
  Option->OptionalData = nullptr;
  Option->OptionalDataSize = 0;
  return EFI_SUCCESS;
}

// Meant for a pool-allocated array such as EfiBootManagerGetLoadOptions returns: the contents of
// each element go first, then the array. Do not pass an array that lives on the stack.
EFI_STATUS EFIAPI EfiBootManagerFreeLoadOptions(BOOT_MANAGER_LOAD_OPTION *Options, UINTN Count) {
  if (Options == nullptr) {
    return EFI_NOT_FOUND;
  }
  for (UINTN Index = 0; Index < Count; Index++) {
    EfiBootManagerFreeLoadOption(&Options[Index]);
  }
  FreePoolBuffer(Options);
  return EFI_SUCCESS;
}

// Matches by content and leaves OptionNumber out, so the same option stored under another number
// is still found. The result is an index into Array, not an option number, and -1 means no match.
INTN EFIAPI EfiBootManagerFindLoadOption(CONST BOOT_MANAGER_LOAD_OPTION *Key, CONST BOOT_MANAGER_LOAD_OPTION *Array,
                                         UINTN Count) {
  UINTN KeyPathSize = GetDevicePathSize(Key->FilePath);
  for (UINTN Index = 0; Index < Count; Index++) {
    CONST BOOT_MANAGER_LOAD_OPTION *Option = &Array[Index];
    // A path of another size is another path: never compare bytes past the shorter one.
    if (Option->OptionType == Key->OptionType && Option->Attributes == Key->Attributes &&
        StrCompare(Option->Description, Key->Description) == 0 &&
        GetDevicePathSize(Option->FilePath) == KeyPathSize &&
        CompareMem(Option->FilePath, Key->FilePath, KeyPathSize) == 0 &&
        Option->OptionalDataSize == Key->OptionalDataSize &&
        (Key->OptionalDataSize == 0 || CompareMem(Option->OptionalData, Key->OptionalData, Key->OptionalDataSize) == 0)) {
      return (INTN)Index;
    }
  }
  return -1;
}

// ---- Variable form ----

EFI_STATUS EFIAPI EfiBootManagerWriteLoadOptionVariable(CONST BOOT_MANAGER_LOAD_OPTION *Option) {
  if (Option->OptionNumber == LOAD_OPTION_NUMBER_UNASSIGNED || Option->FilePath == nullptr ||
      (UINT32)Option->OptionType >= LoadOptionTypeMax) {
    return EFI_INVALID_PARAMETER;
  }
  CONST CHAR16 *Description = Option->Description != nullptr ? Option->Description : u"";
  UINTN DescriptionSize = StrSize(Description);
  UINTN FilePathSize = GetDevicePathSize(Option->FilePath);
  // The list length is a 16-bit field: a longer path cannot be stored without corrupting it.
  if (FilePathSize == 0 || FilePathSize > MAX_UINT16) {
    return EFI_INVALID_PARAMETER;
  }
  // The packed layout is attributes (4 bytes), path length (2), description with terminator, path,
  // optional data. A five-letter description and a 20-byte path without optional data need 4 + 2 +
  // 12 + 20 = 38 bytes. The reader finds the fields by the same sums, so both sides must change
  // together.
  UINTN VariableSize = sizeof(UINT32) + sizeof(UINT16) + DescriptionSize + FilePathSize + Option->OptionalDataSize;
  UINT8 *Variable = static_cast<UINT8 *>(AllocatePoolBuffer(VariableSize));
  if (Variable == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  UINT8 *Cursor = Variable;
  WriteUnaligned32(reinterpret_cast<UINT32 *>(Cursor), Option->Attributes);
  Cursor += sizeof(UINT32);
  WriteUnaligned16(reinterpret_cast<UINT16 *>(Cursor), (UINT16)FilePathSize);
  Cursor += sizeof(UINT16);
  CopyMem(Cursor, Description, DescriptionSize);
  Cursor += DescriptionSize;
  CopyMem(Cursor, Option->FilePath, FilePathSize);
  Cursor += FilePathSize;
  if (Option->OptionalDataSize != 0) {
    CopyMem(Cursor, Option->OptionalData, Option->OptionalDataSize);
  }

  CHAR16 Name[BM_OPTION_NAME_LENGTH];
  BmOptionVariableName(Name, Option->OptionType, Option->OptionNumber);
  UINT32 Attributes = BM_ORDER_ATTRIBUTES;
  EFI_STATUS Status = EFI_SUCCESS;
  if (Option->OptionType == LoadOptionTypePlatformRecovery) {
    // Recovery options live for this boot only and must not be changed behind our back.
    Attributes = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
    // The lock is requested before the variable is written, and a refused request means that
    // nothing is written. If the protocol is not present, the write goes ahead without it.
    VARIABLE_LOCK_PROTOCOL *VariableLock = nullptr;
    if (!EFI_ERROR(gBS->LocateProtocol(&gVariableLockProtocolGuid, nullptr, reinterpret_cast<VOID **>(&VariableLock)))) {
      Status = VariableLock->RequestToLock(VariableLock, Name, &gEfiGlobalVariableGuid);
    }
  }
  if (!EFI_ERROR(Status)) {
    Status = BmSetVariableAndReportFailure(Name, &gEfiGlobalVariableGuid, Attributes, VariableSize, Variable);
  }
  FreePoolBuffer(Variable);
  return Status;
}

// Accepts upper-case digits only, so "Boot001a" is not an option name while "Boot001A" is. The
// failure value cannot be mistaken for a digit, since digits end at 15.
UINTN EFIAPI BmHexCharToUint(CHAR16 Char) {
  if (Char >= u'0' && Char <= u'9') {
    return Char - u'0';
  }
  if (Char >= u'A' && Char <= u'F') {
    return Char - u'A' + 10;
  }
  return (UINTN)-1;
}

// Splits the name into a prefix and its last four characters: "Boot001A" has prefix length 4 and
// number 0x1A, which is 26. Either output pointer may be null, and neither output is written
// unless the whole name is valid.
BOOLEAN EFIAPI BmParseLoadOptionName(CONST CHAR16 *VariableName, LOAD_OPTION_TYPE *LoadOptionType,
                                     UINT16 *OptionNumber) {
  if (VariableName == nullptr) {
    return FALSE;
  }
  UINTN Length = StrLen(VariableName);
  // Keeps the subtraction below from wrapping and rules out an empty prefix.
  if (Length <= 4) {
    return FALSE;
  }
  UINTN PrefixLength = Length - 4;
  UINT32 Type = 0;
  for (; Type < LoadOptionTypeMax; Type++) {
    // Comparing lengths first demands the whole type name, so "BootOrder", whose prefix would be
    // "BootO", matches no type.
    if (StrLen(mBmLoadOptionName[Type]) == PrefixLength &&
        StrnCompare(VariableName, mBmLoadOptionName[Type], PrefixLength) == 0) {
      break;
    }
  }
  if (Type == LoadOptionTypeMax) {
    return FALSE;
  }
  UINT16 Number = 0;
  for (UINTN Index = PrefixLength; Index < Length; Index++) {
    // The digits decide for names whose prefix fits by chance: "BootNext" passes the prefix test
    // as "Boot" and is turned away at "N". Four digits reach at most 0xFFFF, so Number cannot
    // overflow.
    UINTN Digit = BmHexCharToUint(VariableName[Index]);
    if (Digit == (UINTN)-1) {
      return FALSE;
    }
    Number = (UINT16)(Number * 16 + Digit);
  }
  if (LoadOptionType != nullptr) {
    *LoadOptionType = (LOAD_OPTION_TYPE)Type;
  }
  if (OptionNumber != nullptr) {
    *OptionNumber = Number;
  }
  return TRUE;
}

// Returns the size in bytes including the terminator, or 0 when none lies wholly within MaxSize.
// Two letters and a terminator give 6 with MaxSize 6, but 0 with MaxSize 5. The string need not be
// aligned.
UINTN EFIAPI BmBoundedStrSize(CONST CHAR16 *String, UINTN MaxSize) {
  for (UINTN Offset = 0; Offset + sizeof(CHAR16) <= MaxSize; Offset += sizeof(CHAR16)) {
    if (BmLe16(String, Offset) == 0) {
      return Offset + sizeof(CHAR16);
    }
  }
  return 0;
}

// Walks the nodes and returns the bytes used up to and including the end node, or 0 when a node is
// malformed or the end is missing. A lone 4-byte end node gives 4.
UINTN EFIAPI BmIsValidFilePathList(CONST EFI_DEVICE_PATH_PROTOCOL *FilePathList, UINTN Size) {
  UINTN Offset = 0;
  for (;;) {
    // The node's header and then the whole node must lie inside the list.
    if (Size - Offset < sizeof(EFI_DEVICE_PATH_PROTOCOL)) {
      return 0;
    }
    // Bytes 2 and 3 of a node hold its length, header included. Requiring at least a header's
    // length makes every step move forward, so the loop ends. The upper limit keeps Offset within
    // Size, so Size - Offset cannot wrap.
    UINTN NodeLength = BmLe16(FilePathList, Offset + 2);
    if (NodeLength < sizeof(EFI_DEVICE_PATH_PROTOCOL) || NodeLength > Size - Offset) {
      return 0;
    }
    // Only the node that ends the entire path stops the walk; one that merely ends an instance is
    // stepped over like any other. Bytes after the end node are not examined.
    if (BmByte(FilePathList, Offset) == END_DEVICE_PATH_TYPE &&
        BmByte(FilePathList, Offset + 1) == END_ENTIRE_DEVICE_PATH_SUBTYPE) {
      return Offset + NodeLength;
    }
    Offset += NodeLength;
  }
}

// Checks the layout that EfiBootManagerWriteLoadOptionVariable produces. The reader depends on it:
// its offsets and its subtraction for the optional data are taken without further checks.
BOOLEAN EFIAPI BmIsValidLoadOptionData(CONST UINT8 *Variable, UINTN VariableSize) {
  CONST UINTN HeaderSize = sizeof(UINT32) + sizeof(UINT16);
  if (Variable == nullptr || VariableSize <= HeaderSize) {
    return FALSE;
  }
  UINTN FilePathListLength = BmLe16(Variable, sizeof(UINT32));
  UINTN DescriptionSize = BmBoundedStrSize(reinterpret_cast<CONST CHAR16 *>(Variable + HeaderSize),
                                           VariableSize - HeaderSize);
  // A sum equal to VariableSize is valid and means there is no optional data. With a 12-byte
  // description and a 20-byte path, 38 bytes pass and 37 do not.
  if (DescriptionSize == 0 || FilePathListLength == 0 ||
      HeaderSize + DescriptionSize + FilePathListLength > VariableSize) {
    return FALSE;
  }
  return BmIsValidFilePathList(reinterpret_cast<CONST EFI_DEVICE_PATH_PROTOCOL *>(Variable + HeaderSize + DescriptionSize),
                               FilePathListLength) != 0;
}

EFI_STATUS EFIAPI EfiBootManagerReadLoadOptionFromVariableEx(CONST CHAR16 *VariableName, CONST EFI_GUID *VendorGuid,
                                                             BOOT_MANAGER_LOAD_OPTION *Option) {
  LOAD_OPTION_TYPE Type;
  UINT16 Number;
  // The type and number come from the variable's name, since the stored data holds neither.
  if (VariableName == nullptr || Option == nullptr || !BmParseLoadOptionName(VariableName, &Type, &Number)) {
    return EFI_INVALID_PARAMETER;
  }
  VOID *Buffer = nullptr;
  UINTN Size = 0;
  EFI_STATUS Status = ReadVariableAlloc(VariableName, VendorGuid, &Buffer, &Size);
  if (EFI_ERROR(Status)) {
    // EFI_NOT_FOUND must reach the caller unchanged, because EfiBootManagerGetLoadOptions drops an
    // order entry on that status alone.
    return Status == EFI_NOT_FOUND ? EFI_NOT_FOUND : Status;
  }
  CONST UINT8 *Variable = static_cast<CONST UINT8 *>(Buffer);
  // Malformed data is reported as EFI_INVALID_PARAMETER, so an enumeration skips the option but
  // keeps its variable and its place in the order.
  if (!BmIsValidLoadOptionData(Variable, Size)) {
    FreePoolBuffer(Buffer);
    return EFI_INVALID_PARAMETER;
  }
  UINT32 Attributes = BmLe32(Variable, 0);
  UINTN FilePathListLength = BmLe16(Variable, 4);
  CONST UINTN DescriptionOffset = 6;
  UINTN DescriptionSize = BmBoundedStrSize(reinterpret_cast<CONST CHAR16 *>(Variable + DescriptionOffset),
                                           Size - DescriptionOffset);
  UINTN FilePathOffset = DescriptionOffset + DescriptionSize;
  UINTN OptionalDataOffset = FilePathOffset + FilePathListLength;
  // Cannot wrap, because the validity check has shown that header, description and path fit within
  // Size.
  UINTN OptionalDataSize = Size - OptionalDataOffset;
  // The description copy must be aligned: take it through an aligned buffer.
  CHAR16 *Description = static_cast<CHAR16 *>(AllocateCopyPool(DescriptionSize, Variable + DescriptionOffset));
  if (Description == nullptr) {
    FreePoolBuffer(Buffer);
    return EFI_OUT_OF_RESOURCES;
  }
  // The optional data pointer is null when its size is 0, as the initializer refuses a pointer
  // without a size. It copies what it is given, so both buffers can be freed afterwards.
  Status = EfiBootManagerInitLoadOption(Option, Number, Type, Attributes, Description,
                                        reinterpret_cast<CONST EFI_DEVICE_PATH_PROTOCOL *>(Variable + FilePathOffset),
                                        OptionalDataSize != 0 ? Variable + OptionalDataOffset : nullptr,
                                        (UINT32)OptionalDataSize);
  FreePoolBuffer(Description);
  if (!EFI_ERROR(Status)) {
    CopyGuid(&Option->VariableGuid, VendorGuid);
  }
  FreePoolBuffer(Buffer);
  return Status;
}

EFI_STATUS EFIAPI EfiBootManagerReadLoadOptionFromVariable(CONST CHAR16 *VariableName,
                                                           BOOT_MANAGER_LOAD_OPTION *Option) {
  return EfiBootManagerReadLoadOptionFromVariableEx(VariableName, &gEfiGlobalVariableGuid, Option);
}

// ---- Enumeration ----

EFI_STATUS EFIAPI BmForEachVariable(BM_VARIABLE_VISITOR Visitor, VOID *Context) {
  // GetNextVariableName starts its walk from an empty name, which the zeroed one-character buffer
  // provides. NameSize tracks the buffer's capacity, while NewNameSize is overwritten by each
  // call.
  UINTN NameSize = sizeof(CHAR16);
  CHAR16 *Name = static_cast<CHAR16 *>(AllocateZeroedPool(NameSize));
  if (Name == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_GUID Guid;
  ZeroMem(&Guid, sizeof(Guid));
  EFI_STATUS Status;
  for (;;) {
    UINTN NewNameSize = NameSize;
    Status = gRT->GetNextVariableName(&NewNameSize, Name, &Guid);
    if (Status == EFI_BUFFER_TOO_SMALL) {
      // The old name has to survive the enlargement, because it is the position from which the
      // repeated call continues. If enlarging fails, Name still points to the old buffer, which is
      // freed after the loop.
      CHAR16 *Larger = static_cast<CHAR16 *>(ReallocatePoolBuffer(NameSize, NewNameSize, Name));
      if (Larger == nullptr) {
        Status = EFI_OUT_OF_RESOURCES;
        break;
      }
      Name = Larger;
      NameSize = NewNameSize;
      Status = gRT->GetNextVariableName(&NewNameSize, Name, &Guid);
    }
    // This status marks the normal end of the walk, so it becomes success.
    if (Status == EFI_NOT_FOUND) {
      Status = EFI_SUCCESS;
      break;
    }
    if (EFI_ERROR(Status)) {
      // Anything else would make the walk repeat or wander: stop and say so.
      break;
    }
    // Name and Guid are the walk's own position and not copies. A visitor must leave them
    // unchanged and copy whatever it wants to keep.
    Visitor(Name, &Guid, Context);
  }
  FreePoolBuffer(Name);
  return Status;
}

// Visitor for BmForEachVariable that gathers the options of one type and vendor. It has no way to
// report a failure, so an option that cannot be read or stored is left out and the walk goes on.
VOID EFIAPI BmCollectLoadOptions(CHAR16 *Name, EFI_GUID *Guid, VOID *Context) {
  BM_COLLECT_LOAD_OPTIONS_PARAM *Param = static_cast<BM_COLLECT_LOAD_OPTIONS_PARAM *>(Context);
  LOAD_OPTION_TYPE Type;
  UINT16 Number;
  if (!CompareGuid(Guid, Param->Guid) || !BmParseLoadOptionName(Name, &Type, &Number) ||
      Type != Param->LoadOptionType) {
    return;
  }
  BOOT_MANAGER_LOAD_OPTION Option;
  if (EFI_ERROR(EfiBootManagerReadLoadOptionFromVariableEx(Name, Guid, &Option))) {
    return;
  }
  // The array grows by one element per option found. Param->Options is replaced only after
  // success, so a failed allocation leaves the options gathered so far in place.
  BOOT_MANAGER_LOAD_OPTION *Larger = static_cast<BOOT_MANAGER_LOAD_OPTION *>(
      ReallocatePoolBuffer(Param->OptionCount * sizeof(Option), (Param->OptionCount + 1) * sizeof(Option), Param->Options));
  if (Larger == nullptr) {
    EfiBootManagerFreeLoadOption(&Option);
    return;
  }
  Param->Options = Larger;
  // Keep the array in ascending number order; an equal number goes after the existing ones.
  UINTN At = Param->OptionCount;
  // With numbers 1, 3, 5 present and another 3 arriving, At goes from 3 to 2 and stops, which
  // gives 1, 3, 3, 5.
  while (At > 0 && Param->Options[At - 1].OptionNumber > Option.OptionNumber) {
    At--;
  }
  // Source and destination overlap here, which CopyMem allows.
  CopyMem(&Param->Options[At + 1], &Param->Options[At], (Param->OptionCount - At) * sizeof(Option));
  // This plain copy hands the description, path and optional data over to the array element, so
  // Option must not be freed afterwards.
  CopyMem(&Param->Options[At], &Option, sizeof(Option));
  Param->OptionCount++;
}

BOOT_MANAGER_LOAD_OPTION *EFIAPI EfiBootManagerGetLoadOptions(UINTN *Count, LOAD_OPTION_TYPE Type) {
  *Count = 0;
  // Recovery options have no order variable, so they are found by walking all variables and come
  // back sorted by number. The other types come back in the sequence of their order variable.
  if (Type == LoadOptionTypePlatformRecovery) {
    BM_COLLECT_LOAD_OPTIONS_PARAM Param = {Type, &gEfiGlobalVariableGuid, nullptr, 0};
    BmForEachVariable(BmCollectLoadOptions, &Param);
    *Count = Param.OptionCount;
    return Param.Options;
  }
  // Recovery has been dealt with above, so this turns away LoadOptionTypeMax and anything beyond
  // it before the order table is indexed.
  if ((UINT32)Type >= LoadOptionTypePlatformRecovery) {
    return nullptr;
  }
  UINTN OrderCount = 0;
  UINT16 *Order = BmReadOrder(mBmLoadOptionOrderName[Type], &OrderCount);
  if (Order == nullptr) {
    return nullptr;
  }
  BOOT_MANAGER_LOAD_OPTION *Options =
      OrderCount != 0 ? static_cast<BOOT_MANAGER_LOAD_OPTION *>(AllocateZeroedPool(OrderCount * sizeof(*Options))) : nullptr;
  if (Options == nullptr) {
    FreePoolBuffer(Order);
    return nullptr;
  }
  // Kept is both the number of options read and the next slot to fill. If the second of three
  // entries fails, the third is read into slot 1, so the result has no gaps.
  UINTN Kept = 0;
  for (UINTN Index = 0; Index < OrderCount; Index++) {
    CHAR16 Name[BM_OPTION_NAME_LENGTH];
    BmOptionVariableName(Name, Type, Order[Index]);
    EFI_STATUS Status = EfiBootManagerReadLoadOptionFromVariable(Name, &Options[Kept]);
    if (Status == EFI_NOT_FOUND) {
      // The order names an option that is gone: drop the reference.
      DEBUG((DEBUG_INFO, "[Bds] %s doesn't exist - Update ****Order variable to remove the reference!!\n", Name));
      // The deletion reads and rewrites the order variable through a buffer of its own, so Order
      // and OrderCount here stay valid for the rest of the loop.
      EfiBootManagerDeleteLoadOptionVariable(Order[Index], Type);
    } else if (!EFI_ERROR(Status)) {
      Kept++;
    }
    // Any other failure: the option is skipped this time, but its variable and its place in
    // the order stay, so a passing fault does not destroy it.
  }
  FreePoolBuffer(Order);
  if (Kept == 0) {
    FreePoolBuffer(Options);
    return nullptr;
  }
  // Gives back the unused tail. If that fails, the larger array is still good and is returned with
  // the smaller count.
  if (Kept < OrderCount) {
    BOOT_MANAGER_LOAD_OPTION *Smaller = static_cast<BOOT_MANAGER_LOAD_OPTION *>(
        ReallocatePoolBuffer(OrderCount * sizeof(*Options), Kept * sizeof(*Options), Options));
    if (Smaller != nullptr) {
      Options = Smaller;
    }
  }
  *Count = Kept;
  return Options;
}

// ---- Numbers and orders ----

EFI_STATUS EFIAPI BmGetFreeOptionNumber(LOAD_OPTION_TYPE LoadOptionType, UINT16 *FreeOptionNumber) {
  // Excludes recovery options as well as invalid types, since the search needs an order variable.
  if ((UINT32)LoadOptionType >= LoadOptionTypePlatformRecovery) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN OrderCount = 0;
  UINT16 *Order = BmReadOrder(mBmLoadOptionOrderName[LoadOptionType], &OrderCount);
  UINT16 *BootNext = nullptr;
  if (LoadOptionType == LoadOptionTypeBoot) {
    UINTN Size = 0;
    ReadGlobalVariableAlloc(u"BootNext", reinterpret_cast<VOID **>(&BootNext), &Size);
    // Too short to hold a number, so it is treated as absent instead of being read past its end.
    if (BootNext != nullptr && Size < sizeof(UINT16)) {
      FreePoolBuffer(BootNext);
      BootNext = nullptr;
    }
  }
  // A number is taken when the order lists it, BootNext names it, or its variable exists (an
  // option outside the order must not be overwritten).
  UINTN Candidate = 0;
  // Candidate is a UINTN so that it can step past LOAD_OPTION_NUMBER_MAX, which is how a full
  // range is recognised after the loop. With order 0, 1 and BootNext 2, the answer is 3 if that
  // variable does not exist.
  for (; Candidate <= LOAD_OPTION_NUMBER_MAX; Candidate++) {
    // The checks in memory come first, which saves a variable lookup for numbers already known to
    // be taken.
    if (BmIsInOrder(Order, OrderCount, Candidate) || (BootNext != nullptr && *BootNext == Candidate)) {
      continue;
    }
    CHAR16 Name[BM_OPTION_NAME_LENGTH];
    BmOptionVariableName(Name, LoadOptionType, Candidate);
    if (!BmVariableExists(Name, &gEfiGlobalVariableGuid)) {
      break;
    }
  }
  if (Order != nullptr) {
    FreePoolBuffer(Order);
  }
  if (BootNext != nullptr) {
    FreePoolBuffer(BootNext);
  }
  if (Candidate > LOAD_OPTION_NUMBER_MAX) {
    return EFI_OUT_OF_RESOURCES;
  }
  *FreeOptionNumber = (UINT16)Candidate;
  return EFI_SUCCESS;
}

// Inserts the number so that it ends up at index Position: 7 at position 1 in 1, 2, 3 gives 1, 7,
// 2, 3. A missing order variable is created with this single entry. The PoolBuffer objects release
// both arrays on every return.
EFI_STATUS EFIAPI BmAddOptionNumberToOrder(CONST CHAR16 *OrderVariableName, UINT16 OptionNumber, UINTN Position) {
  UINTN Count = 0;
  PoolBuffer<UINT16> Order(BmReadOrder(OrderVariableName, &Count));
  if (BmIsInOrder(Order.Get(), Count, OptionNumber)) {
    return EFI_ALREADY_STARTED;
  }
  // A position past the end means append, so a caller can pass a very large value to add the
  // option last.
  if (Position > Count) {
    Position = Count;
  }
  PoolBuffer<UINT16> NewOrder(AllocatePoolBuffer((Count + 1) * sizeof(UINT16)));
  if (!NewOrder) {
    return EFI_OUT_OF_RESOURCES;
  }
  // Skipped for position 0, which includes the case where no order exists and there is nothing to
  // copy from.
  if (Position > 0) {
    CopyMem(NewOrder.Get(), Order.Get(), Position * sizeof(UINT16));
  }
  NewOrder.Get()[Position] = OptionNumber;
  if (Count > Position) {
    CopyMem(&NewOrder.Get()[Position + 1], &Order.Get()[Position], (Count - Position) * sizeof(UINT16));
  }
  return BmSetVariableAndReportFailure(const_cast<CHAR16 *>(OrderVariableName), &gEfiGlobalVariableGuid,
                                       BM_ORDER_ATTRIBUTES, (Count + 1) * sizeof(UINT16), NewOrder.Get());
}

EFI_STATUS EFIAPI EfiBootManagerAddLoadOptionVariable(BOOT_MANAGER_LOAD_OPTION *Option, UINTN Position) {
  if (Option == nullptr || (UINT32)Option->OptionType >= LoadOptionTypePlatformRecovery) {
    return EFI_INVALID_PARAMETER;
  }
  if (Option->OptionNumber == LOAD_OPTION_NUMBER_UNASSIGNED) {
    UINT16 Number;
    EFI_STATUS Status = BmGetFreeOptionNumber(Option->OptionType, &Number);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    // The chosen number is stored in the caller's record and stays there even if a later step
    // fails.
    Option->OptionNumber = Number;
  }
  if (Option->OptionNumber > LOAD_OPTION_NUMBER_MAX) {
    return EFI_INVALID_PARAMETER;
  }
  // The order is written before the option. A number already listed returns EFI_ALREADY_STARTED
  // here, so the variable of the existing option is not overwritten.
  EFI_STATUS Status =
      BmAddOptionNumberToOrder(mBmLoadOptionOrderName[Option->OptionType], (UINT16)Option->OptionNumber, Position);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = EfiBootManagerWriteLoadOptionVariable(Option);
  if (EFI_ERROR(Status)) {
    // Undoes the order entry just added, so the order does not name an option that was never
    // stored. The caller gets the write's status, not that of this cleanup.
    EfiBootManagerDeleteLoadOptionVariable(Option->OptionNumber, Option->OptionType);
  }
  return Status;
}

// Removes the number from the order, where the type has one, and then deletes the option's
// variable. The second step runs even when the first fails.
EFI_STATUS EFIAPI EfiBootManagerDeleteLoadOptionVariable(UINTN OptionNumber, LOAD_OPTION_TYPE Type) {
  if ((UINT32)Type >= LoadOptionTypeMax || OptionNumber > LOAD_OPTION_NUMBER_MAX) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS OrderStatus = EFI_SUCCESS;
  if (Type != LoadOptionTypePlatformRecovery) {
    UINTN Count = 0;
    UINT16 *Order = BmReadOrder(mBmLoadOptionOrderName[Type], &Count);
    for (UINTN Index = 0; Index < Count; Index++) {
      if (Order[Index] == OptionNumber) {
        // Closes the gap by moving the later entries down: removing 2 from 1, 2, 3 leaves 1, 3 and
        // a size of 4 bytes. For the last entry nothing is moved. Only the first match is removed.
        CopyMem(&Order[Index], &Order[Index + 1], (Count - Index - 1) * sizeof(UINT16));
        OrderStatus = BmSetVariableAndReportFailure(const_cast<CHAR16 *>(mBmLoadOptionOrderName[Type]),
                                                    &gEfiGlobalVariableGuid, BM_ORDER_ATTRIBUTES,
                                                    (Count - 1) * sizeof(UINT16), Order);
        break;
      }
    }
    if (Order != nullptr) {
      FreePoolBuffer(Order);
    }
  }
  CHAR16 Name[BM_OPTION_NAME_LENGTH];
  BmOptionVariableName(Name, Type, OptionNumber);
  // Setting a variable with no attributes and no data is how UEFI deletes it.
  EFI_STATUS Status = gRT->SetVariable(Name, &gEfiGlobalVariableGuid, 0, 0, nullptr);
  // An order that still names the option is the failure the caller must hear of.
  return EFI_ERROR(OrderStatus) ? OrderStatus : Status;
}

// ---- Images ----

BOOLEAN EFIAPI BmIsValidPeImageForOption(LOAD_OPTION_TYPE Type, VOID *FileBuffer, UINTN FileSize) {
  // 64 bytes is the size of the DOS header, which covers the reads at offsets 0 and 0x3C.
  if (FileBuffer == nullptr || FileSize < 64) {
    return FALSE;
  }
  if (BmLe16(FileBuffer, 0) != 0x5A4D) {  // "MZ"
    return FALSE;
  }
  UINTN PeOffset = BmLe32(FileBuffer, 0x3C);
  // The first test keeps the subtraction from wrapping. The 0x108 bytes then required cover every
  // read below, the furthest of which ends 94 bytes after PeOffset.
  if (PeOffset >= FileSize || FileSize - PeOffset < 0x108) {
    return FALSE;
  }
  if (BmLe32(FileBuffer, PeOffset) != 0x00004550) {  // "PE\0\0"
    return FALSE;
  }
  // The machine field follows the 4-byte signature. The optional header, which begins with the
  // magic, comes after the signature and the 20-byte file header, hence 24.
  UINT16 Machine = BmLe16(FileBuffer, PeOffset + 4);
  UINT16 Magic = BmLe16(FileBuffer, PeOffset + 24);
  // Accepts the PE32 and PE32+ header formats, and images for x64 or EFI byte code.
  if ((Magic != 0x10B && Magic != 0x20B) || (Machine != 0x8664 && Machine != 0x0EBC)) {
    return FALSE;
  }
  // The subsystem lies 68 bytes into the optional header in both formats, so Magic need not be
  // consulted again.
  UINT16 Subsystem = BmLe16(FileBuffer, PeOffset + 24 + 68);
  switch (Type) {
    // LoadOptionTypeMax stands for no particular type here: the headers are checked but every
    // subsystem is accepted.
    case LoadOptionTypeMax:
      return TRUE;
    case LoadOptionTypeDriver:
      // Driver options need a boot service driver (11) or a runtime driver (12); the other types
      // below need an EFI application (10).
      return Subsystem == 11 || Subsystem == 12;
    case LoadOptionTypeSysPrep:
    case LoadOptionTypeBoot:
    case LoadOptionTypePlatformRecovery:
      return Subsystem == 10;
  }
  return FALSE;
}
