// The front page's menu parts: the banner's customisation hook, the language question and its
// choice, the form sets of a class (each a go-to), and the page's questions.
#include "FrontPage.h"

#include <Guid/GlobalVariable.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PcdLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiHiiServicesLib.h>
#include <Library/UefiLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Protocol/FormBrowser2.h>
#include <Protocol/HiiDatabase.h>
#include <Protocol/HiiString.h>

#include <PlatformPcdTokens.h>

// Builds the language choice and the list of go-to entries for the front page, and answers the
// browser's callbacks for the page's own questions. A language is known by its position in
// gLanguageString: the option values, gLanguageToken and mCurrentLanguageIndex all count along
// that one list. FrontPageAddLanguageQuestion therefore has to run before a choice can be applied,
// and the list must stay unchanged while the page is shown. The form sets are first collected in
// gHiiDriverList and then turned into opcodes. FrontPageFreeLanguages releases all three
// allocations when the application ends.
CHAR8 *gLanguageString = NULL;
EFI_STRING_ID *gLanguageToken = NULL;
UINT8 mCurrentLanguageIndex = 0;

namespace {

constexpr UINTN kLanguageLimit = 255;  // option values are 8 bits
constexpr UINTN kListGrowth = 8;
constexpr UINT32 kPlatformLangAttributes =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
// Stands in when PlatformLangCodes cannot be read; its positions run from 0 (en) to 3 (fr-FR).
constexpr CHAR8 kDefaultLanguageCodes[] = "en;fr;en-US;fr-FR";

// One listed form set of the class; TitleId 0 ends the list.
struct FRONT_PAGE_FORMSET_ENTRY {
  EFI_STRING_ID TitleId;
  EFI_STRING_ID HelpTextId;
  EFI_STRING_ID PathTextId;
  EFI_GUID FormSet;
  BOOLEAN GapAfter;
};

// Owned here: replaced at each FrontPageAddClassFormSets call and released by
// FrontPageFreeLanguages.
FRONT_PAGE_FORMSET_ENTRY *gHiiDriverList = NULL;

// A variable as a NUL-terminated ASCII string (the stored value need not end in NUL).
CHAR8 *ReadAsciiVariable(CONST CHAR16 *Name) {
  VOID *Value = NULL;
  UINTN Size = 0;
  if (EFI_ERROR(ReadGlobalVariableAlloc(Name, &Value, &Size)) || Value == NULL) {
    return NULL;
  }
  // One zeroed byte beyond the value supplies the terminator. The caller frees the result; NULL
  // means unreadable or out of memory.
  auto *Text = (CHAR8 *)AllocateZeroedPool(Size + 1);
  if (Text != NULL) {
    CopyMem(Text, Value, Size);
  }
  FreePoolBuffer(Value);
  return Text;
}

CHAR8 *CopyAscii(CONST CHAR8 *Text) {
  // The size includes the terminator, so the copy needs no separate one.
  UINTN Size = AsciiStrSize(Text);
  auto *Copy = (CHAR8 *)AllocateZeroedPool(Size);
  if (Copy != NULL) {
    CopyMem(Copy, Text, Size);
  }
  return Copy;
}

// Counts separators plus one: "en;fr;en-US;fr-FR" has three and gives 4. The empty list is handled
// first, as it would otherwise count as one code.
UINTN CountCodes(CONST CHAR8 *List) {
  if (*List == '\0') {
    return 0;
  }
  UINTN Count = 1;
  for (CONST CHAR8 *At = List; *At != '\0'; At++) {
    Count += *At == ';' ? 1 : 0;
  }
  return Count;
}

// The name of a code: string 1 of the page in that language, else the code itself.
CHAR16 *LanguageName(EFI_HII_HANDLE HiiHandle, CONST CHAR8 *Code) {
  UINTN Size = 0;
  // With no buffer and size 0 this call only asks for the length. Any answer but "buffer too
  // small", for instance when the page has no strings in that language, leads to the fallback
  // below.
  EFI_STATUS Status = gHiiString->GetString(gHiiString, Code, HiiHandle, 1, NULL, &Size, NULL);
  if (Status == EFI_BUFFER_TOO_SMALL && Size != 0) {
    auto *Name = (CHAR16 *)AllocateZeroedPool(Size);
    ASSERT(Name != NULL);
    if (Name == NULL) {
      return NULL;
    }
    Status = gHiiString->GetString(gHiiString, Code, HiiHandle, 1, Name, &Size, NULL);
    ASSERT_EFI_ERROR(Status);
    return Name;
  }
  UINTN Length = AsciiStrLen(Code);
  // Room for the terminator too: "en-US" takes 6 characters, 12 bytes.
  auto *Name = (CHAR16 *)AllocateZeroedPool((Length + 1) * sizeof(CHAR16));
  if (Name != NULL) {
    AsciiStrToStrS(Code, Name, Length + 1);
  }
  return Name;
}

// A string of another package list copied into the page's (its text, or "Missing String").
EFI_STRING_ID CopyString(EFI_HII_HANDLE Page, EFI_HII_HANDLE From, EFI_STRING_ID Id) {
  CHAR16 *Text = HiiGetString(From, Id, NULL);
  if (Text == NULL) {
    Text = FrontPageGetString(STR_MISSING_STRING);
    ASSERT(Text != NULL);
    if (Text == NULL) {
      return 0;
    }
  }
  // Id 0 asks for a new string. The copy is needed because the page's opcodes can name only
  // strings of the page's own package list.
  EFI_STRING_ID Copy = HiiSetString(Page, 0, Text, NULL);
  FreePoolBuffer(Text);
  return Copy;
}

// The device path text of the driver handle that registered a package list; NULL without one.
CHAR16 *HiiHandleDevicePathText(EFI_HII_HANDLE Handle) {
  EFI_HANDLE Driver = NULL;
  // A package list may have been registered without a driver handle, so a missing one is an
  // ordinary case and not an error.
  if (gHiiDatabase == NULL || EFI_ERROR(gHiiDatabase->GetPackageListHandle(gHiiDatabase, Handle, &Driver)) ||
      Driver == NULL) {
    return NULL;
  }
  EFI_DEVICE_PATH_PROTOCOL *Path = DevicePathFromHandle(Driver);
  // The text is a new allocation that the caller frees.
  return Path != NULL ? DevicePathToText(Path, FALSE, FALSE) : NULL;
}

BOOLEAN FormSetOfClass(EFI_HII_HANDLE Handle, CONST EFI_GUID *Class, EFI_STRING_ID *Title, EFI_STRING_ID *Help,
                       EFI_GUID *FormSet) {
  EFI_IFR_FORM_SET *Buffer = NULL;
  UINTN Size = 0;
  if (EFI_ERROR(HiiGetFormSetsOfHandle(Handle, &Buffer, &Size)) || Buffer == NULL) {
    return FALSE;
  }
  // The results are ids and a GUID copied out of the buffer, so it can be freed straight away.
  BOOLEAN Found = FormSetOfClassInBuffer((CONST UINT8 *)Buffer, Size, Class, Title, Help, FormSet);
  FreePoolBuffer(Buffer);
  return Found;
}

}  // namespace

