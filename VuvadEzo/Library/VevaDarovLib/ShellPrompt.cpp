// Questions answered by keys: yes/no and its variants, quit/continue, free text, "press a key".
#include "ShellLibInternal.h"

#include <Library/BaseLib.h>
#include <Library/DebugLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>

namespace {

CHAR16 Upper(CHAR16 Char) { return (Char >= u'a' && Char <= u'z') ? (CHAR16)(Char - u'a' + u'A') : Char; }

// Waits for and reads one key; EFI_ABORTED when the shell's break is signalled first.
EFI_STATUS ReadKey(EFI_INPUT_KEY *Key) {
  if (ShellGetExecutionBreak()) {
    return EFI_ABORTED;
  }
  if (gST == NULL || gST->ConIn == NULL || gBS == NULL) {
    return EFI_UNSUPPORTED;
  }
  UINTN Index = 0;
  EFI_STATUS Status = gBS->WaitForEvent(1, &gST->ConIn->WaitForKey, &Index);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return gST->ConIn->ReadKeyStroke(gST->ConIn, Key);
}

// The answer of a key for the single-letter kinds; AnswerNone when the key is not accepted.
SHELL_PROMPT_ANSWER LetterAnswer(SHELL_PROMPT_KIND Type, CHAR16 Char) {
  switch (Upper(Char)) {
    case u'Y':
      return AnswerYes;
    case u'N':
      return AnswerNo;
    case u'C':
      return (Type == PromptYesNoCancel || Type == PromptYesNoAllCancel) ? AnswerCancel : AnswerNone;
    case u'A':
      return (Type == PromptYesNoAllCancel) ? AnswerAll : AnswerNone;
    default:
      return AnswerNone;
  }
}

}  // namespace

EFI_STATUS EFIAPI ShellPromptAsk(SHELL_PROMPT_KIND Type, CONST CHAR16 *Prompt, VOID **Response) {
  if ((UINT32)Type >= (UINT32)PromptMax) {
    return EFI_UNSUPPORTED;
  }
  SHELL_PROMPT_ANSWER *Answer = NULL;
  CHAR16 *Text = NULL;
  UINTN TextSize = 0;
  if (Type != PromptFreeform) {
    Answer = (SHELL_PROMPT_ANSWER *)AllocateZeroedPool(sizeof(SHELL_PROMPT_ANSWER));
    if (Answer == NULL) {
      return EFI_OUT_OF_RESOURCES;
    }
    *Answer = AnswerNone;
  }
  if (Prompt != NULL) {
    ShellPrintFmt(-1, -1, u"%s", Prompt);
  }

  EFI_STATUS Status = EFI_SUCCESS;
  EFI_INPUT_KEY Key = {0, 0};
  BOOLEAN Done = FALSE;
  while (!Done) {
    Status = ReadKey(&Key);
    if (EFI_ERROR(Status)) {
      break;
    }
    switch (Type) {
      case PromptYesNo:
      case PromptYesNoCancel:
      case PromptYesNoAllCancel:
        if (Type != PromptYesNoAllCancel || (Key.UnicodeChar >= 0x20 && Key.UnicodeChar <= 0x7F)) {
          ShellPrintFmt(-1, -1, u"%c", Key.UnicodeChar);
        }
        *Answer = LetterAnswer(Type, Key.UnicodeChar);
        Done = (*Answer != AnswerNone);
        break;
      case PromptFreeform:
        if (Key.UnicodeChar == CHAR_CARRIAGE_RETURN) {
          Done = TRUE;
          break;
        }
        if (Key.UnicodeChar != 0) {
          ShellPrintFmt(-1, -1, u"%c", Key.UnicodeChar);
          CHAR16 One[2] = {Key.UnicodeChar, 0};
          if (ShellStrAppendGrow(&Text, &TextSize, One, 1) == NULL) {
            TextSize = 0;
            Status = EFI_OUT_OF_RESOURCES;
            Done = TRUE;
          }
        }
        break;
      case PromptQuitContinue:
        *Answer = (Upper(Key.UnicodeChar) == u'Q') ? AnswerQuit : AnswerContinue;
        Done = TRUE;
        break;
      case PromptEnterToContinue:
        ShellPrintFmt(-1, -1, u"%c", Key.UnicodeChar);
        if (Key.UnicodeChar == CHAR_CARRIAGE_RETURN) {
          *Answer = AnswerContinue;
          Done = TRUE;
        }
        break;
      case PromptAnyKeyContinue:
        *Answer = AnswerContinue;
        Done = TRUE;
        break;
      case PromptMax:
        Done = TRUE;
        break;
    }
  }

  if (Response != NULL) {
    *Response = (Type == PromptFreeform) ? (VOID *)Text : (VOID *)Answer;
  } else if (Type == PromptFreeform) {
    if (Text != NULL) {
      FreePoolBuffer(Text);
    }
  } else {
    FreePoolBuffer(Answer);
  }
  ShellPrintFmt(-1, -1, u"\r\n");
  return Status;
}

EFI_STATUS EFIAPI ShellPromptAskHii(SHELL_PROMPT_KIND Type, EFI_STRING_ID PromptId, EFI_HII_HANDLE HiiHandle,
                                    VOID **Response) {
  CHAR16 *Prompt = (HiiHandle != NULL) ? HiiGetString(HiiHandle, PromptId, NULL) : NULL;
  EFI_STATUS Status = ShellPromptAsk(Type, Prompt, Response);
  if (Prompt != NULL) {
    FreePoolBuffer(Prompt);
  }
  return Status;
}
