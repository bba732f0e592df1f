// Builders of the questions that may carry defaults or options: check box, numeric, string,
// one-of and ordered list. A question with nested opcodes opens a scope, holds them and is
// closed by END; when a step fails, the question's bytes are taken back out of the buffer.
#include <Uefi.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/HiiLib.h>

#include "HiiLibInternal.h"

// Writes the question alone (no options, no defaults) or, in a scope, the question, the options,
// the defaults and END. The address of the question inside the (possibly moved) buffer.
STATIC UINT8 *CreateQuestion(VOID *OpCodeHandle, VOID *OpCodeTemplate, UINT8 OpCode, UINTN OpCodeSize,
                             VOID *OptionsOpCodeHandle, VOID *DefaultsOpCodeHandle) {
  // With nothing nested the question opens no scope, so no END may follow it.
  if (OptionsOpCodeHandle == NULL && DefaultsOpCodeHandle == NULL) {
    return HiiCreateOpCode(OpCodeHandle, OpCodeTemplate, OpCode, OpCodeSize);
  }
  HII_LIB_OPCODE_BUFFER *OpCodeBuffer = (HII_LIB_OPCODE_BUFFER *) OpCodeHandle;
  // An offset is kept, not an address, because any of the appends below may move the buffer.
  UINTN Position = OpCodeBuffer->Position;
  // Scope 1 makes the opcodes that follow, up to the matching END, belong to this question.
  BOOLEAN Written = (BOOLEAN) (HiiCreateOpCodeExtended(OpCodeHandle, OpCodeTemplate, OpCode, OpCodeSize, 0, 1) != NULL);
  // Each step runs only if the ones before it succeeded. A handle with no opcodes counts as
  // success, so the question then holds just END or the other list.
  if (Written && OptionsOpCodeHandle != NULL) {
    Written = (BOOLEAN) (HiiAppendOpCodes(OpCodeHandle, OptionsOpCodeHandle) != NULL);
  }
  if (Written && DefaultsOpCodeHandle != NULL) {
    Written = (BOOLEAN) (HiiAppendOpCodes(OpCodeHandle, DefaultsOpCodeHandle) != NULL);
  }
  if (Written) {
    Written = (BOOLEAN) (HiiCreateEndOpCode(OpCodeHandle) != NULL);
  }
  if (!Written) {
    // Moving Position back drops the question and all that was nested in it, so no open scope is
    // left behind. Room gained by growth is kept, and the next append overwrites the dropped
    // bytes.
    OpCodeBuffer->Position = Position;
    return NULL;
  }
  return OpCodeBuffer->Buffer + Position;
}

STATIC VOID FillQuestionHeader(EFI_IFR_QUESTION_HEADER *Question, EFI_QUESTION_ID QuestionId,
                               EFI_VARSTORE_ID VarStoreId, UINT16 VarOffset, EFI_STRING_ID Prompt,
                               EFI_STRING_ID Help, UINT8 QuestionFlags) {
  // Only the question part is filled; the opcode header in front of it is left to
  // HiiCreateOpCodeExtended. The caller has zeroed the template beforehand.
  Question->Header.Prompt = Prompt;
  Question->Header.Help = Help;
  Question->QuestionId = QuestionId;
  Question->VarStoreId = VarStoreId;
  Question->VarStoreInfo.VarOffset = VarOffset;
  Question->Flags = QuestionFlags;
}

