// The RAM disk form: its installation on a handle of its own, the list of disks between the main
// form's labels, the callback (raw disks, disks from a file chosen in the file explorer, removal)
// and the configuration access of a form without storage.
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/FileExplorerLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Protocol/FormBrowser2.h>

#include "RamDiskForms.h"
#include "RamDiskImpl.h"
#include "RamDiskStrings.h"

namespace {

#pragma pack(push, 1)
// The device path of the form's handle. It is packed because a device path is read as one run of
// bytes: the 20-byte vendor node must be followed directly by the 4-byte end node, 24 in all.
struct HII_VENDOR_DEVICE_PATH {
  VENDOR_DEVICE_PATH VendorDevicePath;
  EFI_DEVICE_PATH_PROTOCOL End;
};
#pragma pack(pop)
static_assert(sizeof(HII_VENDOR_DEVICE_PATH) == 24, "form device path layout");

// Node lengths are stored low byte first, so 20 becomes {20, 0}. The form set's GUID in the vendor
// node tells this path from those of other vendor nodes.
HII_VENDOR_DEVICE_PATH mRamDiskHiiVendorDevicePath = {
    {{HARDWARE_DEVICE_PATH, HW_VENDOR_DP, {(UINT8)sizeof(VENDOR_DEVICE_PATH), 0}}, RAM_DISK_FORMSET_GUID},
    {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {END_DEVICE_PATH_LENGTH, 0}}};

// Appends a label opcode to the buffer and fills in its number; HiiUpdateForm uses such labels to
// find the place in the form. The result points into the opcode buffer and is not to be freed by
// itself; it is NULL when the opcode could not be added.
EFI_IFR_GUID_LABEL *NewLabel(VOID *Handle, UINT16 Number) {
  auto *Label = (EFI_IFR_GUID_LABEL *)HiiCreateGuidOpCode(Handle, &gIfrExtensionGuid, NULL, sizeof(EFI_IFR_GUID_LABEL));
  if (Label != NULL) {
    Label->ExtendOpCode = EFI_IFR_EXTEND_OP_LABEL;
    Label->Number = Number;
  }
  return Label;
}

// Waits for Enter under a pop-up that shows Message, then gives Status back.
EFI_STATUS Refuse(CONST CHAR16 *Message, EFI_STATUS Status) {
  EFI_INPUT_KEY Key;
  // Any key other than Enter draws the pop-up again. Status is passed through so that a caller can
  // report and return in one statement.
  do {
    ShowPopUp(EFI_LIGHTGRAY | EFI_BACKGROUND_BLUE, &Key, u"", Message, u"Press ENTER to continue ...", u"", NULL);
  } while (Key.UnicodeChar != CHAR_CARRIAGE_RETURN);
  return Status;
}

// Create from a file: the file explorer's choice, opened and copied into a new disk.
VOID CreateFromChosenFile(RAM_DISK_CONFIG_PRIVATE_DATA *ConfigPrivate) {
  EFI_DEVICE_PATH_PROTOCOL *FileDevicePath = NULL;
  // Leaving the explorer without a choice can also show up as success with no path, so both cases
  // end quietly.
  if (EFI_ERROR(FileExplorerChooseFile(NULL, NULL, NULL, &FileDevicePath)) || FileDevicePath == NULL) {
    return;
  }
  // OpenFileByDevicePath moves the pointer it is given along the path. The walk uses this second
  // pointer so that FileDevicePath still holds the start of the allocation for the free below.
  EFI_DEVICE_PATH_PROTOCOL *Remaining = FileDevicePath;
  EFI_FILE_HANDLE FileHandle = NULL;
  EFI_STATUS Status = OpenFileByDevicePath(&Remaining, &FileHandle, EFI_FILE_MODE_READ, 0);
  FreePoolBuffer(FileDevicePath);
  if (EFI_ERROR(Status)) {
    return;
  }
  // The size of 0 is a placeholder, as HiiCreateRamDisk takes the size from the file. The file is
  // closed on success and failure alike, since the disk holds its own copy of the contents.
  Status = HiiCreateRamDisk(0, FileHandle, ConfigPrivate->MemoryType);
  FileHandle->Close(FileHandle);
  if (!EFI_ERROR(Status)) {
    UpdateMainForm(ConfigPrivate);
  }
}

}  // namespace

