// Helpers of the boot manager: multi-instance device-path matching, variable writes that report
// their failure as a status code, the upkeep of the "MemoryTypeInformation" variable and the
// debug print of a device path.
#include "InternalBm.h"

#include <Guid/MemoryTypeInformation.h>
#include <Guid/StatusCodeDataTypeVariable.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/HobLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PcdLib.h>
#include <Library/ReportStatusCodeLib.h>
#include <Library/UefiLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Pi/PiBootMode.h>
#include <Pi/PiHob.h>

// Splits multi-instance device paths by copying out one instance at a time, and works out page
// counts per memory type for later boots from what this boot used. The memory update takes the
// earlier counts from a HOB and the current ones from a configuration table, adjusts a private
// copy and stores it through the SetVariable wrapper, which also reports failures for the
// performance table's address. Nothing is kept between calls except the variable itself.
EFI_DEVICE_PATH_PROTOCOL *EFIAPI BmDeleteMatchingInstance(EFI_DEVICE_PATH_PROTOCOL *Multi,
                                                         EFI_DEVICE_PATH_PROTOCOL *Single) {
  if (Multi == nullptr || Single == nullptr) {
    // With either argument NULL the caller gets its own Multi back, not a copy; past this point
    // the result is a new path, or NULL when no instance remains, and Multi is left unfreed.
    return Multi;
  }
  // The end node is left out of both sizes so that a shorter path can match the beginning of a
  // longer one.
  UINTN SingleSize = GetDevicePathSize(Single) - END_DEVICE_PATH_LENGTH;
  EFI_DEVICE_PATH_PROTOCOL *Kept = nullptr;
  EFI_DEVICE_PATH_PROTOCOL *Cursor = Multi;
  UINTN InstanceSize;
  EFI_DEVICE_PATH_PROTOCOL *Instance;
  while ((Instance = GetNextDevicePathInstance(&Cursor, &InstanceSize)) != nullptr) {
    InstanceSize -= END_DEVICE_PATH_LENGTH;
    // Comparing only the shorter length makes a prefix match in either direction: a 12-byte
    // instance is dropped for a 30-byte Single that starts with the same 12 bytes, and the
    // reverse.
    UINTN Compared = InstanceSize < SingleSize ? InstanceSize : SingleSize;
    if (CompareMem(Instance, Single, Compared) != 0) {
      EFI_DEVICE_PATH_PROTOCOL *Larger = AppendDevicePathInstance(Kept, Instance);
      // Appending builds a new path, so the previous accumulation has to be freed on each round;
      // on the first there is none.
      if (Kept != nullptr) {
        FreePoolBuffer(Kept);
      }
      Kept = Larger;
    }
    FreePoolBuffer(Instance);
  }
  return Kept;
}

// Stricter than the deletion above: sizes and bytes must both agree, end node included, so a mere
// prefix is no match. A NULL argument gives FALSE.
BOOLEAN EFIAPI BmHasMatchingInstance(EFI_DEVICE_PATH_PROTOCOL *Multi, EFI_DEVICE_PATH_PROTOCOL *Single) {
  if (Multi == nullptr || Single == nullptr) {
    return FALSE;
  }
  UINTN SingleSize = GetDevicePathSize(Single);
  EFI_DEVICE_PATH_PROTOCOL *Cursor = Multi;
  UINTN InstanceSize;
  EFI_DEVICE_PATH_PROTOCOL *Instance;
  BOOLEAN Found = FALSE;
  while (!Found && (Instance = GetNextDevicePathInstance(&Cursor, &InstanceSize)) != nullptr) {
    Found = InstanceSize == SingleSize && CompareMem(Instance, Single, SingleSize) == 0;
    // Each instance is a separate copy, freed even when it matched, before the loop condition ends
    // the search.
    FreePoolBuffer(Instance);
  }
  return Found;
}

