// The file explorer: one form set ("File Explorer") whose listing page is rebuilt for each
// directory the user enters. Entries are volumes (their labels and device-path texts), then, in
// a directory, the two creation pages, its folders in angle brackets and the files the caller's
// type filter lets through. Choosing an entry remembers its path; the caller gets the last one.
#include "FileExplorerInternal.h"

#include <Guid/CallerId.h>
#include <Guid/FileInfo.h>
#include <Guid/FileSystemVolumeLabelInfo.h>
#include <Guid/QorModuleHii.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/DevicePathToText.h>
#include <Protocol/FormBrowser2.h>
#include <Protocol/HiiConfigAccess.h>
#include <Protocol/SimpleFileSystem.h>

#include "FileExplorerForms.h"
#include "FileExplorerStrings.h"



namespace {

// Lets the user browse volumes and directories in a browser form and pick, or create, a file or
// folder. FileExplorerChooseFile fills the one global menu with volumes or with a directory's
// entries, FileExplorerUpdatePage turns that menu into form opcodes, and SendForm then runs while
// the browser calls FileExplorerCallback. Entering a folder replaces the menu and the page from
// inside that callback. The global context carries the chosen path between callbacks and back to
// the caller, so the constructor must have run first and one choice is served at a time.
constexpr UINTN kContextSignature = SIGNATURE_32('f', 'e', 'c', 'k');
constexpr UINTN kMenuSignature = SIGNATURE_32('m', 'e', 'n', 'u');
constexpr UINTN kEntrySignature = SIGNATURE_32('e', 'n', 't', 'r');
// Bit 15 marks the question of a listed entry. The creation pages' questions start at 0x5000 and
// 0x6000, below it, so one comparison in the callback tells the two kinds apart.
constexpr EFI_QUESTION_ID kEntryQuestionBase = 0x8000;
// Added to the question base at each page rebuild, so that a question left from the page before
// falls below the new base and is not taken for a new entry.
constexpr UINT16 kQuestionBaseStep = 200;
constexpr UINTN kNameLength = 20;                               // typed names, characters
constexpr UINTN kDirectoryRecordSize = SIZE_OF_EFI_FILE_INFO + 1024;  // 1,112 bytes
constexpr UINTN kVolumeTextSize = 480;

// One volume, folder or file behind a menu line. Path and Name belong to the record. OpenDir
// depends on AtRoot: a volume entry owns its open root, while the entries of a directory listing
// all point to the same open directory. Name runs from the volume root, not from OpenDir.
struct FILE_EXPLORER_FILE {
  EFI_HANDLE Volume;
  EFI_DEVICE_PATH_PROTOCOL *Path;
  EFI_FILE_PROTOCOL *OpenDir;
  CHAR16 *Name;
  BOOLEAN AtRoot;
  BOOLEAN IsFolder;
};

// A line of the page. The entry owns File and both strings, and FileExplorerFreeMenuEntry releases
// them together. DisplayId is the HII string made from DisplayString, which the opcodes refer to.
struct FILE_EXPLORER_MENU_ENTRY {
  UINTN Signature;
  LIST_ENTRY Link;
  CHAR16 *DisplayString;
  CHAR16 *HelpText;
  EFI_STRING_ID DisplayId;
  EFI_STRING_ID HelpTextId;
  FILE_EXPLORER_FILE *File;
};

// MenuNumber must equal the number of linked entries, because the lookup by number trusts it as
// its bound. AppendEntry does not touch it; the listing functions set it once they finish.
struct FILE_EXPLORER_MENU {
  UINTN Signature;
  LIST_ENTRY Head;
  UINTN MenuNumber;
};

// FeAccess is installed as a protocol by address, so the context has to stay in place for as long
// as that interface is installed. ChosenPath is an owned copy that survives the freeing of the
// menu.
struct FILE_EXPLORER_CONTEXT {
  UINTN Signature;
  EFI_HII_HANDLE FeHiiHandle;
  EFI_HANDLE FeOwnerHandle;
  EFI_HII_CONFIG_ACCESS_PROTOCOL FeAccess;
  EFI_FORM_BROWSER2_PROTOCOL *FormBrowser;
  FILE_EXPLORER_MENU *Menu;
  CHAR16 *FileType;
  CHOOSE_HANDLER OnChosen;
  EFI_DEVICE_PATH_PROTOCOL *ChosenPath;
};

EFI_STATUS EFIAPI FileExplorerExtractConfig(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This, CONST EFI_STRING Request,
                                            EFI_STRING *Progress, EFI_STRING *Results);
EFI_STATUS EFIAPI FileExplorerRouteConfig(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This,
                                          CONST EFI_STRING Configuration, EFI_STRING *Progress);
EFI_STATUS EFIAPI FileExplorerCallback(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This, EFI_BROWSER_ACTION Action,
                                       EFI_QUESTION_ID QuestionId, UINT8 Type, EFI_IFR_TYPE_VALUE *Value,
                                       EFI_BROWSER_ACTION_REQUEST *ActionRequest);

FILE_EXPLORER_MENU mFsOptionMenu;
FILE_EXPLORER_CONTEXT gFileExplorerPrivate;
HII_VENDOR_DEVICE_PATH *gHiiVendorDevicePath = NULL;
EFI_GUID mFileExplorerFormSetGuid = FILE_EXPLORER;

// Module state of one ChooseFile call and of the image's life.
UINT16 mQuestionBase = 0;
// These two advance with each page that shows the creation lines and are not reset between calls,
// so a rebuilt page gets fresh question numbers for them.
EFI_QUESTION_ID mNewFileQuestionId = 0x5000;
EFI_QUESTION_ID mNewFolderQuestionId = 0x6000;
// Names typed on the creation pages wait here between the callback that delivers the text and the
// one for the create or discard question. The extra element is for the terminator.
CHAR16 mPendingFileName[kNameLength + 1];
CHAR16 mPendingFolderName[kNameLength + 1];
VOID *mStartOpCodeHandle = NULL;
VOID *mEndOpCodeHandle = NULL;

FILE_EXPLORER_MENU_ENTRY *FileExplorerNewMenuEntry(VOID) {
  auto *Entry = (FILE_EXPLORER_MENU_ENTRY *)AllocateZeroedPool(sizeof(FILE_EXPLORER_MENU_ENTRY));
  if (Entry == NULL) {
    return NULL;
  }
  // The entry and its file record are made as a pair, so the other functions can use Entry->File
  // without a null check. Zeroed memory matters as well: it lets FileExplorerFreeMenuEntry release
  // an entry that is only partly filled.
  Entry->File = (FILE_EXPLORER_FILE *)AllocateZeroedPool(sizeof(FILE_EXPLORER_FILE));
  if (Entry->File == NULL) {
    FreePoolBuffer(Entry);
    return NULL;
  }
  Entry->Signature = kEntrySignature;
  return Entry;
}

VOID FileExplorerFreeMenuEntry(FILE_EXPLORER_MENU_ENTRY *Entry) {
  FILE_EXPLORER_FILE *File = Entry->File;
  // Only a volume entry closes its directory. Entries of a directory listing share one handle, and
  // closing it here would close it once for every entry freed.
  if (File->AtRoot && File->OpenDir != NULL) {
    File->OpenDir->Close(File->OpenDir);
  }
  if (File->Path != NULL) {
    FreePoolBuffer(File->Path);
  }
  if (File->Name != NULL) {
    FreePoolBuffer(File->Name);
  }
  FreePoolBuffer(File);
  if (Entry->DisplayString != NULL) {
    FreePoolBuffer(Entry->DisplayString);
  }
  if (Entry->HelpText != NULL) {
    FreePoolBuffer(Entry->HelpText);
  }
  FreePoolBuffer(Entry);
}

VOID FileExplorerFreeMenu(FILE_EXPLORER_MENU *Menu) {
  while (!IsListEmpty(&Menu->Head)) {
    // Head.ForwardLink is read afresh on each turn because the entry it named is unlinked and
    // freed, which leaves its own links unusable.
    FILE_EXPLORER_MENU_ENTRY *Entry = CR(Menu->Head.ForwardLink, FILE_EXPLORER_MENU_ENTRY, Link, kEntrySignature);
    RemoveListEntry(&Entry->Link);
    FileExplorerFreeMenuEntry(Entry);
  }
  Menu->MenuNumber = 0;
}

// Walks the list from its head, so entry 0 is the first one appended. Number must be below
// MenuNumber; otherwise the walk would reach the list head, which is not inside an entry.
FILE_EXPLORER_MENU_ENTRY *FileExplorerGetMenuEntry(FILE_EXPLORER_MENU *Menu, UINTN Number) {
  ASSERT(Number < Menu->MenuNumber);
  LIST_ENTRY *Link = Menu->Head.ForwardLink;
  for (UINTN Index = 0; Index < Number; Index++) {
    Link = Link->ForwardLink;
  }
  return CR(Link, FILE_EXPLORER_MENU_ENTRY, Link, kEntrySignature);
}

VOID AppendEntry(FILE_EXPLORER_MENU_ENTRY *Entry) {
  InsertAtListTail(&gFileExplorerPrivate.Menu->Head, &Entry->Link);
}

// The volume label, "NO FILE SYSTEM INFO" without the information, "NO VOLUME LABEL" when empty.
CHAR16 *VolumeLabelText(EFI_FILE_PROTOCOL *Root) {
  // A call with size 0 and no buffer only asks for the needed size, and EFI_BUFFER_TOO_SMALL is
  // the expected answer. Any other result leaves Label null and leads to the fallback text.
  UINTN Size = 0;
  EFI_STATUS Status = Root->GetInfo(Root, &gEfiFileSystemVolumeLabelInfoIdGuid, &Size, NULL);
  EFI_FILE_SYSTEM_VOLUME_LABEL *Label = NULL;
  if (Status == EFI_BUFFER_TOO_SMALL && Size >= sizeof(CHAR16)) {
    // The extra zeroed character ends the label even if the file system returns it without a
    // terminator.
    Label = (EFI_FILE_SYSTEM_VOLUME_LABEL *)AllocateZeroedPool(Size + sizeof(CHAR16));
    if (Label != NULL && EFI_ERROR(Root->GetInfo(Root, &gEfiFileSystemVolumeLabelInfoIdGuid, &Size, Label))) {
      FreePoolBuffer(Label);
      Label = NULL;
    }
  }
  if (Label == NULL) {
    // The fixed texts are copied to pool so that the caller can free the result the same way in
    // all three cases. The result is NULL when the copy cannot be allocated.
    return (CHAR16 *)AllocateCopyPool(sizeof(u"NO FILE SYSTEM INFO"), u"NO FILE SYSTEM INFO");
  }
  if (Label->VolumeLabel[0] == 0) {
    FreePoolBuffer(Label);
    return (CHAR16 *)AllocateCopyPool(sizeof(u"NO VOLUME LABEL"), u"NO VOLUME LABEL");
  }
  return Label->VolumeLabel;  // the record is the text
}

// Fills the menu with one entry per volume that opens. Running out of memory stops the loop but
// keeps the entries already appended and counts them, so the caller's FileExplorerFreeMenu can
// release them. With no volumes the menu is empty and the result is EFI_SUCCESS.
EFI_STATUS FileExplorerListVolumes(VOID) {
  UINTN Count = 0;
  EFI_HANDLE *Handles = NULL;
  EFI_STATUS Status = gBS->LocateHandleBuffer(ByProtocol, &gEfiSimpleFileSystemProtocolGuid, NULL, &Count, &Handles);
  if (EFI_ERROR(Status)) {
    Count = 0;  // no file system is not an error
  }
  EFI_DEVICE_PATH_TO_TEXT_PROTOCOL *ToText = NULL;
  UINTN Number = 0;
  Status = EFI_SUCCESS;
  for (UINTN Index = 0; Index < Count; Index++) {
    FILE_EXPLORER_MENU_ENTRY *Entry = FileExplorerNewMenuEntry();
    if (Entry == NULL) {
      Status = EFI_OUT_OF_RESOURCES;
      break;
    }
    FILE_EXPLORER_FILE *File = Entry->File;
    EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *Fs = NULL;
    if (EFI_ERROR(gBS->HandleProtocol(Handles[Index], &gEfiSimpleFileSystemProtocolGuid, (VOID **)&Fs)) ||
        EFI_ERROR(Fs->OpenVolume(Fs, &File->OpenDir))) {
      // Nothing was opened, so the field is cleared before the entry is freed.
      File->OpenDir = NULL;
      FileExplorerFreeMenuEntry(Entry);
      continue;  // a volume that cannot be opened is left out
    }
    File->Volume = Handles[Index];
    // From here on FileExplorerFreeMenuEntry closes the root that was just opened, including on
    // the failure path below.
    File->AtRoot = TRUE;
    File->IsFolder = TRUE;
    // The converter is looked up at the first volume that opens and then reused for the rest.
    if (ToText == NULL) {
      gBS->LocateProtocol(&gEfiDevicePathToTextProtocolGuid, NULL, (VOID **)&ToText);
    }
    ASSERT(ToText != NULL);
    Entry->HelpText = ToText != NULL ? ToText->ConvertDevicePathToText(DevicePathFromHandle(Handles[Index]), FALSE, TRUE)
                                     : NULL;
    ASSERT(Entry->HelpText != NULL);
    File->Name = (CHAR16 *)AllocateCopyPool(sizeof(u"\\"), u"\\");
    File->Path = BuildFileDevicePath(Handles[Index], File->Name);
    CHAR16 *Label = VolumeLabelText(File->OpenDir);
    Entry->DisplayString = (CHAR16 *)AllocateZeroedPool(kVolumeTextSize);
    ASSERT(Entry->DisplayString != NULL && Label != NULL && File->Name != NULL);
    if (Entry->DisplayString == NULL || Label == NULL || File->Name == NULL) {
      if (Label != NULL) {
        FreePoolBuffer(Label);
      }
      FileExplorerFreeMenuEntry(Entry);
      Status = EFI_OUT_OF_RESOURCES;
      break;
    }
    // The size is given in bytes: 480 bytes leave room for 239 characters and the terminator.
    PrintToUnicodeBuffer(Entry->DisplayString, kVolumeTextSize, u"%s, [%s]", Label,
                         Entry->HelpText != NULL ? Entry->HelpText : u"");
    FreePoolBuffer(Label);
    // String id 0 asks HII for a new string, and the id it returns is what the opcodes use as the
    // prompt.
    Entry->DisplayId = HiiSetString(gFileExplorerPrivate.FeHiiHandle, 0, Entry->DisplayString, NULL);
    AppendEntry(Entry);
    Number++;
  }
  gFileExplorerPrivate.Menu->MenuNumber = Number;
  if (Handles != NULL) {
    FreePoolBuffer(Handles);
  }
  return Status;
}

// Reads the next directory entry into *Buffer, growing it when an entry does not fit.
EFI_STATUS ReadDirectoryEntry(EFI_FILE_PROTOCOL *Dir, EFI_FILE_INFO **Buffer, UINTN *BufferSize, UINTN *Size) {
  *Size = *BufferSize;
  EFI_STATUS Status = Dir->Read(Dir, Size, *Buffer);
  // A directory read that does not fit leaves the position where it was and reports the needed
  // size, so the second read gets the same entry. The new size is stored for the caller, which
  // keeps the larger buffer for later entries. If the larger buffer cannot be allocated, the old
  // one stays valid and still belongs to the caller.
  if (Status == EFI_BUFFER_TOO_SMALL && *Size > *BufferSize) {
    auto *Larger = (EFI_FILE_INFO *)AllocateZeroedPool(*Size);
    if (Larger == NULL) {
      return EFI_OUT_OF_RESOURCES;
    }
    FreePoolBuffer(*Buffer);
    *Buffer = Larger;
    *BufferSize = *Size;
    Status = Dir->Read(Dir, Size, *Buffer);
  }
  return Status;
}

// Appends the entries of Dir to the menu in two passes over the same directory. Dir is stored in
// each entry without being duplicated, so it must stay open while those entries are in use. On an
// allocation failure the entries made so far stay in the menu, for the caller to free.
EFI_STATUS FileExplorerListDirectory(EFI_FILE_PROTOCOL *Dir, CONST CHAR16 *DirName, EFI_HANDLE Volume) {
  UINTN BufferSize = kDirectoryRecordSize;
  auto *Info = (EFI_FILE_INFO *)AllocateZeroedPool(BufferSize);
  if (Info == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_STATUS Status = EFI_SUCCESS;
  UINTN Number = 0;
  // Folders first, then the files the filter lets through.
  for (UINTN Pass = 0; Pass < 2 && !EFI_ERROR(Status); Pass++) {
    // Each pass reads to the end of the directory, so the second would find nothing without this
    // rewind.
    Dir->SetPosition(Dir, 0);
    for (;;) {
      UINTN Size = 0;
      // A successful read of size 0 marks the end of the directory. A read error ends the pass in
      // the same way and does not change Status.
      if (EFI_ERROR(ReadDirectoryEntry(Dir, &Info, &BufferSize, &Size)) || Size == 0) {
        break;
      }
      BOOLEAN IsFolder = (Info->Attribute & EFI_FILE_DIRECTORY) != 0;
      // Pass 0 skips whatever is not a folder. Pass 1 skips folders and the files the filter
      // refuses, so the filter never hides a folder.
      if (Pass == 0 ? !IsFolder : (IsFolder || !FileExplorerTypeMatches(gFileExplorerPrivate.FileType, Info->FileName))) {
        continue;
      }
      FILE_EXPLORER_MENU_ENTRY *Entry = FileExplorerNewMenuEntry();
      if (Entry == NULL) {
        Status = EFI_OUT_OF_RESOURCES;
        break;
      }
      FILE_EXPLORER_FILE *File = Entry->File;
      File->Volume = Volume;
      File->Name = FileExplorerAppendName(DirName, Info->FileName);
      if (File->Name == NULL) {
        FileExplorerFreeMenuEntry(Entry);
        Status = EFI_OUT_OF_RESOURCES;
        break;
      }
      File->OpenDir = Dir;
      File->Path = BuildFileDevicePath(Volume, File->Name);
      File->IsFolder = IsFolder;
      UINTN Length = StrLen(Info->FileName);
      if (IsFolder) {
        // The three extra characters are the two brackets and the terminator: for "boot", 4 + 3 =
        // 7 characters or 14 bytes hold "<boot>" and its end.
        Entry->DisplayString = (CHAR16 *)AllocateZeroedPool((Length + 3) * sizeof(CHAR16));
        if (Entry->DisplayString != NULL) {
          PrintToUnicodeBuffer(Entry->DisplayString, (Length + 3) * sizeof(CHAR16), u"<%s>", Info->FileName);
        }
      } else {
        Entry->DisplayString = (CHAR16 *)AllocateCopyPool((Length + 1) * sizeof(CHAR16), Info->FileName);
      }
      ASSERT(Entry->DisplayString != NULL);
      if (Entry->DisplayString == NULL) {
        FileExplorerFreeMenuEntry(Entry);
        Status = EFI_OUT_OF_RESOURCES;
        break;
      }
      Entry->DisplayId = HiiSetString(gFileExplorerPrivate.FeHiiHandle, 0, Entry->DisplayString, NULL);
      AppendEntry(Entry);
      Number++;
    }
  }
  gFileExplorerPrivate.Menu->MenuNumber = Number;
  FreePoolBuffer(Info);
  return Status;
}

// Opens the directory or file a path names: the volume that carries the path's beginning, then
// each file-path node in turn. Gives the open file, its name from the volume root and the volume.
EFI_STATUS FileExplorerOpenByDevicePath(EFI_DEVICE_PATH_PROTOCOL *Path, EFI_FILE_PROTOCOL **Opened, CHAR16 **Name,
                                        EFI_HANDLE *Volume) {
  *Name = NULL;
  if (Path == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  // LocateDevicePath moves Rest past the part that matches the volume's handle, so only the nodes
  // below the volume remain. Path itself is left unchanged.
  EFI_DEVICE_PATH_PROTOCOL *Rest = Path;
  EFI_HANDLE Handle = NULL;
  EFI_STATUS Status = gBS->LocateDevicePath(&gEfiSimpleFileSystemProtocolGuid, &Rest, &Handle);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *Fs = NULL;
  Status = gBS->HandleProtocol(Handle, &gEfiSimpleFileSystemProtocolGuid, (VOID **)&Fs);
  EFI_FILE_PROTOCOL *Last = NULL;
  if (EFI_ERROR(Status) || EFI_ERROR(Status = Fs->OpenVolume(Fs, &Last))) {
    return Status;
  }
  *Volume = Handle;
  // Nothing follows the volume, so the path names its root. The open root is handed over directly,
  // under the name "\".
  if (IsDevicePathEnd(Rest)) {
    *Name = (CHAR16 *)AllocateCopyPool(sizeof(u"\\"), u"\\");
    if (*Name == NULL) {
      Last->Close(Last);
      return EFI_OUT_OF_RESOURCES;
    }
    *Opened = Last;
    return EFI_SUCCESS;
  }
  for (; !IsDevicePathEnd(Rest); Rest = NextDevicePathNode(Rest)) {
    // Only file-path nodes can be opened as names. The length check also keeps the subtraction
    // below from wrapping around.
    if (DevicePathType(Rest) != MEDIA_DEVICE_PATH || DevicePathSubType(Rest) != MEDIA_FILEPATH_DP ||
        DevicePathNodeLength(Rest) < SIZE_OF_FILEPATH_DEVICE_PATH) {
      Status = EFI_UNSUPPORTED;
      break;
    }
    // The node's name, terminated even when the node's own text is not.
    UINTN Bytes = DevicePathNodeLength(Rest) - SIZE_OF_FILEPATH_DEVICE_PATH;
    // The copy length is rounded down to whole characters and two zeroed ones are added. For 7
    // bytes of text, 11 are allocated and 6 copied, so a full zero character follows the name.
    auto *NodeName = (CHAR16 *)AllocateZeroedPool(Bytes + sizeof(CHAR16) * 2);
    if (NodeName == NULL) {
      Status = EFI_OUT_OF_RESOURCES;
      break;
    }
    CopyMem(NodeName, ((FILEPATH_DEVICE_PATH *)Rest)->PathName, Bytes & ~(UINTN)1);
    EFI_FILE_PROTOCOL *Next = NULL;
    Status = Last->Open(Last, &Next, NodeName, EFI_FILE_MODE_READ, 0);
    Last->Close(Last);
    // The parent is closed once the child has been tried, so at most one directory stays open
    // between steps. After a failed open Last becomes NULL, which keeps the cleanup below from
    // closing the parent a second time.
    Last = EFI_ERROR(Status) ? NULL : Next;
    if (!EFI_ERROR(Status)) {
      // The first node's text starts the name and later nodes are joined to it. If the join fails,
      // the previous name is still freed and *Name becomes NULL, so the cleanup does not free it
      // again.
      CHAR16 *Joined = *Name == NULL ? (CHAR16 *)AllocateCopyPool(StrSize(NodeName), NodeName)
                                     : FileExplorerAppendName(*Name, NodeName);
      if (Joined == NULL) {
        Status = EFI_OUT_OF_RESOURCES;
      }
      if (*Name != NULL) {
        FreePoolBuffer(*Name);
      }
      *Name = Joined;
    }
    FreePoolBuffer(NodeName);
    if (EFI_ERROR(Status)) {
      break;
    }
  }
  if (EFI_ERROR(Status)) {
    if (Last != NULL) {
      Last->Close(Last);
    }
    if (*Name != NULL) {
      FreePoolBuffer(*Name);
      *Name = NULL;
    }
    return Status;
  }
  *Opened = Last;
  return EFI_SUCCESS;
}

// Rebuilds the listing page from the menu. The opcode handles are kept between calls, so the
// previous pair is released first. The start handle collects the new lines behind its label, and
// HiiUpdateForm puts them in place of what the form holds between the two labels.
VOID FileExplorerUpdatePage(VOID) {
  if (mStartOpCodeHandle != NULL) {
    HiiFreeOpCodeHandle(mStartOpCodeHandle);
  }
  if (mEndOpCodeHandle != NULL) {
    HiiFreeOpCodeHandle(mEndOpCodeHandle);
  }
  mStartOpCodeHandle = HiiAllocateOpCodeHandle();
  mEndOpCodeHandle = HiiAllocateOpCodeHandle();
  ASSERT(mStartOpCodeHandle != NULL && mEndOpCodeHandle != NULL);
  if (mStartOpCodeHandle == NULL || mEndOpCodeHandle == NULL) {
    return;
  }
  HiiCreateLabelOpCode(mStartOpCodeHandle, LABEL_FILE_START);
  HiiCreateLabelOpCode(mEndOpCodeHandle, LABEL_FILE_END);
  // The base moves before the questions are numbered, so the numbers match what EntryOfQuestion
  // will compute for this page.
  mQuestionBase = (UINT16)(mQuestionBase + kQuestionBaseStep);

  FILE_EXPLORER_MENU *Menu = gFileExplorerPrivate.Menu;
  BOOLEAN CreationLines = FALSE;
  UINTN Index = 0;
  for (LIST_ENTRY *Link = Menu->Head.ForwardLink; Link != &Menu->Head; Link = Link->ForwardLink, Index++) {
    FILE_EXPLORER_MENU_ENTRY *Entry = CR(Link, FILE_EXPLORER_MENU_ENTRY, Link, kEntrySignature);
    FILE_EXPLORER_FILE *File = Entry->File;
    // The creation lines go in once, ahead of the first entry that is not a volume. A page of
    // volumes has none, since no directory has been entered there.
    if (!File->AtRoot && !CreationLines) {
      CreationLines = TRUE;
      HiiCreateGotoOpCode(mStartOpCodeHandle, FORM_ADD_NEW_FILE, STR_NEW_FILE, STR_NEW_FILE_HELP,
                          EFI_IFR_FLAG_CALLBACK, mNewFileQuestionId++);
      HiiCreateGotoOpCode(mStartOpCodeHandle, FORM_ADD_NEW_FOLDER, STR_NEW_FOLDER, STR_NEW_FOLDER_HELP,
                          EFI_IFR_FLAG_CALLBACK, mNewFolderQuestionId++);
      HiiCreateTextOpCode(mStartOpCodeHandle, STR_NULL_STRING, STR_NULL_STRING, 0);
    }
    // The question number encodes the list position. On the first page the base is 200, so the
    // entry at index 3 gets 0x8000 + 203 = 0x80CB.
    EFI_QUESTION_ID QuestionId = (EFI_QUESTION_ID)(kEntryQuestionBase + mQuestionBase + Index);
    if (!File->IsFolder) {
      HiiCreateActionOpCode(mStartOpCodeHandle, QuestionId, Entry->DisplayId, STR_NULL_STRING, EFI_IFR_FLAG_CALLBACK,
                            0);
    } else {
      // A folder's line leads back to the same form, which the callback has refilled with the
      // folder's contents by then. A file's line is an action and leaves the form where it is.
      HiiCreateGotoOpCode(mStartOpCodeHandle, FORM_FILE_EXPLORER, Entry->DisplayId, STR_NULL_STRING,
                          EFI_IFR_FLAG_CALLBACK, QuestionId);
    }
  }
  HiiUpdateForm(gFileExplorerPrivate.FeHiiHandle, &mFileExplorerFormSetGuid, FORM_FILE_EXPLORER, mStartOpCodeHandle,
                mEndOpCodeHandle);
}

// The entry an entry question names on the current page; NULL for a question of another page.
FILE_EXPLORER_MENU_ENTRY *EntryOfQuestion(EFI_QUESTION_ID QuestionId) {
  // Undoes the numbering of FileExplorerUpdatePage: 0x80CB gives 203, and with base 200 that is
  // entry 3. After the next rebuild the base is 400, so 203 lies below it and gives NULL. The
  // lower bound is tested first because the subtraction is unsigned.
  UINTN Number = (UINTN)(QuestionId & 0x7FFF);
  if (Number < mQuestionBase || Number - mQuestionBase >= gFileExplorerPrivate.Menu->MenuNumber) {
    return NULL;
  }
  return FileExplorerGetMenuEntry(gFileExplorerPrivate.Menu, Number - mQuestionBase);
}

FILE_EXPLORER_MENU_ENTRY *FileExplorerStoreSelection(EFI_QUESTION_ID QuestionId) {
  FILE_EXPLORER_MENU_ENTRY *Entry = EntryOfQuestion(QuestionId);
  if (Entry == NULL) {
    return NULL;
  }
  if (gFileExplorerPrivate.ChosenPath != NULL) {
    FreePoolBuffer(gFileExplorerPrivate.ChosenPath);
  }
  // The path is duplicated because the entry and its own path are freed as soon as another page
  // replaces the menu.
  gFileExplorerPrivate.ChosenPath = DuplicateDevicePath(Entry->File->Path);
  return Entry;
}

// Enters the folder a question names: its contents replace the menu and the page is rebuilt. A
// file or an outdated question changes nothing and counts as success.
EFI_STATUS FileExplorerSelectEntry(EFI_QUESTION_ID QuestionId) {
  FILE_EXPLORER_MENU_ENTRY *Entry = EntryOfQuestion(QuestionId);
  if (Entry == NULL || !Entry->File->IsFolder) {
    return EFI_SUCCESS;
  }
  FILE_EXPLORER_FILE *File = Entry->File;
  // The chosen entry is unlinked before the menu is freed because its name, volume and open
  // directory are still needed below. It is freed on its own at the end.
  RemoveListEntry(&Entry->Link);
  gFileExplorerPrivate.Menu->MenuNumber--;
  FileExplorerFreeMenu(gFileExplorerPrivate.Menu);
  EFI_FILE_PROTOCOL *Dir = NULL;
  EFI_STATUS Status = File->OpenDir->Open(File->OpenDir, &Dir, File->Name, EFI_FILE_MODE_READ, 0);
  // A directory listing's shared handle is closed here, once its other entries are gone. A
  // volume's root is left to FileExplorerFreeMenuEntry, which closes it because AtRoot is set.
  if (!File->AtRoot) {
    File->OpenDir->Close(File->OpenDir);
    File->OpenDir = NULL;
  }
  if (!EFI_ERROR(Status)) {
    Status = FileExplorerListDirectory(Dir, File->Name, File->Volume);
    if (!EFI_ERROR(Status)) {
      FileExplorerUpdatePage();
    } else {
      // A listing that failed partway is dropped, leaving no half-filled menu for later questions
      // to select from.
      FileExplorerFreeMenu(gFileExplorerPrivate.Menu);
    }
  }
  FileExplorerFreeMenuEntry(Entry);
  return Status;
}

// Creates Name (a file, or a folder) in the directory last entered; the new entry's path becomes
// the chosen one.
EFI_STATUS FileExplorerOpenPath(CONST CHAR16 *Name, BOOLEAN IsFile) {
  EFI_FILE_PROTOCOL *Dir = NULL;
  CHAR16 *DirName = NULL;
  EFI_HANDLE Volume = NULL;
  EFI_STATUS Status = FileExplorerOpenByDevicePath(gFileExplorerPrivate.ChosenPath, &Dir, &DirName, &Volume);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  CHAR16 *Joined = FileExplorerAppendName(DirName, Name);
  FreePoolBuffer(DirName);
  if (Joined == NULL) {
    Dir->Close(Dir);
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_FILE_PROTOCOL *Created = NULL;
  // UEFI accepts the create mode only together with read and write. The directory attribute is
  // what makes the new entry a folder.
  Status = Dir->Open(Dir, &Created, Joined, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE,
                     IsFile ? 0 : EFI_FILE_DIRECTORY);
  Dir->Close(Dir);
  if (!EFI_ERROR(Status)) {
    Created->Close(Created);
    // The old choice is replaced only after the create succeeded, so a failure leaves it as it
    // was.
    if (gFileExplorerPrivate.ChosenPath != NULL) {
      FreePoolBuffer(gFileExplorerPrivate.ChosenPath);
    }
    gFileExplorerPrivate.ChosenPath = BuildFileDevicePath(Volume, Joined);
  }
  FreePoolBuffer(Joined);
  return Status;
}

// Copies a typed name (at most 20 characters) into a pending name.
EFI_STATUS TakeTypedName(EFI_IFR_TYPE_VALUE *Value, CHAR16 *Pending) {
  CHAR16 *Typed = HiiGetString(gFileExplorerPrivate.FeHiiHandle, Value->string, NULL);
  if (Typed == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  // Pending is a pointer here, so the array's size has to be spelled out: 21 characters, or 42
  // bytes. Clearing them all first leaves nothing of a longer name typed earlier.
  ZeroMem(Pending, (kNameLength + 1) * sizeof(CHAR16));
  StrnCopyS(Pending, kNameLength + 1, Typed, kNameLength);
  FreePoolBuffer(Typed);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FileExplorerExtractConfig(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This, CONST EFI_STRING Request,
                                            EFI_STRING *Progress, EFI_STRING *Results) {
  // The form set keeps no stored settings, so configuration requests go to the helper for forms
  // without storage.
  return HiiExtractConfigWithoutStorage(Request, Progress, Results);
}

EFI_STATUS EFIAPI FileExplorerRouteConfig(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This,
                                          CONST EFI_STRING Configuration, EFI_STRING *Progress) {
  return HiiRouteConfigWithoutStorage(Configuration, Progress);
}

// Handles a question in two stages. CHANGING comes first and remembers the entry, and for a folder
// it also loads the new page. CHANGED then takes typed names, runs the creation pages' buttons and
// completes the choice of a file. Other actions are answered with EFI_UNSUPPORTED.
EFI_STATUS EFIAPI FileExplorerCallback(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This, EFI_BROWSER_ACTION Action,
                                       EFI_QUESTION_ID QuestionId, UINT8 Type, EFI_IFR_TYPE_VALUE *Value,
                                       EFI_BROWSER_ACTION_REQUEST *ActionRequest) {
  if (Action != EFI_BROWSER_ACTION_CHANGING && Action != EFI_BROWSER_ACTION_CHANGED) {
    return EFI_UNSUPPORTED;
  }
  if (Action == EFI_BROWSER_ACTION_CHANGING) {
    if (Value == NULL) {
      return EFI_INVALID_PARAMETER;
    }
    if (QuestionId >= kEntryQuestionBase) {
      // The path must be stored before the folder is entered, because entering it frees the entry.
      // It then names the directory in which the creation pages work.
      FILE_EXPLORER_MENU_ENTRY *Entry = FileExplorerStoreSelection(QuestionId);
      if (Entry != NULL && Entry->File->IsFolder) {
        EFI_STATUS Status = FileExplorerSelectEntry(QuestionId);
        if (EFI_ERROR(Status)) {
          return Status;
        }
      }
    }
    return EFI_SUCCESS;
  }

  if (Value == NULL || ActionRequest == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  switch (QuestionId) {
    case Q_NEW_FILE_NAME:
      return TakeTypedName(Value, mPendingFileName);
    case Q_NEW_FOLDER_NAME:
      return TakeTypedName(Value, mPendingFolderName);
    case Q_CREATE_FILE:
      *ActionRequest = EFI_BROWSER_ACTION_REQUEST_EXIT;
      // An empty name creates nothing, yet the form still closes. The name is cleared after use
      // because it would otherwise still be pending when the explorer is next opened.
      if (mPendingFileName[0] != 0) {
        FileExplorerOpenPath(mPendingFileName, TRUE);
        ZeroMem(mPendingFileName, sizeof(mPendingFileName));
      }
      break;
    case Q_DISCARD_FILE:
      ZeroMem(mPendingFileName, sizeof(mPendingFileName));
      *ActionRequest = EFI_BROWSER_ACTION_REQUEST_EXIT;
      break;
    case Q_CREATE_FOLDER:
      *ActionRequest = EFI_BROWSER_ACTION_REQUEST_EXIT;
      if (mPendingFolderName[0] != 0) {
        FileExplorerOpenPath(mPendingFolderName, FALSE);
        ZeroMem(mPendingFolderName, sizeof(mPendingFolderName));
      }
      break;
    case Q_DISCARD_FOLDER:
      ZeroMem(mPendingFolderName, sizeof(mPendingFolderName));
      *ActionRequest = EFI_BROWSER_ACTION_REQUEST_EXIT;
      break;
    default:
      // An entry of the page; a question left from a page rebuilt since (a folder just entered)
      // names nothing.
      if (QuestionId >= kEntryQuestionBase && FileExplorerStoreSelection(QuestionId) != NULL &&
          (gFileExplorerPrivate.OnChosen == NULL || gFileExplorerPrivate.OnChosen(gFileExplorerPrivate.ChosenPath))) {
        *ActionRequest = EFI_BROWSER_ACTION_REQUEST_EXIT;
      }
      break;
  }
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS EFIAPI FileExplorerChooseFile(EFI_DEVICE_PATH_PROTOCOL *RootDirectory, CHAR16 *FileType,
                                         CHOOSE_HANDLER ChooseHandler, EFI_DEVICE_PATH_PROTOCOL **File) {
  // With neither a handler nor an output pointer the choice could not reach the caller.
  if (ChooseHandler == NULL && File == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (File != NULL) {
    *File = NULL;
  }
  FILE_EXPLORER_CONTEXT &Private = gFileExplorerPrivate;
  // Together with the fields set below, this drops what an earlier call left behind. The first
  // page then starts at base 200.
  mQuestionBase = 0;
  Private.ChosenPath = NULL;
  Private.OnChosen = ChooseHandler;
  Private.FileType = NULL;
  if (FileType != NULL) {
    Private.FileType = (CHAR16 *)AllocateCopyPool(StrSize(FileType), FileType);
    ASSERT(Private.FileType != NULL);
    if (Private.FileType == NULL) {
      return EFI_OUT_OF_RESOURCES;
    }
    // Lowercases the private copy, so the caller's string keeps its case. Only A to Z are changed:
    // ".EFI" becomes ".efi".
    for (CHAR16 *At = Private.FileType; *At != 0; At++) {
      if (*At >= u'A' && *At <= u'Z') {
        *At = (CHAR16)(*At - u'A' + u'a');
      }
    }
  }

  EFI_STATUS Status;
  CHAR16 *DirName = NULL;
  if (RootDirectory == NULL) {
    Status = FileExplorerListVolumes();
  } else {
    EFI_FILE_PROTOCOL *Dir = NULL;
    EFI_HANDLE Volume = NULL;
    Status = FileExplorerOpenByDevicePath(RootDirectory, &Dir, &DirName, &Volume);
    if (!EFI_ERROR(Status)) {
      Status = FileExplorerListDirectory(Dir, DirName, Volume);
    }
  }
  if (!EFI_ERROR(Status)) {
    FileExplorerUpdatePage();
    if (Private.FormBrowser != NULL) {
      // SendForm returns when the user leaves the form, so the callbacks run inside this call and
      // ChosenPath is final afterwards. If no browser was found at construction, no form appears
      // and the choice stays NULL.
      Private.FormBrowser->SendForm(Private.FormBrowser, &Private.FeHiiHandle, 1, &mFileExplorerFormSetGuid, 0, NULL,
                                    NULL);
    }
  }
  // Ownership of the path passes to the caller, who gets NULL if nothing was chosen. Without an
  // output pointer, or after a failure, the path is freed here instead.
  if (!EFI_ERROR(Status) && File != NULL) {
    *File = Private.ChosenPath;
  } else if (Private.ChosenPath != NULL) {
    FreePoolBuffer(Private.ChosenPath);
  }
  Private.ChosenPath = NULL;
  if (Private.FileType != NULL) {
    FreePoolBuffer(Private.FileType);
    Private.FileType = NULL;
  }
  // This runs after failures too, since a listing that ran out of memory leaves its finished
  // entries in the menu.
  FileExplorerFreeMenu(Private.Menu);
  if (DirName != NULL) {
    FreePoolBuffer(DirName);
  }
  return Status;
}

// Prepares the context and publishes the form set. The menu list has to be initialised here
// because even an empty list needs its head linked to itself before it can be walked or freed.
EFI_STATUS EFIAPI FileExplorerLibConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  FILE_EXPLORER_CONTEXT &Private = gFileExplorerPrivate;
  Private.Signature = kContextSignature;
  Private.FeAccess.ExtractConfig = FileExplorerExtractConfig;
  Private.FeAccess.RouteConfig = FileExplorerRouteConfig;
  Private.FeAccess.Callback = FileExplorerCallback;
  Private.Menu = &mFsOptionMenu;
  mFsOptionMenu.Signature = kMenuSignature;
  InitListHead(&mFsOptionMenu.Head);
  mFsOptionMenu.MenuNumber = 0;

  HII_VENDOR_DEVICE_PATH Template;
  HiiFillVendorDevicePath(&Template, &gEfiCallerIdGuid);
  // The template lives on the stack, while the installed protocol keeps pointing to its device
  // path, so a pool copy is installed.
  gHiiVendorDevicePath = (HII_VENDOR_DEVICE_PATH *)DuplicateDevicePath(&Template.VendorDevicePath.Header);
  ASSERT(gHiiVendorDevicePath != NULL);
  if (gHiiVendorDevicePath == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_STATUS Status = gBS->InstallMultipleProtocolInterfaces(&Private.FeOwnerHandle, &gEfiDevicePathProtocolGuid,
                                                             gHiiVendorDevicePath, &gEfiHiiConfigAccessProtocolGuid,
                                                             &Private.FeAccess, NULL);
  // The boot service gives this result when the same device path is already installed on a handle.
  // Construction then ends as a success, without adding a package list or looking up the browser.
  if (Status == EFI_ALREADY_STARTED) {
    return EFI_SUCCESS;
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Private.FeHiiHandle =
      HiiAddPackageList(&mFileExplorerFormSetGuid, Private.FeOwnerHandle, FileExplorerForms, FileExplorerStrings, NULL);
  ASSERT(Private.FeHiiHandle != NULL);
  Status = gBS->LocateProtocol(&gEfiFormBrowser2ProtocolGuid, NULL, (VOID **)&Private.FormBrowser);
  ASSERT_EFI_ERROR(Status);
  return EFI_SUCCESS;
}

// Withdraws the interfaces before releasing what they refer to. Uninstalling needs the same
// pointers that were installed, so the device path is freed last. The handles are set to NULL so
// that a later page rebuild or destructor call does not release them again.
EFI_STATUS EFIAPI FileExplorerLibDestructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  FILE_EXPLORER_CONTEXT &Private = gFileExplorerPrivate;
  // No owner handle means that nothing was installed, so there is nothing to withdraw.
  if (Private.FeOwnerHandle != NULL) {
    EFI_STATUS Status = gBS->UninstallMultipleProtocolInterfaces(Private.FeOwnerHandle, &gEfiDevicePathProtocolGuid,
                                                                 gHiiVendorDevicePath, &gEfiHiiConfigAccessProtocolGuid,
                                                                 &Private.FeAccess, NULL);
    ASSERT_EFI_ERROR(Status);
    if (Private.FeHiiHandle != NULL) {
      HiiRemovePackageList(Private.FeHiiHandle);
    }
    Private.FeOwnerHandle = NULL;
    Private.FeHiiHandle = NULL;
  }
  // The opcode handles of the last page outlive each FileExplorerChooseFile call and are released
  // here.
  if (mStartOpCodeHandle != NULL) {
    HiiFreeOpCodeHandle(mStartOpCodeHandle);
    mStartOpCodeHandle = NULL;
  }
  if (mEndOpCodeHandle != NULL) {
    HiiFreeOpCodeHandle(mEndOpCodeHandle);
    mEndOpCodeHandle = NULL;
  }
  if (gHiiVendorDevicePath != NULL) {
    FreePoolBuffer(gHiiVendorDevicePath);
    gHiiVendorDevicePath = NULL;
  }
  return EFI_SUCCESS;
}