VOID FrontPageCustomizeBannerLine(UINTN Line, BOOLEAN Left, CHAR16 **Text) {
  if (Line != 5 || !Left || !LibPcdGetBool(PcdToken(PcdTestKeyUsed))) {
    return;
  }
  // Fetched before the old text is freed, so that a missing warning string leaves the caller's
  // text in place. On success *Text is a new string, which the caller owns like the one it passed
  // in.
  CHAR16 *Warning = FrontPageGetString(STR_TEST_KEY_USED);
  if (Warning == NULL) {
    return;
  }
  if (*Text != NULL) {
    FreePoolBuffer(*Text);
  }
  *Text = Warning;
}

VOID NextLanguageCode(CHAR8 **List, CHAR8 *Code) {
  CHAR8 *At = *List;
  UINTN Length = 0;
  // On "en;fr" the first call gives "en" and leaves *List at "fr"; the second gives "fr" and
  // leaves it at the terminator. A further call gives an empty code and does not move.
  while (At[Length] != '\0' && At[Length] != ';') {
    Code[Length] = At[Length];
    Length++;
  }
  Code[Length] = '\0';
  *List = At + Length + (At[Length] == ';' ? 1 : 0);
}

BOOLEAN FormSetOfClassInBuffer(CONST UINT8 *Buffer, UINTN Size, CONST EFI_GUID *Class, EFI_STRING_ID *Title,
                               EFI_STRING_ID *Help, EFI_GUID *FormSet) {
  BOOLEAN Found = FALSE;
  for (UINTN Offset = 0; Offset + sizeof(EFI_IFR_OP_HEADER) <= Size;) {
    CONST UINT8 *Op = Buffer + Offset;
    UINTN Length = ((CONST EFI_IFR_OP_HEADER *)Op)->Length;
    // A length below the header size could stop the walk from advancing (0 would loop forever),
    // and one beyond the rest of the buffer would read outside it. The loop condition keeps Size -
    // Offset from wrapping.
    if (Length < sizeof(EFI_IFR_OP_HEADER) || Length > Size - Offset) {
      break;
    }
    // Moved on before the checks below, so their continue goes to the next opcode.
    Offset += Length;
    // The fixed part is 23 bytes with the flags last, at offset 22; passing this check also makes
    // the copy of the whole head stay inside the opcode.
    if (Length <= 22) {
      continue;  // no flags byte
    }
    EFI_IFR_FORM_SET Head;
    CopyMem(&Head, Op, sizeof(Head));
    // The low two flag bits give the number of class GUIDs, 0 to 3, which follow the fixed part.
    // One GUID needs 23 + 16 = 39 bytes, three need 71.
    UINTN Count = Head.Flags & 3;
    if (sizeof(EFI_IFR_FORM_SET) + Count * sizeof(EFI_GUID) > Length) {
      continue;  // class GUIDs the opcode does not hold
    }
    for (UINTN Index = 0; Index < Count; Index++) {
      if (CompareMem(Op + sizeof(EFI_IFR_FORM_SET) + Index * sizeof(EFI_GUID), Class, sizeof(EFI_GUID)) == 0) {
        *Title = Head.FormSetTitle;
        *Help = Head.Help;
        CopyMem(FormSet, &Head.Guid, sizeof(EFI_GUID));
        Found = TRUE;
      }
    }
  }
  return Found;
}

