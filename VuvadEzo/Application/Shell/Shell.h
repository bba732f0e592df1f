// The shell core's one state object, its build settings and option bits. Including this header
// gives every other header of the shell core too.
#pragma once

#include <Uefi.h>

#include <Library/PcdLib.h>
#include <Protocol/DevicePath.h>
#include <Protocol/Shell.h>
#include <Protocol/ShellParameters.h>
#include <Protocol/SimpleTextIn.h>

// ---- Build settings ----

#define SHELL_SUPPORT_LEVEL FixedPcdGet8(PcdShellSupportLevel)  // 0 to 3; above 3 the shell refuses to start
#define SHELL_MAX_SUPPORT_LEVEL 3
#define SHELL_PAGE_BREAK_DEFAULT FALSE
#define SHELL_INSERT_MODE_DEFAULT TRUE
#define SHELL_SCREEN_LOG_COUNT FixedPcdGet8(PcdShellScreenLogCount)  // at least 3 is used
#define SHELL_MIN_SCREEN_LOG_COUNT 3
#define SHELL_PRINT_BUFFER_SIZE FixedPcdGet16(PcdShellPrintBufferSize)
#define SHELL_FORCE_INTERACTIVE FALSE  // when TRUE the prompt loop runs even below support level 3
#define SHELL_SUPPLIER_STRING u"MAV II"
#define SHELL_DEFAULT_DELAY 5  // seconds of the startup count-down

// The shell's own file name: its string package is added to the HII database under this GUID.
#define SHELL_FILE_GUID \
  { 0x7c04a583, 0x9e3e, 0x4f1c, { 0xad, 0x65, 0xe0, 0x52, 0x68, 0xd0, 0xb4, 0xd1 } }
inline EFI_GUID gShellFileGuid = SHELL_FILE_GUID;

// ---- Options (ShellInitSettings.Bits) ----

#define SHELL_OPT_STARTUP 0x001         // "-startup": run startup.nsh even with a startup command
#define SHELL_OPT_NO_STARTUP 0x002      // "-nostartup" (also set when a startup command is given)
#define SHELL_OPT_NO_CONSOLE_OUT 0x004  // "-noconsoleout": standard output refuses writes
#define SHELL_OPT_NO_CONSOLE_IN 0x008   // "-noconsolein": no Ctrl-S monitor, NUL console input, no prompt
#define SHELL_OPT_NO_INTERRUPT 0x010    // "-nointerrupt": no Ctrl-C monitor, no count-down
#define SHELL_OPT_NO_MAP 0x020          // "-nomap": no initial "map"
#define SHELL_OPT_NO_VERSION 0x040      // "-noversion": no banner
#define SHELL_OPT_DELAY 0x080           // "-delay [[:]seconds]"
#define SHELL_OPT_EXIT 0x100            // "-exit" ("-_exit" in the older release)
#define SHELL_OPT_NO_NEST 0x200         // "-nonest" (current release only): Execute runs in place

typedef struct {
  UINT16 Bits;          // SHELL_OPT_*
  UINTN Delay;          // seconds of the startup count-down
  CHAR16 *FileName;     // startup command from the command line, or NULL
  CHAR16 *FileOptions;  // its arguments, or NULL
} SHELL_INIT_SETTINGS;

// The console logger's record. ConsoleLogger.h defines it as `struct CONSOLE_LOGGER { ... }`
// (a tagged struct, so that this forward declaration matches).
struct CONSOLE_LOGGER;

// ---- The state ----

typedef struct {
  EFI_SHELL_PARAMETERS_PROTOCOL *NewShellParametersProtocol;  // the shell's own parameters protocol
  EFI_SHELL_PROTOCOL *NewEfiShellProtocol;                     // the installed shell protocol
  BOOLEAN PageBreakEnabled;  // the console logger pauses after every screen while set
  BOOLEAN RootInstance;      // no other shell started this one
  SHELL_INIT_SETTINGS ShellInitSettings;
  LIST_LINK ReturnedBuffers;  // SHELL_BUFFER_ENTRY: texts the protocol's getters handed out
  LIST_LINK History;          // SHELL_BUFFER_ENTRY: entered command lines, oldest first
  BOOLEAN EditInsert;         // the line editor inserts (TRUE) or overwrites
  EFI_HII_HANDLE HiiHandle;   // the shell's string package
  UINTN LogScreenCount;       // screens of scroll-back of the console logger
  EFI_DEVICE_PATH_PROTOCOL *ImageDevicePath;  // copy: the device the image was loaded from
  EFI_DEVICE_PATH_PROTOCOL *FileDevicePath;   // copy: the image's file path
  struct CONSOLE_LOGGER *ConsoleInfo;         // the console logger
  EFI_SHELL_PARAMETERS_PROTOCOL *PriorShellParameters;  // found on the image at start, put back at exit
  LIST_LINK OldShellList;     // older shell protocols replaced at start and put back at exit
  LIST_LINK SplitList;        // SPLIT_LIST: pipe stages in progress, newest first
  VOID *CtrlCNotify[4];       // Ctrl-C key notification handles
  VOID *CtrlSNotify[4];       // Ctrl-S key notification handles
  BOOLEAN OutputHalted;       // Ctrl-S was pressed; the console logger holds output
  UINTN NestingDepth;         // command lines running inside one another (scripts, pipes, Execute)
} SHELL_STATE;

extern SHELL_STATE ShellInfoObject;

// ---- Start-up and the prompt loop ----

EFI_STATUS EFIAPI ShellMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

// Parses the shell's own Argv/Argc (its parameters protocol) into ShellInfoObject.ShellInitSettings.
EFI_STATUS EFIAPI ShellParseCommandLine(VOID);
// Frees the startup command's FileName and FileOptions and sets them to NULL.
VOID EFIAPI ShellFreeStartupCommand(SHELL_INIT_SETTINGS *Settings);

// The startup command, or the count-down and startup.nsh.
EFI_STATUS EFIAPI ShellRunStartup(CONST EFI_DEVICE_PATH_PROTOCOL *ImageDevicePath,
                                  CONST EFI_DEVICE_PATH_PROTOCOL *FileDevicePath);

// Prints the prompt, reads one line from standard input and runs it.
EFI_STATUS EFIAPI ShellPromptAndRun(VOID);

// ---- The rest of the shell core ----

#include "ShellCommandLine.h"

#include "ShellStrings.h"
#include "ShellEnvStore.h"
#include "ShellFiles.h"
#include "ShellParametersProtocol.h"
#include "ShellProtocol.h"
#include "ConsoleLogger.h"
#include "ConsoleWrappers.h"
#include "ShellScript.h"
#include "ShellPipe.h"
#include "ShellManParser.h"
