// Builders of the statement, option, default, GUID and goto opcodes: each fills its template
// and appends it through HiiCreateOpCode(Extended).
#include <Uefi.h>
#include <Guid/QorModuleHii.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/HiiLib.h>

#include "HiiLibInternal.h"

// Turns plain arguments into packed IFR opcodes on the stack and appends each to the caller's
// opcode buffer, returning its address there or NULL. Templates with fields of their own are
// zeroed first, so fields without an argument go out as zero; END is a bare header that the writer
// fills completely. Opcodes with a variable tail are cut to the bytes in use by passing a shorter
// size. The label builder sits on top of the GUID builder and fills in its fields after the
// append.
UINT8 *EFIAPI HiiCreateEndOpCode(VOID *OpCodeHandle) {
  EFI_IFR_END OpCode;
  return HiiCreateOpCode(OpCodeHandle, &OpCode, EFI_IFR_END_OP, sizeof (OpCode));
}

// An unknown type would index past the width table: refused (the assertion is gone in builds
// without assertions).
UINT8 *EFIAPI HiiCreateOneOfOptionOpCode(VOID *OpCodeHandle, UINT16 StringId, UINT8 Flags, UINT8 Type, UINT64 Value) {
  ASSERT (Type < EFI_IFR_TYPE_OTHER);
  if (Type >= EFI_IFR_TYPE_OTHER) {
    return NULL;
  }
  EFI_IFR_ONE_OF_OPTION OpCode;
  ZeroMem(&OpCode, sizeof (OpCode));
  OpCode.Option = StringId;
  OpCode.Flags = (UINT8) (Flags & (EFI_IFR_OPTION_DEFAULT | EFI_IFR_OPTION_DEFAULT_MFG));
  OpCode.Type = Type;
  // The low bytes of Value come first in memory, so copying the type's width keeps the low part
  // and drops the rest. For a 2-byte type, 0x12345 is stored as 45 23.
  CopyMem(&OpCode.Value, &Value, kHiiLibValueWidth[Type]);
  // The opcode ends right after the value instead of spanning the whole value union. With 6 bytes
  // in front of Value, an 8-bit option takes 7 bytes and a 64-bit one 14.
  return HiiCreateOpCode(OpCodeHandle, &OpCode, EFI_IFR_ONE_OF_OPTION_OP,
                         OFFSET_OF (EFI_IFR_ONE_OF_OPTION, Value) + kHiiLibValueWidth[Type]);
}

UINT8 *EFIAPI HiiCreateDefaultOpCode(VOID *OpCodeHandle, UINT16 DefaultId, UINT8 Type, UINT64 Value) {
  ASSERT (Type < EFI_IFR_TYPE_OTHER);
  if (Type >= EFI_IFR_TYPE_OTHER) {
    return NULL;
  }
  EFI_IFR_DEFAULT OpCode;
  ZeroMem(&OpCode, sizeof (OpCode));
  OpCode.DefaultId = DefaultId;
  OpCode.Type = Type;
  CopyMem(&OpCode.Value, &Value, kHiiLibValueWidth[Type]);
  // The same cut as for options, with 5 bytes in front of Value: a 4-byte default takes 9 bytes.
  return HiiCreateOpCode(OpCodeHandle, &OpCode, EFI_IFR_DEFAULT_OP,
                         OFFSET_OF (EFI_IFR_DEFAULT, Value) + kHiiLibValueWidth[Type]);
}