VOID FrontPageAddLanguageQuestion(EFI_HII_HANDLE HiiHandle, VOID *OpCodes) {
  // May be NULL; then no option is marked as default and mCurrentLanguageIndex keeps its value.
  CHAR8 *Current = ReadAsciiVariable(u"PlatformLang");
  if (gLanguageString != NULL) {
    FreePoolBuffer(gLanguageString);
  }
  gLanguageString = ReadAsciiVariable(u"PlatformLangCodes");
  if (gLanguageString == NULL) {
    gLanguageString = CopyAscii(kDefaultLanguageCodes);
  }
  ASSERT(gLanguageString != NULL);
  if (gLanguageString == NULL) {
    return;
  }
  UINTN Count = CountCodes(gLanguageString);
  if (Count > kLanguageLimit) {
    Count = kLanguageLimit;
  }
  // Sized for the whole list, so any single code fits, as NextLanguageCode requires.
  auto *Code = (CHAR8 *)AllocateZeroedPool(AsciiStrSize(gLanguageString));
  ASSERT(Code != NULL);
  if (Code == NULL) {
    return;
  }
  // The names are added to the page only while no token array exists; a later call reuses the ids
  // until FrontPageFreeLanguages clears them.
  if (gLanguageToken == NULL) {
    gLanguageToken = (EFI_STRING_ID *)AllocateZeroedPool((Count + 1) * sizeof(EFI_STRING_ID));
    ASSERT(gLanguageToken != NULL && gHiiString != NULL);
    CHAR8 *List = gLanguageString;
    for (UINTN Index = 0; gLanguageToken != NULL && gHiiString != NULL && Index < Count; Index++) {
      NextLanguageCode(&List, Code);
      CHAR16 *Name = LanguageName(HiiHandle, Code);
      if (Name != NULL) {
        gLanguageToken[Index] = HiiSetString(HiiHandle, 0, Name, NULL);
        FreePoolBuffer(Name);
      }
    }
  }
  VOID *Options = HiiAllocateOpCodeHandle();
  ASSERT(Options != NULL);
  // Walks the list again from its start, so that Index pairs each code with the token stored for
  // it above.
  CHAR8 *List = gLanguageString;
  for (UINTN Index = 0; Options != NULL && gLanguageToken != NULL && Index < Count; Index++) {
    NextLanguageCode(&List, Code);
    UINT8 Flags = 0;
    // With the default list and PlatformLang "en-US", the third option is marked and the index
    // becomes 2. That index is what a RETRIEVE callback hands back.
    if (Current != NULL && AsciiStrCompare(Current, Code) == 0) {
      Flags = EFI_IFR_OPTION_DEFAULT;
      mCurrentLanguageIndex = (UINT8)Index;
    }
    HiiCreateOneOfOptionOpCode(Options, gLanguageToken[Index], Flags, EFI_IFR_TYPE_NUM_SIZE_8, Index);
  }
  if (Options != NULL) {
    // Store id 0 means that no variable store backs the question, so its value travels through
    // FrontPageHandleQuestion. The one-byte size matches the u8 used there and the 8-bit options.
    HiiCreateOneOfOpCode(OpCodes, FRONT_PAGE_KEY_LANGUAGE, 0, 0, STR_LANGUAGE_SELECT, STR_LANGUAGE_SELECT_HELP,
                         EFI_IFR_FLAG_CALLBACK, EFI_IFR_NUMERIC_SIZE_1, Options, NULL);
    // The options have been copied into OpCodes by now.
    HiiFreeOpCodeHandle(Options);
  }
  FreePoolBuffer(Code);
  if (Current != NULL) {
    FreePoolBuffer(Current);
  }
}