// The starting state that RamDiskDxeEntryPoint copies: a size of 0x1000 (4096) bytes in boot
// services data memory, the same defaults RamDiskCallback gives when the form retrieves its
// values. Both handles stay NULL until InstallRamDiskConfigForm fills them.
RAM_DISK_CONFIG_PRIVATE_DATA mRamDiskConfigPrivateDataTemplate = {
    RAM_DISK_CONFIG_SIGNATURE, 0x1000, RAM_DISK_BOOT_SERVICE_DATA_MEMORY,
    {RamDiskExtractConfig, RamDiskRouteConfig, RamDiskCallback}, NULL, NULL};

// Creates a new handle with the device path and the configuration access, then registers the forms
// and strings on it. The handle must exist first because the package list is tied to it. On
// failure nothing stays installed, and ConfigPrivateData still belongs to the caller.
EFI_STATUS InstallRamDiskConfigForm(RAM_DISK_CONFIG_PRIVATE_DATA *ConfigPrivateData) {
  ConfigPrivateData->DriverHandle = NULL;
  EFI_STATUS Status = gBS->InstallMultipleProtocolInterfaces(
      &ConfigPrivateData->DriverHandle, &gEfiDevicePathProtocolGuid, &mRamDiskHiiVendorDevicePath,
      &gEfiHiiConfigAccessProtocolGuid, &ConfigPrivateData->ConfigAccess, NULL);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  ConfigPrivateData->HiiHandle =
      HiiAddPackageList(&gRamDiskFormSetGuid, ConfigPrivateData->DriverHandle, RamDiskForms, RamDiskStrings, NULL);
  if (ConfigPrivateData->HiiHandle == NULL) {
    gBS->UninstallMultipleProtocolInterfaces(ConfigPrivateData->DriverHandle, &gEfiDevicePathProtocolGuid,
                                             &mRamDiskHiiVendorDevicePath, &gEfiHiiConfigAccessProtocolGuid,
                                             &ConfigPrivateData->ConfigAccess, NULL);
    ConfigPrivateData->DriverHandle = NULL;
    return EFI_OUT_OF_RESOURCES;
  }
  return EFI_SUCCESS;
}

// Undoes InstallRamDiskConfigForm in reverse order and also frees ConfigPrivateData, so the caller
// must not use the pointer afterwards. The NULL tests let it take down a form that is only partly
// set up.
VOID UninstallRamDiskConfigForm(RAM_DISK_CONFIG_PRIVATE_DATA *ConfigPrivateData) {
  if (ConfigPrivateData->HiiHandle != NULL) {
    HiiRemovePackageList(ConfigPrivateData->HiiHandle);
    ConfigPrivateData->HiiHandle = NULL;
  }
  if (ConfigPrivateData->DriverHandle != NULL) {
    gBS->UninstallMultipleProtocolInterfaces(ConfigPrivateData->DriverHandle, &gEfiDevicePathProtocolGuid,
                                             &mRamDiskHiiVendorDevicePath, &gEfiHiiConfigAccessProtocolGuid,
                                             &ConfigPrivateData->ConfigAccess, NULL);
    ConfigPrivateData->DriverHandle = NULL;
  }
  FreePoolBuffer(ConfigPrivateData);
}