// Minimum, maximum and step in the width the flags' low two bits select; returns that width.
STATIC UINTN FillMinMaxStep(MINMAXSTEP_DATA *Data, UINT8 Flags, UINT64 Minimum, UINT64 Maximum, UINT64 Step) {
  // The mask leaves four possible values and each has a case, so no default is needed. The casts
  // keep the low bits: a Minimum of -1 passed as UINT64 becomes 0xFF in the 1-byte form, which
  // preserves signed limits that fit the width.
  switch (Flags & EFI_IFR_NUMERIC_SIZE) {
    case EFI_IFR_NUMERIC_SIZE_1:
      Data->u8.MinValue = (UINT8) Minimum;
      Data->u8.MaxValue = (UINT8) Maximum;
      Data->u8.Step = (UINT8) Step;
      break;
    case EFI_IFR_NUMERIC_SIZE_2:
      Data->u16.MinValue = (UINT16) Minimum;
      Data->u16.MaxValue = (UINT16) Maximum;
      Data->u16.Step = (UINT16) Step;
      break;
    case EFI_IFR_NUMERIC_SIZE_4:
      Data->u32.MinValue = (UINT32) Minimum;
      Data->u32.MaxValue = (UINT32) Maximum;
      Data->u32.Step = (UINT32) Step;
      break;
    case EFI_IFR_NUMERIC_SIZE_8:
      Data->u64.MinValue = Minimum;
      Data->u64.MaxValue = Maximum;
      Data->u64.Step = Step;
      break;
  }
  // The table is indexed by the same two bits as the switch, so the returned width always matches
  // the members just written.
  return kHiiLibNumericWidth[Flags & EFI_IFR_NUMERIC_SIZE];
}

UINT8 *EFIAPI HiiCreateCheckBoxOpCode(VOID *OpCodeHandle, EFI_QUESTION_ID QuestionId, EFI_VARSTORE_ID VarStoreId,
                                      UINT16 VarOffset, EFI_STRING_ID Prompt, EFI_STRING_ID Help,
                                      UINT8 QuestionFlags, UINT8 CheckBoxFlags, VOID *DefaultsOpCodeHandle) {
  ASSERT ((QuestionFlags & ~HII_LIB_QUESTION_FLAGS) == 0);
  EFI_IFR_CHECKBOX OpCode;
  ZeroMem(&OpCode, sizeof (OpCode));
  FillQuestionHeader(&OpCode.Question, QuestionId, VarStoreId, VarOffset, Prompt, Help, QuestionFlags);
  OpCode.Flags = CheckBoxFlags;
  // A check box has no options. Without a defaults handle it is written as a single opcode with no
  // scope.
  return CreateQuestion(OpCodeHandle, &OpCode, EFI_IFR_CHECKBOX_OP, sizeof (OpCode), NULL, DefaultsOpCodeHandle);
}

UINT8 *EFIAPI HiiCreateNumericOpCode(VOID *OpCodeHandle, EFI_QUESTION_ID QuestionId, EFI_VARSTORE_ID VarStoreId,
                                     UINT16 VarOffset, EFI_STRING_ID Prompt, EFI_STRING_ID Help,
                                     UINT8 QuestionFlags, UINT8 NumericFlags, UINT64 Minimum, UINT64 Maximum,
                                     UINT64 Step, VOID *DefaultsOpCodeHandle) {
  ASSERT ((QuestionFlags & ~HII_LIB_QUESTION_FLAGS) == 0);
  EFI_IFR_NUMERIC OpCode;
  ZeroMem(&OpCode, sizeof (OpCode));
  FillQuestionHeader(&OpCode.Question, QuestionId, VarStoreId, VarOffset, Prompt, Help, QuestionFlags);
  OpCode.Flags = NumericFlags;
  UINTN Width = FillMinMaxStep(&OpCode.data, NumericFlags, Minimum, Maximum, Step);
  // The three values lie packed at the start of the data union, so the opcode stops after the
  // third one. With 14 bytes in front of data, 2-byte values give 14 + 3 * 2 = 20 bytes and 8-byte
  // values 38. A full sizeof would leave unused bytes in the narrower forms.
  return CreateQuestion(OpCodeHandle, &OpCode, EFI_IFR_NUMERIC_OP, OFFSET_OF (EFI_IFR_NUMERIC, data) + 3 * Width,
                        NULL, DefaultsOpCodeHandle);
}

