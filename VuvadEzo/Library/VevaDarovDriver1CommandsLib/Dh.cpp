// dh: the handle database, every handle (or one, or the handles of a protocol) with its
// protocols, their dumps and the driver-model information; "decode" lists the known protocols.
#include "Driver1Commands.h"

namespace {

// "-v" and "-verbose" are separate entries that the handler merges into one option. The NULL entry
// ends the table.
constexpr SHELL_PARAM_CHECK kDhTable[] = {{u"-p", ParamValue},      {u"-d", ParamFlag}, {u"-v", ParamFlag},
                                          {u"-verbose", ParamFlag}, {u"-sfo", ParamFlag}, {u"-l", ParamValue},
                                          {NULL, ParamKindMax}};

// Digits in each hyphen-separated group of a GUID text: 32 digits and 4 hyphens make 36
// characters.
constexpr UINTN kGuidGroups[] = {8, 4, 4, 4, 12};

#if QOR_RELEASE_OLDER
// Both branches define the same name, so the code that reports an unknown protocol name needs no
// build switch of its own.
constexpr EFI_STRING_ID kNoNameFound = STR_DH_NO_NAME_FOUND_OLDER;
#else
constexpr EFI_STRING_ID kNoNameFound = STR_DH_NO_NAME_FOUND;
#endif

// The switches of one dh run, handed by reference through the listing functions.
struct DhOptions {
  BOOLEAN Verbose;
  BOOLEAN Sfo;
  // Borrowed from the handler, which frees it after the last output; nothing that receives the
  // options may free it.
  CONST CHAR8 *Language;
  BOOLEAN DriverInfo;
};

// Appends to a growing text; on failure the text is freed and stays NULL.
VOID Append(CHAR16 **Text, UINTN *Size, CONST CHAR16 *More) {
  // A NULL text with a non-zero size is the failure mark set below, while a new text starts as
  // NULL and 0. Returning here keeps later pieces from starting a fresh text that lacks its
  // beginning.
  if (*Text == NULL && *Size != 0) {
    return;
  }
  if (ShellStrAppendGrow(Text, Size, More, 0) == NULL && *Text != NULL) {
    FreePoolBuffer(*Text);
    *Text = NULL;
    *Size = 1;  // marks the failure
  }
}

// Returns a text the caller must free, or NULL when the lookup supplies none; callers print a
// placeholder in that case.
CHAR16 *DeviceName(EFI_HANDLE Handle, CONST CHAR8 *Language) {
  CHAR16 *Name = NULL;
  gShellProtocol->GetDeviceName(Handle, EFI_DEVICE_NAME_USE_COMPONENT_NAME | EFI_DEVICE_NAME_USE_DEVICE_PATH,
                                const_cast<CHAR8 *>(Language), &Name);
  return Name;
}

// Releases a buffer that may never have been allocated. The caller's pointer keeps its old value,
// so it has to be reset before it is tested again.
VOID FreeIf(VOID *Buffer) {
  if (Buffer != NULL) {
    FreePoolBuffer(Buffer);
  }
}

}  // namespace

// Counts the digits of the current group and moves to the next group at a hyphen. "1234567-" fails
// at the hyphen because 7 digits are not 8, and a ninth digit in the first group is likewise
// noticed at the hyphen. The limit on Group refuses a fifth hyphen and keeps the index inside
// kGuidGroups. Digits of either case pass.
BOOLEAN DhIsGuidText(CONST CHAR16 *Text) {
  if (Text == NULL) {
    return FALSE;
  }
  UINTN Group = 0;
  UINTN Length = 0;
  for (; *Text != 0; Text++) {
    if (ShellIsHexDigit(*Text)) {
      Length++;
    } else if (*Text == u'-' && Group < ARRAY_SIZE(kGuidGroups) - 1 && Length == kGuidGroups[Group]) {
      Group++;
      Length = 0;
    } else {
      return FALSE;
    }
  }
  // The last group has no hyphen after it, so its length is tested here. This refuses an empty
  // text, a text with too few groups, and a last group of 11 or 13 digits.
  return Group == ARRAY_SIZE(kGuidGroups) - 1 && Length == kGuidGroups[Group];
}

