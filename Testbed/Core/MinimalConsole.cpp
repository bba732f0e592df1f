// A console for a testbed built without its console part: text output goes to standard output
// as UTF-8 and is kept for tests; there is no input.
#include <cstdio>

#include <Protocol/SimpleTextIn.h>
#include <Protocol/SimpleTextOut.h>

#include "CoreInternal.h"

namespace testbed {
namespace {

// Stands in for the firmware's text console by filling the system table with static protocol
// instances. Output passes through OutString, which appends the UTF-16 text to mText and then
// writes the same characters to stdout. ConOut and StdErr share one instance, so tests see both
// streams mixed in call order. Resetting or clearing the screen leaves mText alone;
// InstallMinimalConsole empties it, so each install starts a new transcript.
std::u16string mText;
// One mode exists, number 0, which is why OutQueryMode and OutSetMode refuse other numbers. Only
// Attribute changes later; the cursor fields stay at 0,0 however much is printed.
EFI_SIMPLE_TEXT_OUTPUT_MODE mMode = {1, 0, 0x07, 0, 0, TRUE};

EFI_STATUS EFIAPI OutReset(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, BOOLEAN Extended) { return EFI_SUCCESS; }

EFI_STATUS EFIAPI OutString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, CHAR16 *String) {
  if (String == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  std::u16string Part;
  for (const CHAR16 *C = String; *C != 0; C++) {
    Part.push_back(*C);
  }
  mText += Part;
  std::string Utf8 = Utf8FromUcs2(Part.c_str());
  std::fwrite(Utf8.data(), 1, Utf8.size(), stdout);
  // Flushed per call, so the text is already out if the process dies right after.
  std::fflush(stdout);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI OutTestString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, CHAR16 *String) { return EFI_SUCCESS; }

EFI_STATUS EFIAPI OutQueryMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Mode, UINTN *Columns, UINTN *Rows) {
  if (Mode != 0) {
    return EFI_UNSUPPORTED;
  }
  *Columns = 80;
  *Rows = 25;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI OutSetMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Mode) {
  return Mode == 0 ? EFI_SUCCESS : EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI OutSetAttribute(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Attribute) {
  mMode.Attribute = static_cast<INT32>(Attribute);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI OutClearScreen(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This) { return EFI_SUCCESS; }

EFI_STATUS EFIAPI OutSetCursor(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Column, UINTN Row) {
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI OutEnableCursor(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, BOOLEAN Visible) { return EFI_SUCCESS; }

EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL mOut = {OutReset,        OutString,       OutTestString, OutQueryMode,
                                        OutSetMode,      OutSetAttribute, OutClearScreen, OutSetCursor,
                                        OutEnableCursor, &mMode};

EFI_STATUS EFIAPI InReset(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *This, BOOLEAN Extended) { return EFI_SUCCESS; }
// EFI_NOT_READY means no key is waiting, so a caller that polls until a key arrives will not
// finish.
EFI_STATUS EFIAPI InReadKey(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *This, EFI_INPUT_KEY *Key) { return EFI_NOT_READY; }

EFI_SIMPLE_TEXT_INPUT_PROTOCOL mIn = {InReset, InReadKey, nullptr};

}  // namespace

EFI_STATUS InstallMinimalConsole(EFI_SYSTEM_TABLE *St, const MachineConfig &Config) {
  mText.clear();
  St->ConOut = &mOut;
  St->StdErr = &mOut;
  St->ConIn = &mIn;
  // A null handle asks for a new one; the input protocol then joins that same handle.
  EFI_HANDLE Handle = nullptr;
  EFI_STATUS Status =
      St->BootServices->InstallProtocolInterface(&Handle, &gEfiSimpleTextOutProtocolGuid, EFI_NATIVE_INTERFACE, &mOut);
  if (!EFI_ERROR(Status)) {
    St->BootServices->InstallProtocolInterface(&Handle, &gEfiSimpleTextInProtocolGuid, EFI_NATIVE_INTERFACE, &mIn);
    St->ConsoleOutHandle = Handle;
    St->StandardErrorHandle = Handle;
    St->ConsoleInHandle = Handle;
  }
  return EFI_SUCCESS;
}

// The reference is live: later output extends it and the next install empties it.
const std::u16string &MinimalConsoleText() { return mText; }

}  // namespace testbed