// Returns the status of SetVariable itself; a record that cannot be allocated only loses the
// report.
EFI_STATUS EFIAPI BmSetVariableAndReportFailure(CHAR16 *VariableName, EFI_GUID *VendorGuid, UINT32 Attributes,
                                                UINTN DataSize, VOID *Data) {
  EFI_STATUS Status = gRT->SetVariable(VariableName, VendorGuid, Attributes, DataSize, Data);
  if (!EFI_ERROR(Status) || !IsErrorCodeEnabled()) {
    return Status;
  }
  UINTN NameSize = StrSize(VariableName);
  UINTN RecordSize = sizeof(VARIABLE_SET_STATUS_DATA) + NameSize + DataSize;
  VARIABLE_SET_STATUS_DATA *Record = static_cast<VARIABLE_SET_STATUS_DATA *>(AllocatePoolBuffer(RecordSize));
  if (Record != nullptr) {
    CopyGuid(&Record->Guid, VendorGuid);
    Record->NameSize = NameSize;
    Record->DataSize = DataSize;
    Record->SetStatus = Status;
    Record->Attributes = Attributes;
    // The name, terminator included, and then the data follow the fixed header directly. For
    // u"BootNext" with 2 bytes of data, NameSize is 18 and the tail takes 20 bytes.
    UINT8 *Tail = reinterpret_cast<UINT8 *>(Record + 1);
    CopyMem(Tail, VariableName, NameSize);
    if (DataSize != 0) {
      CopyMem(Tail + NameSize, Data, DataSize);
    }
    ReportStatusCodeWithData(EFI_ERROR_CODE, FixedPcdGet32(PcdErrorCodeSetVariable), 0, nullptr,
                             &gStatusCodeDataTypeVariableGuid, Record, RecordSize);
    FreePoolBuffer(Record);
  }
  return Status;
}

namespace {

// The table carries no length, so it must end with an EfiMaxMemoryType entry; the first entry of
// the type wins.
CONST EFI_MEMORY_TYPE_INFORMATION *BmFindType(CONST EFI_MEMORY_TYPE_INFORMATION *Table, UINT32 Type) {
  for (; Table->Type != EfiMaxMemoryType; Table++) {
    if (Table->Type == Type) {
      return Table;
    }
  }
  return nullptr;
}

}  // namespace