// Rebuilds the whole disk list of the main form from RegisteredRamDisks. It runs after disks are
// added or removed and when the form opens. Ticks are cleared and the boxes renumbered on each
// rebuild, so a CheckBoxId holds only until the next one.
VOID UpdateMainForm(RAM_DISK_CONFIG_PRIVATE_DATA *ConfigPrivate) {
  VOID *StartOpCodeHandle = HiiAllocateOpCodeHandle();
  ASSERT(StartOpCodeHandle != ((void *)0));
  VOID *EndOpCodeHandle = HiiAllocateOpCodeHandle();
  ASSERT(EndOpCodeHandle != ((void *)0));
  if (StartOpCodeHandle == NULL || EndOpCodeHandle == NULL) {
    if (StartOpCodeHandle != NULL) {
      HiiFreeOpCodeHandle(StartOpCodeHandle);
    }
    return;
  }
  NewLabel(StartOpCodeHandle, MAIN_LABEL_LIST_START);
  NewLabel(EndOpCodeHandle, MAIN_LABEL_LIST_END);
  UINTN Index = 0;
  for (LIST_ENTRY *Entry = RegisteredRamDisks.ForwardLink; Entry != &RegisteredRamDisks;
       Entry = Entry->ForwardLink, Index++) {
    RAM_DISK_PRIVATE_DATA *PrivateData = RAM_DISK_PRIVATE_FROM_THIS(Entry);
    PrivateData->CheckBoxChecked = FALSE;
    // The id follows the position in the list: after the second of three disks is removed, the
    // third moves from START + 2 to START + 1. RamDiskCallback finds the disk again by this id.
    PrivateData->CheckBoxId = (UINT16)(MAIN_CHECKBOX_QUESTION_ID_START + Index);
    CHAR16 RamDiskStr[128];
    // Shows the last byte's address, not the one after it: a disk of 0x1000 bytes at 0x100000 is
    // listed as [0x100000, 0x100FFF].
    PrintToUnicodeBuffer(RamDiskStr, sizeof(RamDiskStr), u"  RAM Disk %d: [0x%lx, 0x%lx]\n", Index,
                         PrivateData->StartingAddr, PrivateData->StartingAddr + PrivateData->Size - 1);
    EFI_STRING_ID String = HiiSetString(ConfigPrivate->HiiHandle, 0, RamDiskStr, NULL);
    ASSERT(String != 0);
    // The box has no storage behind it (variable store 0). The callback flag is what brings a tick
    // to RamDiskCallback, which keeps it in the disk's record.
    HiiCreateCheckBoxOpCode(StartOpCodeHandle, PrivateData->CheckBoxId, 0, 0, String, STR_RAM_DISK_LIST_HELP,
                            EFI_IFR_FLAG_CALLBACK, 0, NULL);
  }
  // Replaces what the form holds between the two labels, so the entries of the previous list
  // disappear with the same call.
  HiiUpdateForm(ConfigPrivate->HiiHandle, &gRamDiskFormSetGuid, MAIN_FORM_ID, StartOpCodeHandle, EndOpCodeHandle);
  HiiFreeOpCodeHandle(StartOpCodeHandle);
  HiiFreeOpCodeHandle(EndOpCodeHandle);
}

