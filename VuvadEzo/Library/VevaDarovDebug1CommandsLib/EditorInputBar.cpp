// The editors' input bar on the last row: a prompt and the answer typed after it, or a single-key
// "Yes/No" question.
#include "Debug1Commands.h"
#include "EditorBars.h"

namespace {

// Asks one question on the last row and keeps the answer in a module buffer. The prompt and the
// maximum length must both be set before InputBarAsk, which otherwise returns EFI_NOT_READY.
// InputBarAsk then reads keys until Enter or Esc, redrawing the answer after each edit, and
// restores the cursor and colours. Teardown frees both texts.
CHAR16 *mPromptText;
CHAR16 *mInputText;
// In characters; mInputText always has room for one more, the terminator.
UINTN mInputMax;

constexpr CHAR16 kBackspace = 0x08;

VOID FreeText(CHAR16 **Text) {
  if (*Text != NULL) {
    FreePoolBuffer(*Text);
    *Text = NULL;
  }
}

// The answer after the prompt: its last characters that fit before the row's last cell, the rest
// of the row blanked, the cursor after the answer.
VOID DrawAnswer(UINTN Size, UINTN LastRow, UINTN LastColumn) {
  UINTN PromptLength = StrLen(mPromptText);
  // With a prompt of 5 characters and 80 columns the room is 74, so an answer of 80 is shown from
  // its seventh character on.
  UINTN Room = LastColumn > PromptLength + 1 ? LastColumn - 1 - PromptLength : 0;
  UINTN First = Size > Room ? Size - Room : 0;
  INT32 Row = static_cast<INT32>(LastRow - 1);
  CONST CHAR16 *Shown = mInputText + First;
  UINTN ShownLength = Size - First;
  if (Room == 0) {
    return;
  }
  CHAR16 *Line = static_cast<CHAR16 *>(AllocateZeroedPool((Room + 1) * sizeof(CHAR16)));
  if (Line == NULL) {
    return;
  }
  CopyMem(Line, Shown, ShownLength * sizeof(CHAR16));
  SetMem16(Line + ShownLength, (Room - ShownLength) * sizeof(CHAR16), u' ');
  ShellPrintFmt(static_cast<INT32>(PromptLength), Row, u"%s", Line);
  FreePoolBuffer(Line);
  gST->ConOut->SetCursorPosition(gST->ConOut, PromptLength + ShownLength, LastRow - 1);
}

}  // namespace

VOID InputBarSetup(VOID) {
  // Any texts left by an earlier editor are freed.
  InputBarTeardown();
}

VOID InputBarTeardown(VOID) {
  FreeText(&mPromptText);
  FreeText(&mInputText);
  mInputMax = 0;
}

EFI_STATUS InputBarSetPrompt(CONST CHAR16 *Prompt) {
  UINTN Length = StrLen(Prompt);
  // Room for the blank that parts prompt and answer, and for the terminator.
  CHAR16 *Copy = static_cast<CHAR16 *>(AllocateZeroedPool((Length + 2) * sizeof(CHAR16)));
  if (Copy == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  CopyMem(Copy, Prompt, Length * sizeof(CHAR16));
  Copy[Length] = u' ';
  // The old prompt is freed only after the copy is made, so a failed allocation leaves it in use.
  FreeText(&mPromptText);
  mPromptText = Copy;
  return EFI_SUCCESS;
}

EFI_STATUS InputBarSetMaxLength(UINTN Max) {
  CHAR16 *Text = static_cast<CHAR16 *>(AllocateZeroedPool((Max + 1) * sizeof(CHAR16)));
  if (Text == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  FreeText(&mInputText);
  mInputText = Text;
  mInputMax = Max;
  return EFI_SUCCESS;
}

// The text stays owned by the bar: the next question overwrites it, and a new maximum length or a
// teardown frees it.
CONST CHAR16 *InputBarGetAnswer(VOID) { return mInputText; }

EFI_STATUS InputBarAsk(UINTN LastRow, UINTN LastColumn) {
  if (mPromptText == NULL || mInputText == NULL) {
    return EFI_NOT_READY;
  }
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = gST->ConOut;
  UINTN Attribute = static_cast<UINTN>(Out->Mode->Attribute);
  UINTN CursorColumn = static_cast<UINTN>(Out->Mode->CursorColumn);
  UINTN CursorRow = static_cast<UINTN>(Out->Mode->CursorRow);
  Out->SetAttribute(Out, EditorReverseAttribute(Attribute, FALSE));
  EditorBlankRow(LastRow, LastColumn, LastRow);
  ShellPrintHiiFmt(0, static_cast<INT32>(LastRow - 1), NULL, STR_EDITOR_PROMPT, gDebug1HiiHandle, mPromptText);
  // The prompt's own text selects the mode. In this mode the typed character is not drawn, so
  // colours and cursor go back at once.
  BOOLEAN SingleKey = StrStr(mPromptText, u"Yes/No") != NULL;
  if (SingleKey) {
    Out->SetAttribute(Out, Attribute);
    Out->SetCursorPosition(Out, CursorColumn, CursorRow);
  }
  UINTN Size = 0;
  mInputText[0] = 0;
  EFI_STATUS Status = EFI_SUCCESS;
  for (;;) {
    UINTN Index = 0;
    gBS->WaitForEvent(1, &gST->ConIn->WaitForKey, &Index);
    EFI_INPUT_KEY Key = {0, 0};
    // The event can fire with no key to read; wait again.
    if (EFI_ERROR(gST->ConIn->ReadKeyStroke(gST->ConIn, &Key))) {
      continue;
    }
    if (Key.ScanCode == SCAN_ESC) {
      // Esc discards what was typed.
      Size = 0;
      Status = EFI_NOT_READY;
      break;
    }
    if (Key.UnicodeChar == CHAR_CARRIAGE_RETURN || Key.UnicodeChar == CHAR_LINEFEED) {
      break;
    }
    if (Key.UnicodeChar == kBackspace) {
      if (Size > 0) {
        Size--;
      }
    } else if (Key.UnicodeChar >= 0x20 && Key.UnicodeChar <= 0x7F) {
      // Characters past the maximum are dropped, but Backspace and Enter still work.
      if (Size < mInputMax) {
        mInputText[Size++] = Key.UnicodeChar;
      }
      if (SingleKey) {
        break;
      }
    } else {
      // Arrows, function keys and characters outside this range change nothing, so no redraw is
      // needed.
      continue;
    }
    mInputText[Size] = 0;
    if (!SingleKey) {
      DrawAnswer(Size, LastRow, LastColumn);
    }
  }
  mInputText[Size] = 0;
  Out->SetCursorPosition(Out, CursorColumn, CursorRow);
  Out->SetAttribute(Out, Attribute);
  return Status;
}