EFI_STATUS FrontPageApplyLanguage(EFI_IFR_TYPE_VALUE *Value) {
  if (gLanguageString == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  auto *Code = (CHAR8 *)AllocateZeroedPool(AsciiStrSize(gLanguageString));
  if (Code == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  CHAR8 *List = gLanguageString;
  UINTN Position = 0;
  // Skips as many codes as the chosen position. Value 2 in the default list passes "en" and "fr",
  // and the call after the check reads "en-US".
  for (; *List != '\0' && Position < Value->u8; Position++) {
    NextLanguageCode(&List, Code);
  }
  // Both tests are needed: in a list of four codes, value 4 stops with a matching position but
  // nothing left to read, while value 5 runs out at position 4.
  if (Position != Value->u8 || *List == '\0') {
    FreePoolBuffer(Code);
    return EFI_INVALID_PARAMETER;  // a position beyond the list
  }
  NextLanguageCode(&List, Code);
  // Stored with its terminator, so "en-US" writes 6 bytes; the non-volatile attribute keeps the
  // choice across a reset.
  EFI_STATUS Status = gRT->SetVariable((CHAR16 *)u"PlatformLang", &gEfiGlobalVariableGuid, kPlatformLangAttributes,
                                       AsciiStrSize(Code), Code);
  FreePoolBuffer(Code);
  if (EFI_ERROR(Status)) {
    return EFI_DEVICE_ERROR;
  }
  // Updated only after the variable is written, so a failed write leaves the page reporting the
  // earlier language.
  mCurrentLanguageIndex = Value->u8;
  return EFI_SUCCESS;
}

VOID FrontPageAddClassFormSets(EFI_HII_HANDLE HiiHandle, VOID *OpCodes, CONST EFI_GUID *Class) {
  if (gHiiDriverList != NULL) {
    FreePoolBuffer(gHiiDriverList);
  }
  // NULL asks for every registered package list; the returned array ends with a NULL handle and is
  // freed here.
  EFI_HII_HANDLE *Handles = HiiGetHandles(NULL);
  ASSERT(Handles != NULL);
  UINTN Room = kListGrowth;
  gHiiDriverList = (FRONT_PAGE_FORMSET_ENTRY *)AllocateZeroedPool(Room * sizeof(FRONT_PAGE_FORMSET_ENTRY));
  ASSERT(gHiiDriverList != NULL);
  if (Handles == NULL || gHiiDriverList == NULL) {
    if (Handles != NULL) {
      FreePoolBuffer(Handles);
    }
    return;
  }
  UINTN Count = 0;
  for (UINTN Index = 0; Handles[Index] != NULL; Index++) {
    EFI_STRING_ID Title = 0;
    EFI_STRING_ID Help = 0;
    EFI_GUID FormSet;
    if (!FormSetOfClass(Handles[Index], Class, &Title, &Help, &FormSet)) {
      continue;
    }
    // This reference points into the array, so it must not be used after the reallocation below.
    FRONT_PAGE_FORMSET_ENTRY &Entry = gHiiDriverList[Count];
    Entry.TitleId = CopyString(HiiHandle, Handles[Index], Title);
    Entry.HelpTextId = CopyString(HiiHandle, Handles[Index], Help);
    CHAR16 *PathText = HiiHandleDevicePathText(Handles[Index]);
    // Path id 0 means that the go-to carries no device path.
    Entry.PathTextId = PathText != NULL ? HiiSetString(HiiHandle, 0, PathText, NULL) : 0;
    if (PathText != NULL) {
      FreePoolBuffer(PathText);
    }
    CopyMem(&Entry.FormSet, &FormSet, sizeof(EFI_GUID));
    Count++;
    // Growing as soon as the array is full leaves room behind the last entry for the zero title
    // that ends the loop below. The eighth match takes the room from 8 to 16.
    if (Count == Room) {
      auto *Larger = (FRONT_PAGE_FORMSET_ENTRY *)ReallocatePoolBuffer(
          Room * sizeof(FRONT_PAGE_FORMSET_ENTRY), (Room + kListGrowth) * sizeof(FRONT_PAGE_FORMSET_ENTRY), gHiiDriverList);
      ASSERT(Larger != NULL);
      // The old array is still in use here. If the growth at 8 entries fails, the eighth is given
      // up and seven are listed.
      if (Larger == NULL) {
        Count--;  // keep the all-zero entry after the last
        ZeroMem(&gHiiDriverList[Count], sizeof(FRONT_PAGE_FORMSET_ENTRY));
        break;
      }
      gHiiDriverList = Larger;
      Room += kListGrowth;
    }
  }
  FreePoolBuffer(Handles);
  for (UINTN Index = 0; gHiiDriverList[Index].TitleId != 0; Index++) {
    FRONT_PAGE_FORMSET_ENTRY &Entry = gHiiDriverList[Index];
    // Form id 0 selects the first form of the target form set. Question ids run from 0x2000, so
    // the third entry gets 0x2002; these lie outside the range that FrontPageHandleQuestion
    // accepts.
    HiiCreateGotoExOpCode(OpCodes, 0, Entry.TitleId, Entry.HelpTextId, 0, (EFI_QUESTION_ID)(FRONT_PAGE_KEY_DRIVER + Index),
                          0, &Entry.FormSet, Entry.PathTextId);
    if (Entry.GapAfter) {
      HiiCreateSubTitleOpCode(OpCodes, STR_NULL_STRING, 0, 0, 0);
    }
  }
}

// Clearing the pointers makes a second call harmless and lets a later page build its names afresh.
// A language choice that arrives afterwards is refused, since FrontPageApplyLanguage finds no
// list.
VOID FrontPageFreeLanguages(VOID) {
  if (gLanguageString != NULL) {
    FreePoolBuffer(gLanguageString);
    gLanguageString = NULL;
  }
  if (gLanguageToken != NULL) {
    FreePoolBuffer(gLanguageToken);
    gLanguageToken = NULL;
  }
  if (gHiiDriverList != NULL) {
    FreePoolBuffer(gHiiDriverList);
    gHiiDriverList = NULL;
  }
}

BOOLEAN FrontPageHandleQuestion(EFI_HII_HANDLE HiiHandle, EFI_BROWSER_ACTION Action, EFI_QUESTION_ID QuestionId,
                                UINT8 Type, EFI_IFR_TYPE_VALUE *Value, EFI_BROWSER_ACTION_REQUEST *ActionRequest,
                                EFI_STATUS *Status) {
  // Relies on the three ids being consecutive, 0x1000 to 0x1002. A new id inside the range would
  // land in the switch's default case and be taken for a language choice.
  if (QuestionId < FRONT_PAGE_KEY_CONTINUE || QuestionId > FRONT_PAGE_KEY_LANGUAGE) {
    return FALSE;
  }
  if (Action == EFI_BROWSER_ACTION_RETRIEVE) {
    // Only the language question has a value to fetch; the other two are plain actions.
    if (QuestionId != FRONT_PAGE_KEY_LANGUAGE) {
      *Status = EFI_UNSUPPORTED;
    } else if (Value == NULL) {
      *Status = EFI_INVALID_PARAMETER;
    } else {
      Value->u8 = mCurrentLanguageIndex;
      *Status = EFI_SUCCESS;
    }
    return TRUE;
  }
  // Other actions, such as form open, are still claimed as the page's own (TRUE) but answered as
  // unsupported.
  if (Action != EFI_BROWSER_ACTION_CHANGED) {
    *Status = EFI_UNSUPPORTED;
    return TRUE;
  }
  if (Value == NULL || ActionRequest == NULL) {
    *Status = EFI_INVALID_PARAMETER;
    return TRUE;
  }
  *Status = EFI_SUCCESS;
  switch (QuestionId) {
    // Only asks the browser to leave; the application carries on once SendForm returns.
    case FRONT_PAGE_KEY_CONTINUE:
      *ActionRequest = EFI_BROWSER_ACTION_REQUEST_EXIT;
      break;
    case FRONT_PAGE_KEY_RESET:
      // Resets at once, without going through the browser, so the status set after it counts only
      // if the call returns.
      gRT->ResetSystem(EfiResetCold, EFI_SUCCESS, 0, NULL);
      *Status = EFI_UNSUPPORTED;
      break;
    // The range check at the top leaves only the language question for this case.
    default:
      *Status = FrontPageApplyLanguage(Value);
      break;
  }
  return TRUE;
}