// Makes a disk from a file, or an empty one of Size bytes when FileHandle is NULL. The memory
// belongs to this function until RamDiskRegister succeeds, so the failures before that free it. A
// failure is shown to the user through Refuse before it is returned, and callers need no message
// of their own.
EFI_STATUS HiiCreateRamDisk(UINT64 Size, EFI_FILE_HANDLE FileHandle, UINT8 MemoryType) {
  if (FileHandle != NULL) {
    EFI_FILE_INFO *Info = RamDiskFileInfo(FileHandle);
    if (Info == NULL) {
      return Refuse(u"Not enough memory to get the file information!", EFI_OUT_OF_RESOURCES);
    }
    // The file decides the size; whatever the caller passed is replaced.
    Size = Info->FileSize;
    FreePoolBuffer(Info);
  }
  EFI_MEMORY_TYPE PoolType;
  if (MemoryType == RAM_DISK_BOOT_SERVICE_DATA_MEMORY) {
    PoolType = EfiBootServicesData;
  } else if (MemoryType == RAM_DISK_RESERVED_MEMORY) {
    PoolType = EfiReservedMemoryType;
  } else {
    return Refuse(u"Not enough memory to create the RAM disk!", EFI_OUT_OF_RESOURCES);
  }
  // Zeroed: a raw disk must not show the operating system what the memory held before.
  VOID *StartingAddr = Size <= MAX_UINTN ? InternalAllocateZeroedPool(PoolType, (UINTN)Size) : NULL;
  // Also reached when Size does not fit UINTN, which can happen where UINTN has 32 bits; the test
  // before the cast keeps a large size from being cut to a small allocation.
  if (StartingAddr == NULL) {
    return Refuse(u"Not enough memory to create the RAM disk!", EFI_OUT_OF_RESOURCES);
  }
  if (FileHandle != NULL) {
    UINTN BufferSize = (UINTN)Size;
    EFI_STATUS Status = FileHandle->Read(FileHandle, &BufferSize, StartingAddr);
    // Read reports the bytes it delivered in BufferSize. A short read counts as a failure: a file
    // of 4096 bytes that yields 4000 would otherwise become a disk with a tail of zeros.
    if (EFI_ERROR(Status) || BufferSize != Size) {
      FreePoolBuffer(StartingAddr);
      return Refuse(u"File content read error!", EFI_DEVICE_ERROR);
    }
  }
  EFI_DEVICE_PATH_PROTOCOL *DevicePath = NULL;
  EFI_STATUS Status = RamDiskRegister((UINT64)(UINTN)StartingAddr, Size, &gEfiVirtualDiskGuid, NULL, &DevicePath);
  if (EFI_ERROR(Status)) {
    FreePoolBuffer(StartingAddr);
    return Refuse(u"Fail to register the newly created RAM disk!", Status);
  }
  FreePoolBuffer(DevicePath);  // Register handed out a copy of its own
  // The new record is taken from the tail of the list, which relies on RamDiskRegister appending
  // there. Nothing that changes the list may come between the two steps.
  RAM_DISK_PRIVATE_DATA *Newest = RAM_DISK_PRIVATE_FROM_THIS(RegisteredRamDisks.BackLink);
  // Records that the disk's memory was allocated here and not supplied by a caller of the RAM disk
  // protocol.
  Newest->CreatedFromForm = 1;
  return EFI_SUCCESS;
}