VOID EFIAPI BmUpdateMemoryTypeInformation(BOOLEAN Boot) {
  EFI_BOOT_MODE BootMode = GetBootMode();
  if (BootMode == BOOT_IN_RECOVERY_MODE) {
    return;
  }
  BOOLEAN VariableExists = FALSE;
  // When defaults are being restored the variable counts as absent, which forces a write below
  // even if no page count changes.
  if (BootMode != BOOT_WITH_DEFAULT_SETTINGS) {
    UINTN Size = 0;
    VariableExists = gRT->GetVariable(const_cast<CHAR16 *>(EFI_MEMORY_TYPE_INFORMATION_VARIABLE_NAME),
                                      &gEfiMemoryTypeInformationGuid, nullptr, &Size, nullptr) == EFI_BUFFER_TOO_SMALL;
  }
  EFI_MEMORY_TYPE_INFORMATION *Current = nullptr;
  if (EFI_ERROR(FindConfigurationTable(&gEfiMemoryTypeInformationGuid, reinterpret_cast<VOID **>(&Current))) ||
      Current == nullptr) {
    return;
  }
  VOID *Hob = FindFirstGuidHob(&gEfiMemoryTypeInformationGuid);
  if (Hob == nullptr) {
    return;
  }
  UINTN PreviousSize = GET_GUID_HOB_DATA_SIZE(Hob);
  // A copy, because the loop overwrites page counts in place and the whole table, at its original
  // size, becomes the variable's data.
  EFI_MEMORY_TYPE_INFORMATION *Previous =
      static_cast<EFI_MEMORY_TYPE_INFORMATION *>(AllocateCopyPool(PreviousSize, GET_GUID_HOB_DATA(Hob)));
  if (Previous == nullptr) {
    return;
  }
  UINTN EntryCount = PreviousSize / sizeof(EFI_MEMORY_TYPE_INFORMATION);

  DEBUG((DEBUG_INFO, "Memory  Previous  Current    Next   \n"));
  DEBUG((DEBUG_INFO, " Type    Pages     Pages     Pages  \n"));
  DEBUG((DEBUG_INFO, "======  ========  ========  ========\n"));
  BOOLEAN Modified = FALSE;
  for (UINTN Index = 0; Index < EntryCount && Previous[Index].Type != EfiMaxMemoryType; Index++) {
    CONST EFI_MEMORY_TYPE_INFORMATION *Used = BmFindType(Current, Previous[Index].Type);
    if (Used == nullptr) {
      continue;
    }
    UINT32 PreviousPages = Previous[Index].NumberOfPages;
    UINT32 CurrentPages = Used->NumberOfPages;
    UINT32 Next = PreviousPages;
    // Growth adds a quarter as headroom: 1000 pages before and 1200 now give 1500. With 700 now,
    // 1050 is not below 1000, so 1000 stays. With 600 now, 900 is below 1000, and the count
    // becomes 750 or stays at 1000, depending on the boot mode.
    if (CurrentPages + CurrentPages / 2 < PreviousPages) {
      // Shrinking only when defaults are being restored.
      if (BootMode == BOOT_WITH_DEFAULT_SETTINGS) {
        Next = CurrentPages + CurrentPages / 4;
      }
    } else if (CurrentPages > PreviousPages) {
      Next = CurrentPages + CurrentPages / 4;
    }
    // Nonzero counts are raised to at least 4, since a quarter of 1 to 3 pages rounds down to
    // nothing; zero stays zero.
    if (Next > 0 && Next < 4) {
      Next = 4;
    }
    if (Next != PreviousPages) {
      Previous[Index].NumberOfPages = Next;
      Modified = TRUE;
    }
    DEBUG((DEBUG_INFO, "  %02x    %08x  %08x  %08x\n", Previous[Index].Type, PreviousPages, CurrentPages, Next));
  }

  // A missing variable is written even without changes, but only a changed table can lead to the
  // reset below.
  if (Modified || !VariableExists) {
    EFI_STATUS Status = BmSetVariableAndReportFailure(const_cast<CHAR16 *>(EFI_MEMORY_TYPE_INFORMATION_VARIABLE_NAME),
                                                      &gEfiMemoryTypeInformationGuid,
                                                      EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS,
                                                      PreviousSize, Previous);
    if (EFI_ERROR(Status)) {
      DEBUG((DEBUG_ERROR, "Memory Type Information settings cannot be saved. OS S4 may fail!\n"));
    } else if (Modified) {
      DEBUG((DEBUG_INFO, "Memory Type Information settings change.\n"));
      // Reached only after a successful write, so the new counts are already stored when the
      // system restarts.
      if (Boot && FixedPcdGetBool(PcdResetOnMemoryTypeInformationChange)) {
        DEBUG((DEBUG_INFO, "...Warm Reset!!!\n"));
        gRT->ResetSystem(EfiResetWarm, EFI_SUCCESS, 0, nullptr);
      }
    }
  }
  FreePoolBuffer(Previous);
}

// Adds no line break, so callers can join several paths into one line, as the load-option search
// does around " -> ".
VOID EFIAPI BmDebugPrintDevicePath(EFI_DEVICE_PATH_PROTOCOL *DevicePath) {
  DEBUG_CODE_BEGIN();
  CHAR16 *Text = DevicePathToText(DevicePath, FALSE, FALSE);
  DEBUG((DEBUG_INFO, "%s", Text));
  if (Text != nullptr) {
    FreePoolBuffer(Text);
  }
  DEBUG_CODE_END();
}