UINT8 *EFIAPI HiiCreateGuidOpCode(VOID *OpCodeHandle, CONST EFI_GUID *Guid, CONST VOID *GuidOpCode, UINTN OpCodeSize) {
  ASSERT (Guid != NULL);
  ASSERT (OpCodeSize >= sizeof (EFI_IFR_GUID));
  // Without this check a smaller size would wrap ExtensionSize to a huge number.
  if (OpCodeSize < sizeof (EFI_IFR_GUID)) {
    return NULL;
  }
  EFI_IFR_GUID OpCode;
  ZeroMem(&OpCode, sizeof (OpCode));
  CopyGuid(&OpCode.Guid, Guid);
  UINTN ExtensionSize = OpCodeSize - sizeof (EFI_IFR_GUID);
  // Only the header and GUID come from the template; the extension is reserved here and filled
  // below, so no stale pool bytes remain in it.
  UINT8 *Buffer = HiiCreateOpCodeExtended(OpCodeHandle, &OpCode, EFI_IFR_GUID_OP, sizeof (OpCode), ExtensionSize, 0);
  if (Buffer == NULL) {
    return NULL;
  }
  if (GuidOpCode != NULL) {
    // The first 18 bytes of GuidOpCode, its own header and GUID, are skipped: the Guid argument
    // and the computed length take their place. GuidOpCode must hold OpCodeSize bytes.
    CopyMem(Buffer + sizeof (EFI_IFR_GUID), (CONST UINT8 *) GuidOpCode + sizeof (EFI_IFR_GUID), ExtensionSize);
  } else {
    ZeroMem(Buffer + sizeof (EFI_IFR_GUID), ExtensionSize);
  }
  return Buffer;
}

EFI_IFR_GUID_LABEL *EFIAPI HiiCreateLabelOpCode(VOID *OpCodeHandle, UINT16 Number) {
  // Passing NULL gives a zeroed extension, here the 3 bytes of ExtendOpCode and Number, which are
  // then set directly in the opcode buffer. The returned pointer goes stale once a later append
  // moves that buffer.
  auto *Label = (EFI_IFR_GUID_LABEL *)HiiCreateGuidOpCode(OpCodeHandle, &gIfrExtensionGuid, NULL, sizeof(EFI_IFR_GUID_LABEL));
  ASSERT(Label != NULL);
  if (Label != NULL) {
    Label->ExtendOpCode = EFI_IFR_EXTEND_OP_LABEL;
    Label->Number = Number;
  }
  return Label;
}

UINT8 *EFIAPI HiiCreateActionOpCode(VOID *OpCodeHandle, EFI_QUESTION_ID QuestionId, EFI_STRING_ID Prompt,
                                    EFI_STRING_ID Help, UINT8 QuestionFlags, EFI_STRING_ID QuestionConfig) {
  ASSERT ((QuestionFlags & ~HII_LIB_QUESTION_FLAGS) == 0);
  EFI_IFR_ACTION OpCode;
  // No variable store or offset is passed in, so both stay zero in the question header.
  ZeroMem(&OpCode, sizeof (OpCode));
  OpCode.Question.QuestionId = QuestionId;
  OpCode.Question.Header.Prompt = Prompt;
  OpCode.Question.Header.Help = Help;
  OpCode.Question.Flags = QuestionFlags;
  OpCode.QuestionConfig = QuestionConfig;
  return HiiCreateOpCode(OpCodeHandle, &OpCode, EFI_IFR_ACTION_OP, sizeof (OpCode));
}

UINT8 *EFIAPI HiiCreateSubTitleOpCode(VOID *OpCodeHandle, EFI_STRING_ID Prompt, EFI_STRING_ID Help, UINT8 Flags,
                                      UINT8 Scope) {
  ASSERT (Scope < 2);
  ASSERT ((Flags & ~EFI_IFR_FLAGS_HORIZONTAL) == 0);
  EFI_IFR_SUBTITLE OpCode;
  ZeroMem(&OpCode, sizeof (OpCode));
  OpCode.Statement.Prompt = Prompt;
  OpCode.Statement.Help = Help;
  OpCode.Flags = Flags;
  // With Scope 1 the subtitle opens a scope that this builder does not close: the caller appends
  // the nested statements and then calls HiiCreateEndOpCode.
  return HiiCreateOpCodeExtended(OpCodeHandle, &OpCode, EFI_IFR_SUBTITLE_OP, sizeof (OpCode), 0, (UINT8) (Scope & 1));
}