// The form keeps its values in ConfigPrivate and not in a variable store, so no request can be
// answered. Pointing Progress at the start of Request says that none of it was processed.
EFI_STATUS EFIAPI RamDiskExtractConfig(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This, CONST EFI_STRING Request,
                                       EFI_STRING *Progress, EFI_STRING *Results) {
  if (Progress == NULL || Results == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *Progress = Request;
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI RamDiskRouteConfig(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This, CONST EFI_STRING Configuration,
                                     EFI_STRING *Progress) {
  if (Configuration == NULL || Progress == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  return EFI_NOT_FOUND;
}

// Handles the form's events in two stages. The first switch answers retrieve, form-open and
// changing by itself; only a changed value goes on to the second, which sorts by question. Size
// and memory type are just remembered there until the submit question uses them.
EFI_STATUS EFIAPI RamDiskCallback(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This, EFI_BROWSER_ACTION Action,
                                  EFI_QUESTION_ID QuestionId, UINT8 Type, EFI_IFR_TYPE_VALUE *Value,
                                  EFI_BROWSER_ACTION_REQUEST *ActionRequest) {
  if (This == NULL || Value == NULL || ActionRequest == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  RAM_DISK_CONFIG_PRIVATE_DATA *ConfigPrivate = RAM_DISK_CONFIG_PRIVATE_FROM_THIS(This);
  switch (Action) {
    case EFI_BROWSER_ACTION_RETRIEVE:
      if (QuestionId == CREATE_RAW_SIZE_QUESTION_ID) {
        // The default goes both to the browser and to ConfigPrivate, so submitting without an edit
        // creates the disk that the form shows.
        Value->u64 = 0x1000;
        ConfigPrivate->Size = 0x1000;
        return EFI_SUCCESS;
      }
      if (QuestionId == CREATE_RAW_MEMORY_TYPE_QUESTION_ID) {
        Value->u8 = RAM_DISK_BOOT_SERVICE_DATA_MEMORY;
        ConfigPrivate->MemoryType = RAM_DISK_BOOT_SERVICE_DATA_MEMORY;
        return EFI_SUCCESS;
      }
      return EFI_UNSUPPORTED;
    case EFI_BROWSER_ACTION_FORM_OPEN:
      // The id of the file explorer entry serves here to recognise the main form being opened, and
      // its list is brought up to date.
      if (QuestionId == MAIN_GOTO_FILE_EXPLORER_ID) {
        UpdateMainForm(ConfigPrivate);
        return EFI_SUCCESS;
      }
      return EFI_UNSUPPORTED;
    case EFI_BROWSER_ACTION_CHANGING:
      if (QuestionId == MAIN_GOTO_FILE_EXPLORER_ID) {
        // The result is not passed on: a cancelled or failed choice leaves the list as it was, and
        // the browser still gets EFI_SUCCESS.
        CreateFromChosenFile(ConfigPrivate);
      }
      return EFI_SUCCESS;
    case EFI_BROWSER_ACTION_CHANGED:
      break;
    default:
      return EFI_UNSUPPORTED;
  }
  switch (QuestionId) {
    case CREATE_RAW_SIZE_QUESTION_ID:
      ConfigPrivate->Size = Value->u64;
      break;
    case CREATE_RAW_MEMORY_TYPE_QUESTION_ID:
      ConfigPrivate->MemoryType = Value->u8;
      break;
    case CREATE_RAW_SUBMIT_QUESTION_ID:
      // On failure ActionRequest stays untouched, so the user remains on the form and can try
      // another size or memory type after the pop-up.
      if (!EFI_ERROR(HiiCreateRamDisk(ConfigPrivate->Size, NULL, ConfigPrivate->MemoryType))) {
        UpdateMainForm(ConfigPrivate);
        *ActionRequest = EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD_EXIT;
      }
      break;
    case CREATE_RAW_DISCARD_QUESTION_ID:
      *ActionRequest = EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD_EXIT;
      break;
    case MAIN_REMOVE_RD_QUESTION_ID:
      for (LIST_ENTRY *Entry = RegisteredRamDisks.ForwardLink; Entry != &RegisteredRamDisks;) {
        RAM_DISK_PRIVATE_DATA *PrivateData = RAM_DISK_PRIVATE_FROM_THIS(Entry);
        Entry = Entry->ForwardLink;  // Unregister frees the record
        if (PrivateData->CheckBoxChecked) {
          RamDiskUnregister(PrivateData->DevicePath);
        }
      }
      // Rebuilt once after the loop, because renumbering while disks are being removed would be
      // wasted. A disk that could not be unregistered is still in the list and appears again,
      // without its tick.
      UpdateMainForm(ConfigPrivate);
      *ActionRequest = EFI_BROWSER_ACTION_REQUEST_FORM_APPLY;
      break;
    default:
      // Box ids are handed out at run time, so they are recognised by range and then matched
      // against the records. An id that matches no disk changes nothing.
      if (QuestionId >= MAIN_CHECKBOX_QUESTION_ID_START && QuestionId <= MAIN_CHECKBOX_QUESTION_ID_END) {
        for (LIST_ENTRY *Entry = RegisteredRamDisks.ForwardLink; Entry != &RegisteredRamDisks;
             Entry = Entry->ForwardLink) {
          RAM_DISK_PRIVATE_DATA *PrivateData = RAM_DISK_PRIVATE_FROM_THIS(Entry);
          if (PrivateData->CheckBoxId == QuestionId) {
            PrivateData->CheckBoxChecked = (BOOLEAN)(Value->u8 != 0);
          }
        }
      }
      break;
  }
  return EFI_SUCCESS;
}