// Expects a character already known to be a hexadecimal digit; it has no way to report anything
// else.
UINTN DhHexDigitValue(CHAR16 Digit) {
  if (Digit >= u'0' && Digit <= u'9') {
    return Digit - u'0';
  }
  if (Digit >= u'a' && Digit <= u'f') {
    return Digit - u'a' + 10;
  }
  // Upper-case digits: 0x37 is the code of A (0x41) less 10, so A gives 10 and F (0x46) gives 15.
  return UINTN(Digit) - 0x37;
}

// Checks the whole text before reading it, so the fixed positions used below always exist. Callers
// that have already tested the text with DhIsGuidText and pass a real Guid can therefore ignore
// the status.
EFI_STATUS DhGuidFromText(CONST CHAR16 *Text, EFI_GUID *Guid) {
  if (!DhIsGuidText(Text) || Guid == NULL) {
    return EFI_UNSUPPORTED;
  }
  // Each digit shifts the value by 4 bits: "1F" gives 1, then 1 * 16 + 15 = 31. At most 8 digits
  // are read at once, which fits easily in 64 bits.
  auto Hex = [&](UINTN First, UINTN Count) {
    UINT64 Value = 0;
    for (UINTN Index = First; Index < First + Count; Index++) {
      Value = (Value << 4) | DhHexDigitValue(Text[Index]);
    }
    return Value;
  };
  // The three numeric fields start at 0, 9 and 14, stepping over the hyphens at 8 and 13; the one
  // at 18 precedes the byte part.
  Guid->Data1 = UINT32(Hex(0, 8));
  Guid->Data2 = UINT16(Hex(9, 4));
  Guid->Data3 = UINT16(Hex(14, 4));
  // The last 8 bytes are read pair by pair in text order. Bytes 0 and 1 come from positions 19 and
  // 21; At is then 23, the hyphen, so byte 2 starts at 24 and byte 7 at 34, the final pair.
  UINTN At = 19;
  for (UINTN Byte = 0; Byte < 8; Byte++) {
    if (Text[At] == u'-') {
      At++;
    }
    Guid->Data4[Byte] = UINT8(Hex(At, 2));
    At += 2;
  }
  return EFI_SUCCESS;
}

// Hands back a copy of the driver's own name that the caller must free. *Name is NULL after every
// failure, so callers can test the pointer instead of the status.
EFI_STATUS DhGetDriverName(EFI_HANDLE Handle, CONST CHAR8 *Language, CHAR16 **Name) {
  *Name = NULL;
  EFI_COMPONENT_NAME2_PROTOCOL *Names2 = NULL;
  EFI_COMPONENT_NAME_PROTOCOL *Names = NULL;
  // The older protocol is opened only when the newer one is absent, so Names2 being NULL tells the
  // rest of the function which one to use. Opening with GET_PROTOCOL needs no matching close.
  if (EFI_ERROR(gBS->OpenProtocol(Handle, &gEfiComponentName2ProtocolGuid, reinterpret_cast<VOID **>(&Names2),
                                  gImageHandle, NULL, EFI_OPEN_PROTOCOL_GET_PROTOCOL)) &&
      EFI_ERROR(gBS->OpenProtocol(Handle, &gEfiComponentNameProtocolGuid, reinterpret_cast<VOID **>(&Names),
                                  gImageHandle, NULL, EFI_OPEN_PROTOCOL_GET_PROTOCOL))) {
    return EFI_NOT_FOUND;
  }
  // The last argument tells which form the language list has: the older protocol packs
  // three-letter codes without separators, the newer one separates its tags with semicolons.
  CHAR8 *Best = DriverBestLanguage(Names2 != NULL ? Names2->SupportedLanguages : Names->SupportedLanguages, Language,
                                   Names2 == NULL);
  CHAR16 *Text = NULL;
  EFI_STATUS Status = Names2 != NULL ? Names2->GetDriverName(Names2, Best, &Text) : Names->GetDriverName(Names, Best, &Text);
  // The chosen language is needed only for the call above and is released before any of the
  // returns below.
  FreeIf(Best);
  // A success without a text is reported as not found. The text itself belongs to the driver,
  // which is why the caller gets a copy.
  if (EFI_ERROR(Status) || Text == NULL) {
    return EFI_ERROR(Status) ? Status : EFI_NOT_FOUND;
  }
  *Name = static_cast<CHAR16 *>(AllocateCopyPool(StrSize(Text), Text));
  return *Name != NULL ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
}