UINT8 *EFIAPI HiiCreateGotoOpCode(VOID *OpCodeHandle, EFI_FORM_ID FormId, EFI_STRING_ID Prompt, EFI_STRING_ID Help,
                                  UINT8 QuestionFlags, EFI_QUESTION_ID QuestionId) {
  ASSERT ((QuestionFlags & ~HII_LIB_QUESTION_FLAGS) == 0);
  EFI_IFR_REF OpCode;
  ZeroMem(&OpCode, sizeof (OpCode));
  OpCode.Question.Header.Prompt = Prompt;
  OpCode.Question.Header.Help = Help;
  OpCode.Question.QuestionId = QuestionId;
  OpCode.Question.Flags = QuestionFlags;
  // This is the shortest goto, naming just a form; HiiCreateGotoExOpCode covers targets that need
  // a question, form set or device path.
  OpCode.FormId = FormId;
  return HiiCreateOpCode(OpCodeHandle, &OpCode, EFI_IFR_REF_OP, sizeof (OpCode));
}

UINT8 *EFIAPI HiiCreateGotoExOpCode(VOID *OpCodeHandle, EFI_FORM_ID RefFormId, EFI_STRING_ID Prompt,
                                    EFI_STRING_ID Help, UINT8 QuestionFlags, EFI_QUESTION_ID QuestionId,
                                    EFI_QUESTION_ID RefQuestionId, CONST EFI_GUID *RefFormSetId,
                                    EFI_STRING_ID RefDevicePath) {
  ASSERT ((QuestionFlags & ~HII_LIB_QUESTION_FLAGS) == 0);
  // The widest form is filled; the length keeps only what the arguments need.
  EFI_IFR_REF4 OpCode;
  ZeroMem(&OpCode, sizeof (OpCode));
  OpCode.Question.Header.Prompt = Prompt;
  OpCode.Question.Header.Help = Help;
  OpCode.Question.QuestionId = QuestionId;
  OpCode.Question.Flags = QuestionFlags;
  OpCode.FormId = RefFormId;
  OpCode.QuestionId = RefQuestionId;
  if (RefFormSetId != NULL) {
    CopyGuid(&OpCode.FormSetId, RefFormSetId);
  }
  OpCode.DevicePath = RefDevicePath;
  // The four forms share one layout, each adding a field at the end: 15 bytes, then 17 with a
  // question, 33 with a form set and 35 with a device path. The tests run from the widest down
  // because a later field needs all earlier ones present. A device path without a form set
  // therefore gives 35 bytes with a zero GUID in between.
  UINTN OpCodeSize = sizeof (EFI_IFR_REF);
  if (RefDevicePath != 0) {
    OpCodeSize = sizeof (EFI_IFR_REF4);
  } else if (RefFormSetId != NULL) {
    OpCodeSize = sizeof (EFI_IFR_REF3);
  } else if (RefQuestionId != 0) {
    OpCodeSize = sizeof (EFI_IFR_REF2);
  }
  return HiiCreateOpCode(OpCodeHandle, &OpCode, EFI_IFR_REF_OP, OpCodeSize);
}

UINT8 *EFIAPI HiiCreateTextOpCode(VOID *OpCodeHandle, EFI_STRING_ID Prompt, EFI_STRING_ID Help,
                                  EFI_STRING_ID TextTwo) {
  EFI_IFR_TEXT OpCode;
  ZeroMem(&OpCode, sizeof (OpCode));
  OpCode.Statement.Prompt = Prompt;
  OpCode.Statement.Help = Help;
  OpCode.TextTwo = TextTwo;
  return HiiCreateOpCode(OpCodeHandle, &OpCode, EFI_IFR_TEXT_OP, sizeof (OpCode));
}