UINT8 *EFIAPI HiiCreateStringOpCode(VOID *OpCodeHandle, EFI_QUESTION_ID QuestionId, EFI_VARSTORE_ID VarStoreId,
                                    UINT16 VarOffset, EFI_STRING_ID Prompt, EFI_STRING_ID Help,
                                    UINT8 QuestionFlags, UINT8 StringFlags, UINT8 MinSize, UINT8 MaxSize,
                                    VOID *DefaultsOpCodeHandle) {
  ASSERT ((QuestionFlags & ~HII_LIB_QUESTION_FLAGS) == 0);
  ASSERT ((StringFlags & ~EFI_IFR_STRING_MULTI_LINE) == 0);
  EFI_IFR_STRING OpCode;
  ZeroMem(&OpCode, sizeof (OpCode));
  FillQuestionHeader(&OpCode.Question, QuestionId, VarStoreId, VarOffset, Prompt, Help, QuestionFlags);
  OpCode.MinSize = MinSize;
  OpCode.MaxSize = MaxSize;
  // Flag bits other than multi-line are masked off, so they do not reach the opcode even where
  // assertions are compiled out.
  OpCode.Flags = (UINT8) (StringFlags & EFI_IFR_STRING_MULTI_LINE);
  return CreateQuestion(OpCodeHandle, &OpCode, EFI_IFR_STRING_OP, sizeof (OpCode), NULL, DefaultsOpCodeHandle);
}

UINT8 *EFIAPI HiiCreateOneOfOpCode(VOID *OpCodeHandle, EFI_QUESTION_ID QuestionId, EFI_VARSTORE_ID VarStoreId,
                                   UINT16 VarOffset, EFI_STRING_ID Prompt, EFI_STRING_ID Help, UINT8 QuestionFlags,
                                   UINT8 OneOfFlags, VOID *OptionsOpCodeHandle, VOID *DefaultsOpCodeHandle) {
  ASSERT (OptionsOpCodeHandle != NULL);
  ASSERT ((QuestionFlags & ~(HII_LIB_QUESTION_FLAGS | EFI_IFR_FLAG_OPTIONS_ONLY)) == 0);
  // The options handle is required, so a one-of that gets past this check is written with a scope
  // and an END, even when the handle holds no opcodes.
  if (OptionsOpCodeHandle == NULL) {
    return NULL;
  }
  EFI_IFR_ONE_OF OpCode;
  ZeroMem(&OpCode, sizeof (OpCode));
  FillQuestionHeader(&OpCode.Question, QuestionId, VarStoreId, VarOffset, Prompt, Help, QuestionFlags);
  OpCode.Flags = OneOfFlags;
  // Minimum, maximum and step stay zero, since the choices come from the options. Their space
  // still has to be present in the width the flags select: 14 + 3 = 17 bytes for 1-byte values.
  UINTN Width = kHiiLibNumericWidth[OneOfFlags & EFI_IFR_NUMERIC_SIZE];
  return CreateQuestion(OpCodeHandle, &OpCode, EFI_IFR_ONE_OF_OP, OFFSET_OF (EFI_IFR_ONE_OF, data) + 3 * Width,
                        OptionsOpCodeHandle, DefaultsOpCodeHandle);
}

UINT8 *EFIAPI HiiCreateOrderedListOpCode(VOID *OpCodeHandle, EFI_QUESTION_ID QuestionId, EFI_VARSTORE_ID VarStoreId,
                                         UINT16 VarOffset, EFI_STRING_ID Prompt, EFI_STRING_ID Help,
                                         UINT8 QuestionFlags, UINT8 OrderedListFlags, UINT8 DataType,
                                         UINT8 MaxContainers, VOID *OptionsOpCodeHandle, VOID *DefaultsOpCodeHandle) {
  ASSERT (OptionsOpCodeHandle != NULL);
  ASSERT ((QuestionFlags & ~(HII_LIB_QUESTION_FLAGS | EFI_IFR_FLAG_OPTIONS_ONLY)) == 0);
  // As with a one-of, a missing options handle is refused before anything is appended, so the
  // buffer stays untouched.
  if (OptionsOpCodeHandle == NULL) {
    return NULL;
  }
  EFI_IFR_ORDERED_LIST OpCode;
  ZeroMem(&OpCode, sizeof (OpCode));
  FillQuestionHeader(&OpCode.Question, QuestionId, VarStoreId, VarOffset, Prompt, Help, QuestionFlags);
  OpCode.MaxContainers = MaxContainers;
  OpCode.Flags = OrderedListFlags;
  // The opcode has a fixed size, with no width-dependent tail to cut. The options go in ahead of
  // the defaults, both inside the list's scope.
  return CreateQuestion(OpCodeHandle, &OpCode, EFI_IFR_ORDERED_LIST_OP, sizeof (OpCode), OptionsOpCodeHandle,
                        DefaultsOpCodeHandle);
}