// Gives the file path of the loaded image on Handle, used where a driver has no name of its own.
// The caller frees *Text. With a NULL argument the function returns before writing *Text.
EFI_STATUS DhGetImagePathText(EFI_HANDLE Handle, CHAR16 **Text) {
  if (Handle == NULL || Text == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *Text = NULL;
  EFI_LOADED_IMAGE_PROTOCOL *Image = NULL;
  EFI_STATUS Status = gBS->OpenProtocol(Handle, &gEfiLoadedImageProtocolGuid, reinterpret_cast<VOID **>(&Image),
                                        gImageHandle, NULL, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  *Text = Image->FilePath != NULL ? DevicePathToText(Image->FilePath, TRUE, TRUE) : NULL;
  // An image without a file path and a path that could not be converted both end as not found.
  return *Text != NULL ? EFI_SUCCESS : EFI_NOT_FOUND;
}

// Builds one text from all protocols on the handle, with Separator between them and once more at
// the end: two protocols A and B with ";" give "A;B;", leaving aside the %H and %N markers around
// each name. The caller frees the result. It is NULL when the protocols cannot be read, when there
// are none, or when appending failed.
CHAR16 *DhProtocolInfoString(EFI_HANDLE Handle, CONST CHAR8 *Language, CONST CHAR16 *Separator, BOOLEAN Verbose,
                             BOOLEAN WithDumps) {
  EFI_GUID **Protocols = NULL;
  UINTN Count = 0;
  if (EFI_ERROR(gBS->ProtocolsPerHandle(Handle, &Protocols, &Count))) {
    return NULL;
  }
  CHAR16 *Text = NULL;
  UINTN Size = 0;
  for (UINTN Index = 0; Index < Count; Index++) {
    // Nothing precedes the first protocol, because the text is still NULL then.
    if (Text != NULL) {
      Append(&Text, &Size, Separator);
    }
    Append(&Text, &Size, u"%H");
    CHAR16 *Name = ProtocolNameFromGuid(Protocols[Index], Language);
    if (Name != NULL) {
      Append(&Text, &Size, Name);
      FreePoolBuffer(Name);
    } else {
      // A protocol without a known name is shown by its GUID: 36 characters and the terminator fit
      // in the 40 here.
      CHAR16 GuidText[40];
      PrintToUnicodeBuffer(GuidText, sizeof(GuidText), u"%g", Protocols[Index]);
      Append(&Text, &Size, GuidText);
    }
    Append(&Text, &Size, u"%N");
    if (WithDumps) {
      CHAR16 *Dump = ProtocolInfoDump(Handle, Protocols[Index], Verbose);
      if (Dump != NULL) {
        // A verbose dump follows after a separator, as it may span several lines. A short one goes
        // in parentheses behind the name and ends the line itself.
        if (Verbose) {
          Append(&Text, &Size, Separator);
          Append(&Text, &Size, Dump);
        } else {
          Append(&Text, &Size, u"(");
          Append(&Text, &Size, Dump);
          Append(&Text, &Size, u")\r\n");
        }
        FreePoolBuffer(Dump);
      }
    }
  }
  if (Text != NULL) {
    Append(&Text, &Size, Separator);
  }
  // Only the array of pointers was allocated for the caller; the GUIDs it points to are not freed.
  FreePoolBuffer(Protocols);
  return Text;
}

// Prints up to two sections: the handle seen as a controller, with its drivers, parents and
// children, then the handle seen as a driver, with the controllers it manages and their children.
EFI_STATUS DhShowDriverModelInfo(EFI_HANDLE Handle, CONST CHAR8 *Language) {
  EFI_HANDLE *Drivers = NULL;
  EFI_HANDLE *Parents = NULL;
  EFI_HANDLE *Children = NULL;
  UINTN DriverCount = 0, ParentCount = 0, ChildCount = 0;
  HandleRelationsMatch(NULL, Handle, HandleTypeDeviceDriver | HandleTypeBusDriver, &DriverCount, &Drivers);
  HandleRelationsMatch(NULL, Handle, HandleTypeParent, &ParentCount, &Parents);
  if (EFI_ERROR(ControllerChildHandles(Handle, &ChildCount, &Children))) {
    ChildCount = 0;
  }
  // The counts are taken again from the NULL-terminated lists, so a list that was not delivered
  // counts as 0 and the loops below never index a NULL pointer.
  DriverCount = Drivers != NULL ? Driver1CountHandles(Drivers) : 0;
  ParentCount = Parents != NULL ? Driver1CountHandles(Parents) : 0;
  BOOLEAN Configuration = Driver1HasProtocol(Handle, &gEfiDriverConfigurationProtocolGuid) ||
                          Driver1HasProtocol(Handle, &gEfiDriverConfiguration2ProtocolGuid);
  BOOLEAN Diagnostics = Driver1HasProtocol(Handle, &gEfiDriverDiagnosticsProtocolGuid) ||
                        Driver1HasProtocol(Handle, &gEfiDriverDiagnostics2ProtocolGuid);
  EFI_STATUS Status = EFI_SUCCESS;
  // A handle without any relation, such as one that only carries a driver, skips the controller
  // section.
  if (DriverCount > 0 || ParentCount > 0 || ChildCount > 0) {
    CHAR16 *Name = DeviceName(Handle, Language);
    ShellPrintHiiFmt(-1, -1, NULL, STR_DH_OUTPUT_DRIVER1, gDriver1HiiHandle, Name != NULL ? Name : u"<Unknown>");
    FreeIf(Name);
    EFI_DEVICE_PATH_PROTOCOL *Path = DevicePathFromHandle(Handle);
    // The path belongs to the handle, so only its text is freed afterwards.
    CHAR16 *PathText = Path != NULL ? DevicePathToText(Path, TRUE, FALSE) : NULL;
    // No parents means ROOT whatever the children are; 1 parent and no children is a DEVICE, 1
    // parent and 2 children a BUS.
    ShellPrintHiiFmt(-1, -1, NULL, STR_DH_OUTPUT_DRIVER2, gDriver1HiiHandle, PathText != NULL ? PathText : u"<None>",
                     ParentCount == 0 ? u"ROOT" : (ChildCount == 0 ? u"DEVICE" : u"BUS"),
                     Configuration ? u"YES" : u"NO", Diagnostics ? u"YES" : u"NO");
    FreeIf(PathText);
    ShellPrintHiiFmt(-1, -1, NULL, STR_DH_OUTPUT_DRIVER3, gDriver1HiiHandle, DriverCount == 0 ? u"<None>" : u"");
    for (UINTN Index = 0; Index < DriverCount; Index++) {
      CHAR16 *DriverName = NULL;
      Status = DhGetDriverName(Drivers[Index], Language, &DriverName);
#if QOR_RELEASE_OLDER
      // In this build a driver without a name of its own is printed through a separate string with
      // its image path, and the continue keeps it from being printed a second time.
      if (EFI_ERROR(Status)) {
        Status = DhGetImagePathText(Drivers[Index], &DriverName);
        ShellPrintHiiFmt(-1, -1, NULL, STR_DH_OUTPUT_DRIVER4A, gDriver1HiiHandle, UINT32(HandleToIndex(Drivers[Index])),
                         DriverName != NULL ? DriverName : u"<Unknown>");
        FreeIf(DriverName);
        continue;
      }
#else
      // Here the image path simply takes the place of the missing name. DhGetDriverName left
      // DriverName NULL, so nothing is lost by reusing it.
      if (EFI_ERROR(Status)) {
        Status = DhGetImagePathText(Drivers[Index], &DriverName);
      }
#endif
      ShellPrintHiiFmt(-1, -1, NULL, STR_DH_OUTPUT_DRIVER4B, gDriver1HiiHandle, UINT32(HandleToIndex(Drivers[Index])),
                       DriverName != NULL ? DriverName : u"<Unknown>");
      FreeIf(DriverName);
    }
    ShellPrintHiiFmt(-1, -1, NULL, STR_DH_OUTPUT_DRIVER5, gDriver1HiiHandle, ParentCount == 0 ? u"<None>" : u"");
    for (UINTN Index = 0; Index < ParentCount; Index++) {
      CHAR16 *ParentName = DeviceName(Parents[Index], Language);
      Status = ParentName != NULL ? EFI_SUCCESS : EFI_NOT_FOUND;
      ShellPrintHiiFmt(-1, -1, NULL, STR_DH_OUTPUT_DRIVER5B, gDriver1HiiHandle, UINT32(HandleToIndex(Parents[Index])),
                       ParentName != NULL ? ParentName : u"<Unknown>");
      FreeIf(ParentName);
    }
    ShellPrintHiiFmt(-1, -1, NULL, STR_DH_OUTPUT_DRIVER6, gDriver1HiiHandle, ChildCount == 0 ? u"<None>" : u"");
    for (UINTN Index = 0; Index < ChildCount; Index++) {
      CHAR16 *ChildName = DeviceName(Children[Index], Language);
      Status = ChildName != NULL ? EFI_SUCCESS : EFI_NOT_FOUND;
      ShellPrintHiiFmt(-1, -1, NULL, STR_DH_OUTPUT_DRIVER6B, gDriver1HiiHandle, UINT32(HandleToIndex(Children[Index])),
                       ChildName != NULL ? ChildName : u"<Unknown>");
      FreeIf(ChildName);
    }
  }
  // Released before the status is tested, so the early return below has nothing left to free.
  FreeIf(Drivers);
  FreeIf(Parents);
  FreeIf(Children);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_DRIVER_BINDING_PROTOCOL *Binding = NULL;
  // Only a handle with the driver binding protocol gets the second section; for others the work is
  // done.
  if (EFI_ERROR(gBS->OpenProtocol(Handle, &gEfiDriverBindingProtocolGuid, reinterpret_cast<VOID **>(&Binding),
                                  gImageHandle, NULL, EFI_OPEN_PROTOCOL_GET_PROTOCOL))) {
    return EFI_SUCCESS;
  }
  EFI_HANDLE *Controllers = NULL;
  UINTN ControllerCount = 0;
  // The roles change here: Handle is now passed as the driver, and the match returns the
  // controllers it manages.
  HandleRelationsMatch(Handle, NULL, HandleTypeDevice | HandleTypeController, &ControllerCount, &Controllers);
  ControllerCount = Controllers != NULL ? Driver1CountHandles(Controllers) : 0;
  UINTN ChildTotal = 0;
  // The children are summed over all controllers to classify the driver. Two controllers with 0
  // and 3 children make it a Bus driver; two with none make it a Device driver; without
  // controllers it is unknown.
  for (UINTN Index = 0; Index < ControllerCount; Index++) {
    UINTN Count = 0;
    if (!EFI_ERROR(HandleRelationsMatch(Handle, Controllers[Index], HandleTypeDevice | HandleTypeChild, &Count,
                                        NULL))) {
      ChildTotal += Count;
    }
  }
  CHAR16 *Text = NULL;
#if !QOR_RELEASE_OLDER
  DhGetDriverName(Handle, Language, &Text);
  ShellPrintHiiFmt(-1, -1, NULL, STR_DH_OUTPUT_DRIVER7, gDriver1HiiHandle, UINT32(HandleToIndex(Handle)),
                   Text != NULL ? Text : u"<Unknown>");
  FreeIf(Text);
  // FreeIf leaves the old pointer in place, so it is cleared before Text is used for the image
  // path.
  Text = NULL;
#endif
  DhGetImagePathText(Handle, &Text);
  ShellPrintHiiFmt(-1, -1, NULL, STR_DH_OUTPUT_DRIVER7B, gDriver1HiiHandle, Text != NULL ? Text : u"<Unknown>");
  FreeIf(Text);
  ShellPrintHiiFmt(-1, -1, NULL, STR_DH_OUTPUT_DRIVER8, gDriver1HiiHandle, Binding->Version,
                   ChildTotal > 0 ? u"Bus" : (ControllerCount > 0 ? u"Device" : u"<Unknown>"),
                   Driver1HasProtocol(Handle, &gEfiDriverConfigurationProtocolGuid) ||
                           Driver1HasProtocol(Handle, &gEfiDriverConfiguration2ProtocolGuid)
                       ? u"YES"
                       : u"NO",
                   Driver1HasProtocol(Handle, &gEfiDriverDiagnosticsProtocolGuid) ||
                           Driver1HasProtocol(Handle, &gEfiDriverDiagnostics2ProtocolGuid)
                       ? u"YES"
                       : u"NO");
  ShellPrintHiiFmt(-1, -1, NULL, STR_DH_OUTPUT_DRIVER6, gDriver1HiiHandle, ControllerCount == 0 ? u"None" : u"");
  for (UINTN Index = 0; Index < ControllerCount; Index++) {
    CHAR16 *Name = DeviceName(Controllers[Index], Language);
    ShellPrintHiiFmt(-1, -1, NULL, STR_DH_OUTPUT_DRIVER9, gDriver1HiiHandle, UINT32(HandleToIndex(Controllers[Index])),
                     Name != NULL ? Name : u"<Unknown>");
    FreeIf(Name);
    // Declared inside the loop so each controller starts with no list and its own list is freed at
    // the end of the pass. This match asks for the handles themselves, where the one above needed
    // only the count.
    EFI_HANDLE *Kids = NULL;
    UINTN KidCount = 0;
    if (!EFI_ERROR(HandleRelationsMatch(Handle, Controllers[Index], HandleTypeDevice | HandleTypeChild, &KidCount,
                                        &Kids)) &&
        Kids != NULL) {
      for (UINTN Kid = 0; Kids[Kid] != NULL; Kid++) {
        CHAR16 *KidName = DeviceName(Kids[Kid], Language);
        ShellPrintHiiFmt(-1, -1, NULL, STR_DH_OUTPUT_DRIVER6B, gDriver1HiiHandle, UINT32(HandleToIndex(Kids[Kid])),
                         KidName != NULL ? KidName : u"<Unknown>");
        FreeIf(KidName);
      }
    }
    FreeIf(Kids);
  }
  FreeIf(Controllers);
  return EFI_SUCCESS;
}

// Prints one handle in one of three layouts. Sfo takes precedence and ignores Verbose and
// DriverInfo; otherwise Multiple chooses between a compact entry for a list and the fuller form
// that also shows the handle value.
VOID DhShowHandle(EFI_HANDLE Handle, BOOLEAN Verbose, BOOLEAN Sfo, CONST CHAR8 *Language, BOOLEAN DriverInfo,
                  BOOLEAN Multiple) {
  UINT32 Index = UINT32(HandleToIndex(Handle));
  CHAR16 *Text;
  if (Sfo) {
    // Standard-format output gets the bare protocol list joined by ";", without dumps, whose line
    // ends would break up the row.
    Text = DhProtocolInfoString(Handle, Language, u";", FALSE, FALSE);
    ShellPrintHiiFmt(-1, -1, NULL, STR_DH_OUTPUT_SFO, gDriver1HiiHandle, Multiple ? u"HandlesInfo" : u"HandleInfo",
                     u"DriverName", u"ControllerName", Index, u"DevPath", Text != NULL ? Text : u"");
    FreeIf(Text);
    return;
  }
  if (Multiple) {
    Text = DhProtocolInfoString(Handle, Language, u" ", Verbose, TRUE);
    ShellPrintHiiFmt(-1, -1, NULL, STR_DH_OUTPUT_ALL_HEADER, gDriver1HiiHandle, Index, Text != NULL ? Text : u"");
  } else {
    Text = DhProtocolInfoString(Handle, Language, u"\r\n", Verbose, TRUE);
    ShellPrintHiiFmt(-1, -1, NULL, STR_DH_OUTPUT_SINGLE, gDriver1HiiHandle, Index, Handle, Text != NULL ? Text : u"");
  }
  // Comes after the protocol text, so the driver details appear beneath the handle they belong to.
  if (DriverInfo) {
    DhShowDriverModelInfo(Handle, Language);
  }
  FreeIf(Text);
}

// Takes a NULL-terminated list, and a NULL list counts as empty and succeeds. The break is tested
// after each handle, so the first one is always shown.
SHELL_STATUS DhShowHandleList(EFI_HANDLE *List, CONST DhOptions &Options) {
  for (UINTN Index = 0; List != NULL && List[Index] != NULL; Index++) {
    DhShowHandle(List[Index], Options.Verbose, Options.Sfo, Options.Language, Options.DriverInfo, TRUE);
    if (ShellGetExecutionBreak()) {
      return SHELL_ABORTED;
    }
  }
  return SHELL_SUCCESS;
}

// Shows the handles that carry Guid, with NULL standing for all handles. The heading is omitted
// for standard-format output, which has its own header line from the handler.
SHELL_STATUS DhShowByProtocolGuid(EFI_GUID *Guid, CONST DhOptions &Options) {
#if !QOR_RELEASE_OLDER
  if (!Options.Sfo) {
    if (Guid == NULL) {
      ShellPrintHiiFmt(-1, -1, NULL, STR_DH_OUTPUT_HEADER, gDriver1HiiHandle);
    } else {
      CHAR16 *Name = ProtocolNameFromGuid(Guid, Options.Language);
      if (Name != NULL) {
        ShellPrintHiiFmt(-1, -1, NULL, STR_DH_OUTPUT_NAME_HEADER, gDriver1HiiHandle, Name);
        FreePoolBuffer(Name);
      } else {
        ShellPrintHiiFmt(-1, -1, NULL, STR_DH_OUTPUT_GUID_HEADER, gDriver1HiiHandle, Guid);
      }
    }
  }
#endif
  EFI_HANDLE *List = HandlesByProtocol(Guid);
  SHELL_STATUS Status = DhShowHandleList(List, Options);
  FreeIf(List);
  return Status;
}

// NULL means that no protocol was asked for and lists everything. Newer builds also accept a GUID
// text, tested before the name lookup; older builds know names only.
SHELL_STATUS DhShowByProtocolName(CONST CHAR16 *Name, CONST DhOptions &Options) {
  if (Name == NULL) {
    return DhShowByProtocolGuid(NULL, Options);
  }
  EFI_GUID *Guid = NULL;
#if QOR_RELEASE_OLDER
  if (EFI_ERROR(ProtocolGuidFromName(Name, Options.Language, &Guid))) {
    ShellPrintHiiFmt(-1, -1, NULL, kNoNameFound, gDriver1HiiHandle, Name);
    return SHELL_NOT_FOUND;
  }
#else
  // Declared outside the branch that fills it, because Guid may point to it until the call at the
  // end.
  EFI_GUID Parsed;
  if (DhIsGuidText(Name)) {
    DhGuidFromText(Name, &Parsed);
    Guid = &Parsed;
  } else if (EFI_ERROR(ProtocolGuidFromName(Name, Options.Language, &Guid))) {
    ShellPrintHiiFmt(-1, -1, NULL, kNoNameFound, gDriver1HiiHandle, Name);
    return SHELL_NOT_FOUND;
  }
#endif
  return DhShowByProtocolGuid(Guid, Options);
}

// Translates in either direction: a GUID text to its name, or a name to its GUID. Without an
// argument it lists all known protocols. An unknown name or GUID prints a message but still
// returns SHELL_SUCCESS.
SHELL_STATUS DhDecodeProtocols(CONST CHAR16 *ProtocolName, CONST CHAR8 *Language) {
  if (ProtocolName == NULL) {
    UINTN Count = 0;
    // The first call, without a buffer, only asks for the number of GUIDs. Any answer other than
    // "too small" leaves nothing to list.
    if (AllKnownProtocolGuids(NULL, &Count) != EFI_BUFFER_TOO_SMALL) {
      return SHELL_SUCCESS;
    }
    // Count is a number of GUIDs, not bytes: 10 entries take 10 * 16 = 160 bytes. The second call
    // receives the same Count.
    auto *Guids = static_cast<EFI_GUID *>(AllocateZeroedPool(Count * sizeof(EFI_GUID)));
    if (Guids == NULL) {
      return SHELL_OUT_OF_RESOURCES;
    }
    if (!EFI_ERROR(AllKnownProtocolGuids(Guids, &Count))) {
      for (UINTN Index = 0; Index < Count; Index++) {
        CHAR16 *Name = ProtocolNameFromGuid(&Guids[Index], Language);
        if (Name != NULL) {
          ShellPrintHiiFmt(-1, -1, NULL, STR_DH_OUTPUT_DECODE, gDriver1HiiHandle, Name, &Guids[Index]);
          FreePoolBuffer(Name);
        } else {
          ShellPrintHiiFmt(-1, -1, NULL, STR_DH_NO_GUID_FOUND, gDriver1HiiHandle, &Guids[Index]);
        }
      }
    }
    FreePoolBuffer(Guids);
    return SHELL_SUCCESS;
  }
  if (DhIsGuidText(ProtocolName)) {
    EFI_GUID Guid;
    DhGuidFromText(ProtocolName, &Guid);
    CHAR16 *Name = ProtocolNameFromGuid(&Guid, Language);
    if (Name != NULL) {
      ShellPrintHiiFmt(-1, -1, NULL, STR_DH_OUTPUT_DECODE, gDriver1HiiHandle, Name, &Guid);
      FreePoolBuffer(Name);
    } else {
      ShellPrintHiiFmt(-1, -1, NULL, STR_DH_NO_GUID_FOUND, gDriver1HiiHandle, &Guid);
    }
    return SHELL_SUCCESS;
  }
  EFI_GUID *Guid = NULL;
  if (!EFI_ERROR(ProtocolGuidFromName(ProtocolName, Language, &Guid))) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_DH_OUTPUT_DECODE, gDriver1HiiHandle, ProtocolName, Guid);
  } else {
    ShellPrintHiiFmt(-1, -1, NULL, kNoNameFound, gDriver1HiiHandle, ProtocolName);
  }
  return SHELL_SUCCESS;
}

