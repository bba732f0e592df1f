// devtree: the tree of controllers, each child two columns further in than its parent.
#include "Driver1Commands.h"

namespace {

constexpr SHELL_PARAM_CHECK kDevtreeTable[] = {{u"-d", ParamFlag}, {u"-l", ParamValue}, {NULL, ParamKindMax}};

// The handles on the way from the tree's root to the one being drawn.
struct Branch {
  EFI_HANDLE Handle;
  // Points into the stack frame of the calling ShowBranch, so a link is valid only while that call
  // is running. It is NULL at the root.
  CONST Branch *Up;
};

// Follows the links from the current handle up to the root, so the cost grows with the depth of
// the tree and not with the number of handles.
BOOLEAN OnBranch(CONST Branch *Way, EFI_HANDLE Handle) {
  for (; Way != NULL; Way = Way->Up) {
    if (Way->Handle == Handle) {
      return TRUE;
    }
  }
  return FALSE;
}

SHELL_STATUS ShowBranch(EFI_HANDLE Handle, CONST CHAR8 *Language, BOOLEAN UseDevicePaths, UINTN Indent,
                        CONST CHAR16 *LineFormat, CONST Branch *Up) {
  // Checked once for each handle, so a break also stops a deep tree. SHELL_ABORTED then passes up
  // through all levels, because the child loop goes on only after SHELL_SUCCESS.
  if (ShellGetExecutionBreak()) {
    return SHELL_ABORTED;
  }
  // Drivers and images are not drawn. They count as success so that the siblings after them still
  // are.
  if (Driver1HasProtocol(Handle, &gEfiDriverBindingProtocolGuid) ||
      Driver1HasProtocol(Handle, &gEfiLoadedImageProtocolGuid)) {
    return SHELL_SUCCESS;
  }
  // The size is in bytes: 20 bytes are ten more characters, enough for "%", the digits of the
  // indent, "s" and a blank. StrSize already counts the terminator.
  UINTN FormatSize = StrSize(LineFormat) + 20;
  CHAR16 *Format = static_cast<CHAR16 *>(AllocateZeroedPool(FormatSize));
  if (Format == NULL) {
    return SHELL_OUT_OF_RESOURCES;
  }
  // Builds a format out of a format. "%%" leaves one percent sign, so an indent of 4 gives "%4s "
  // followed by LineFormat, whose own placeholders stay untouched until the print below. There the
  // empty string fills the "%4s" and becomes four blanks.
  PrintToUnicodeBuffer(Format, FormatSize, u"%%%ds %s", UINT32(Indent), LineFormat);
  CHAR16 *Name = NULL;
  // Without -d both flags are set, so a device path can stand in for a missing component name.
  // Name stays NULL if no name is found, and "Unknown" is printed.
  gShellProtocol->GetDeviceName(Handle,
                                UseDevicePaths ? EFI_DEVICE_NAME_USE_DEVICE_PATH
                                               : EFI_DEVICE_NAME_USE_COMPONENT_NAME | EFI_DEVICE_NAME_USE_DEVICE_PATH,
                                const_cast<CHAR8 *>(Language), &Name);
  ShellPrintFmt(-1, -1, Format, u"", UINT32(HandleToIndex(Handle)), Name != NULL ? Name : u"Unknown");
  if (Name != NULL) {
    FreePoolBuffer(Name);
  }
  FreePoolBuffer(Format);
  UINTN Count = 0;
  EFI_HANDLE *Children = NULL;
  SHELL_STATUS Status = SHELL_SUCCESS;
  Branch Here = {Handle, Up};
  // A failed lookup is treated like a handle without children, and the branch ends here.
  if (!EFI_ERROR(ControllerChildHandles(Handle, &Count, &Children)) && Children != NULL) {
    for (UINTN Index = 0; Index < Count && Status == SHELL_SUCCESS; Index++) {
      // A child that is already on this branch would draw the loop for ever.
      if (!OnBranch(&Here, Children[Index])) {
        Status = ShowBranch(Children[Index], Language, UseDevicePaths, Indent + 2, LineFormat, &Here);
      }
    }
    FreePoolBuffer(Children);
  }
  return Status;
}

}  // namespace

SHELL_STATUS DevtreeShowHandle(EFI_HANDLE Handle, CONST CHAR8 *Language, BOOLEAN UseDevicePaths, UINTN Indent,
                               CONST CHAR16 *LineFormat) {
  return ShowBranch(Handle, Language, UseDevicePaths, Indent, LineFormat, NULL);
}

SHELL_STATUS EFIAPI DevtreeCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  LIST_LINK *Package = NULL;
  SHELL_STATUS ShellStatus = SHELL_SUCCESS;
  if (!Driver1ParseCommandLine(kDevtreeTable, u"devtree", &Package, &ShellStatus)) {
    return ShellStatus;
  }
  CHAR8 *Language = NULL;
  CHAR16 *LineFormat = NULL;
  // The command name counts as one, which leaves room for a single handle.
  if (ShellParamCount(Package) > 2) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_GEN_TOO_MANY, gDriver1HiiHandle, u"devtree");
    ShellStatus = SHELL_INVALID_PARAMETER;
  } else if (!Driver1LanguageFlag(Package, u"devtree", &Language)) {
    ShellStatus = SHELL_INVALID_PARAMETER;
  } else if ((LineFormat = HiiGetString(gDriver1HiiHandle, STR_TREE_CONTROLLER, Language)) == NULL) {
    ShellStatus = SHELL_OUT_OF_RESOURCES;
  } else {
    BOOLEAN UseDevicePaths = ShellParamGetFlag(Package, u"-d");
    CONST CHAR16 *Text = ShellParamGetRaw(Package, 1);
    if (Text != NULL) {
      EFI_HANDLE Handle = NULL;
      if (!Driver1HandleFromText(Text, &Handle)) {
        ShellPrintHiiFmt(-1, -1, NULL, STR_GEN_INV_HANDLE, gDriver1HiiHandle, u"devtree", Text);
        ShellStatus = SHELL_INVALID_PARAMETER;
      } else {
        ShellStatus = DevtreeShowHandle(Handle, Language, UseDevicePaths, 0, LineFormat);
      }
    } else {
      // Every root in database order, also past the numbers of handles that have gone.
      UINTN Count = 0;
      EFI_HANDLE *Handles = NULL;
      if (!EFI_ERROR(gBS->LocateHandleBuffer(AllHandles, NULL, NULL, &Count, &Handles))) {
        // A break ends the whole list, not just the tree being drawn.
        for (UINTN Index = 0; Index < Count && ShellStatus != SHELL_ABORTED; Index++) {
          UINTN Parents = 0;
          // A root has a device path and no parent. HandleRelationsMatch succeeds when it finds a
          // parent, so success means that the handle is skipped; it is drawn below its parent
          // instead.
          if (!Driver1HasProtocol(Handles[Index], &gEfiDevicePathProtocolGuid) ||
              !EFI_ERROR(HandleRelationsMatch(NULL, Handles[Index], HandleTypeParent, &Parents, NULL))) {
            continue;
          }
          ShellStatus = DevtreeShowHandle(Handles[Index], Language, UseDevicePaths, 0, LineFormat);
        }
        FreePoolBuffer(Handles);
      }
    }
  }
  // All paths after a good parse meet here, so each buffer is tested before it is freed.
  if (LineFormat != NULL) {
    FreePoolBuffer(LineFormat);
  }
  if (Language != NULL) {
    FreePoolBuffer(Language);
  }
  ShellParamFree(Package);
  return ShellStatus;
}