// After parsing, the positional argument picks the action: none lists handles, optionally by
// protocol; "decode" translates protocols in newer builds; anything else is read as a handle
// index. Every branch sets ShellStatus and falls through to the common release at the end.
SHELL_STATUS EFIAPI DhCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  LIST_LINK *Package = NULL;
  SHELL_STATUS ShellStatus = SHELL_SUCCESS;
  if (!Driver1ParseCommandLine(kDhTable, u"dh", &Package, &ShellStatus)) {
    return ShellStatus;
  }
  CHAR8 *Language = NULL;
  // The command name and one argument make 2. The value of "-p" or "-l" belongs to its flag and is
  // not counted.
  if (ShellParamCount(Package) > 2) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_GEN_TOO_MANY, gDriver1HiiHandle, u"dh");
    ShellParamFree(Package);
    return SHELL_INVALID_PARAMETER;
  }
  if (!Driver1LanguageFlag(Package, u"dh", &Language)) {
    ShellParamFree(Package);
    return SHELL_INVALID_PARAMETER;
  }
  if (Language == NULL) {
    // The default is copied to the pool so that it can be freed like a language from "-l". sizeof
    // includes the terminator, 6 bytes in all.
    Language = static_cast<CHAR8 *>(AllocateCopyPool(sizeof("en-us"), "en-us"));
  }
  DhOptions Options = {ShellParamGetFlag(Package, u"-v") || ShellParamGetFlag(Package, u"-verbose"),
                       ShellParamGetFlag(Package, u"-sfo"), Language, ShellParamGetFlag(Package, u"-d")};
  // The flag and its value are read separately to tell "-p" without a value (flag set, name NULL),
  // which is an error, from no "-p" at all, which lists every handle.
  BOOLEAN ProtocolFlag = ShellParamGetFlag(Package, u"-p");
  CONST CHAR16 *ProtocolName = ShellParamGetValue(Package, u"-p");
  CONST CHAR16 *Argument = ShellParamGetRaw(Package, 1);
  if (Options.Sfo) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_GEN_SFO_HEADER, gDriver1HiiHandle, u"dh");
  }
  if (Argument == NULL) {
    if (ProtocolFlag && ProtocolName == NULL) {
      ShellPrintHiiFmt(-1, -1, NULL, STR_GEN_NO_VALUE, gDriver1HiiHandle, u"dh", u"-p");
      ShellStatus = SHELL_INVALID_PARAMETER;
    } else {
      ShellStatus = DhShowByProtocolName(ProtocolName, Options);
    }
#if !QOR_RELEASE_OLDER
  } else if (gShellCollation != NULL && gShellCollation->StriColl(gShellCollation, const_cast<CHAR16 *>(Argument),
                                                                  const_cast<CHAR16 *>(u"decode")) == 0) {
    // The word is compared without regard to case, and only when a collation protocol is
    // available; otherwise it falls to the branches below like any other argument.
    if (ProtocolFlag && ProtocolName == NULL) {
      ShellPrintHiiFmt(-1, -1, NULL, STR_GEN_NO_VALUE, gDriver1HiiHandle, u"dh", u"-p");
      ShellStatus = SHELL_INVALID_PARAMETER;
    } else {
      ShellStatus = DhDecodeProtocols(ProtocolName, Language);
    }
#endif
  } else if (ProtocolFlag) {
    // A protocol filter and a single handle exclude each other.
    ShellPrintHiiFmt(-1, -1, NULL, STR_GEN_TOO_MANY, gDriver1HiiHandle, u"dh");
    ShellStatus = SHELL_INVALID_PARAMETER;
  } else {
    EFI_HANDLE Handle = NULL;
    if (!Driver1HandleFromText(Argument, &Handle)) {
      ShellPrintHiiFmt(-1, -1, NULL, STR_GEN_INV_HANDLE, gDriver1HiiHandle, u"dh", Argument);
      ShellStatus = SHELL_INVALID_PARAMETER;
    } else {
      DhShowHandle(Handle, Options.Verbose, Options.Sfo, Language, Options.DriverInfo, FALSE);
    }
  }
  // Options.Language points to this same buffer, so it is released only after all output is done.
  FreeIf(Language);
  ShellParamFree(Package);
  return ShellStatus;
}
