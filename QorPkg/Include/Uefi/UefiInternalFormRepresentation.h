// The internal form representation (UEFI specification, "HII Configuration Processing and
// Browser Protocol"): IFR values, opcodes and the statement and question records, with the HII
// package formats of Uefi/UefiHiiPackage.h. Byte-packed: opcodes sit unaligned in their stream,
// and each record's size is the opcode length the format gives.
#pragma once

#include <Uefi/UefiBaseType.h>
#include <Uefi/UefiHiiPackage.h>

// Describes the opcode stream that defines setup forms, as packed records to overlay on its bytes.
// A reader takes the two-byte EFI_IFR_OP_HEADER first, chooses the record by OpCode, and steps on
// by Length; a set Scope bit opens a nested level that a later end opcode closes. Questions share
// one header that ties them to a variable store declared by its own opcode, while conditions,
// rules and computed defaults take their expressions from nested opcodes. Several records share an
// opcode and differ only in length, or end in a value whose width a type or flag selects, so
// Length and not sizeof says which bytes are present. The browser action codes at the end lie
// outside the packed region, as they are call arguments and not stream data.
typedef UINT16 EFI_QUESTION_ID;
typedef UINT16 EFI_IMAGE_ID;
typedef UINT16 EFI_FORM_ID;
typedef UINT16 EFI_VARSTORE_ID;
typedef UINT16 EFI_ANIMATION_ID;
typedef UINT16 EFI_DEFAULT_ID;

#pragma pack(push, 1)

// ---- IFR values ----

typedef struct {
  UINT8 Hour;
  UINT8 Minute;
  UINT8 Second;
} EFI_HII_TIME;
static_assert(sizeof(EFI_HII_TIME) == 3, "IFR time layout");

typedef struct {
  // Two bytes wide, so this record is 4 bytes where the time record is 3; default and option
  // lengths depend on the difference.
  UINT16 Year;
  UINT8 Month;
  UINT8 Day;
} EFI_HII_DATE;
static_assert(sizeof(EFI_HII_DATE) == 4, "IFR date layout");

typedef struct {
  // QuestionId comes before FormId here, while the goto opcodes store FormId first, so the two
  // cannot be copied over each other as one block.
  EFI_QUESTION_ID QuestionId;
  EFI_FORM_ID FormId;
  EFI_GUID FormSetGuid;
  EFI_STRING_ID DevicePath;
} EFI_HII_REF;
static_assert(sizeof(EFI_HII_REF) == 22, "IFR reference layout");

// Carries no tag: the Type byte next to it in the default and option opcodes tells which member is
// valid. The reference member, 2 + 2 + 16 + 2 = 22 bytes, sets the size of the union.
typedef union {
  UINT8 u8;
  UINT16 u16;
  UINT32 u32;
  UINT64 u64;
  BOOLEAN b;
  EFI_HII_TIME time;
  EFI_HII_DATE date;
  EFI_STRING_ID string;
  EFI_HII_REF ref;
  // UINT8 buffer[];
} EFI_IFR_TYPE_VALUE;
static_assert(sizeof(EFI_IFR_TYPE_VALUE) == 22, "IFR value layout");

// The four integer codes equal the log2 of the width, so the width is 1 << code: code 0x02 gives 4
// bytes. They match the EFI_IFR_NUMERIC_SIZE_* values, so a numeric's size bits can serve directly
// as a type code.
#define EFI_IFR_TYPE_NUM_SIZE_8 0x00
#define EFI_IFR_TYPE_NUM_SIZE_16 0x01
#define EFI_IFR_TYPE_NUM_SIZE_32 0x02
#define EFI_IFR_TYPE_NUM_SIZE_64 0x03
#define EFI_IFR_TYPE_BOOLEAN 0x04
#define EFI_IFR_TYPE_TIME 0x05
#define EFI_IFR_TYPE_DATE 0x06
#define EFI_IFR_TYPE_STRING 0x07
#define EFI_IFR_TYPE_OTHER 0x08
#define EFI_IFR_TYPE_UNDEFINED 0x09
#define EFI_IFR_TYPE_ACTION 0x0A
// Has no fixed width; the byte count has to come from the opcode's Length.
#define EFI_IFR_TYPE_BUFFER 0x0B
#define EFI_IFR_TYPE_REF 0x0C

// ---- IFR opcodes ----

#define EFI_IFR_FORM_OP 0x01
// These numbers are stored in form data, so renumbering one would change the meaning of existing
// streams.
#define EFI_IFR_SUBTITLE_OP 0x02
#define EFI_IFR_TEXT_OP 0x03
#define EFI_IFR_IMAGE_OP 0x04
#define EFI_IFR_ONE_OF_OP 0x05
#define EFI_IFR_CHECKBOX_OP 0x06
#define EFI_IFR_NUMERIC_OP 0x07
#define EFI_IFR_PASSWORD_OP 0x08
#define EFI_IFR_ONE_OF_OPTION_OP 0x09
#define EFI_IFR_SUPPRESS_IF_OP 0x0A
#define EFI_IFR_LOCKED_OP 0x0B
#define EFI_IFR_ACTION_OP 0x0C
#define EFI_IFR_RESET_BUTTON_OP 0x0D
#define EFI_IFR_FORM_SET_OP 0x0E
// Shared by the five goto records EFI_IFR_REF to EFI_IFR_REF5.
#define EFI_IFR_REF_OP 0x0F
#define EFI_IFR_NO_SUBMIT_IF_OP 0x10
#define EFI_IFR_INCONSISTENT_IF_OP 0x11
#define EFI_IFR_EQ_ID_VAL_OP 0x12
#define EFI_IFR_EQ_ID_ID_OP 0x13
#define EFI_IFR_EQ_ID_VAL_LIST_OP 0x14
#define EFI_IFR_AND_OP 0x15
#define EFI_IFR_OR_OP 0x16
#define EFI_IFR_NOT_OP 0x17
#define EFI_IFR_RULE_OP 0x18
#define EFI_IFR_GRAY_OUT_IF_OP 0x19
#define EFI_IFR_DATE_OP 0x1A
#define EFI_IFR_TIME_OP 0x1B
#define EFI_IFR_STRING_OP 0x1C
#define EFI_IFR_REFRESH_OP 0x1D
#define EFI_IFR_DISABLE_IF_OP 0x1E
#define EFI_IFR_ANIMATION_OP 0x1F
#define EFI_IFR_TO_LOWER_OP 0x20
#define EFI_IFR_TO_UPPER_OP 0x21
#define EFI_IFR_MAP_OP 0x22
#define EFI_IFR_ORDERED_LIST_OP 0x23
#define EFI_IFR_VARSTORE_OP 0x24
#define EFI_IFR_VARSTORE_NAME_VALUE_OP 0x25
#define EFI_IFR_VARSTORE_EFI_OP 0x26
#define EFI_IFR_VARSTORE_DEVICE_OP 0x27
#define EFI_IFR_VERSION_OP 0x28
// Closes the innermost open scope; it belongs to the opcode whose Scope bit opened that level.
#define EFI_IFR_END_OP 0x29
#define EFI_IFR_MATCH_OP 0x2A
#define EFI_IFR_GET_OP 0x2B
#define EFI_IFR_SET_OP 0x2C
#define EFI_IFR_READ_OP 0x2D
#define EFI_IFR_WRITE_OP 0x2E
#define EFI_IFR_EQUAL_OP 0x2F
#define EFI_IFR_NOT_EQUAL_OP 0x30
#define EFI_IFR_GREATER_THAN_OP 0x31
#define EFI_IFR_GREATER_EQUAL_OP 0x32
#define EFI_IFR_LESS_THAN_OP 0x33
#define EFI_IFR_LESS_EQUAL_OP 0x34
#define EFI_IFR_BITWISE_AND_OP 0x35
#define EFI_IFR_BITWISE_OR_OP 0x36
#define EFI_IFR_BITWISE_NOT_OP 0x37
#define EFI_IFR_SHIFT_LEFT_OP 0x38
#define EFI_IFR_SHIFT_RIGHT_OP 0x39
#define EFI_IFR_ADD_OP 0x3A
#define EFI_IFR_SUBTRACT_OP 0x3B
#define EFI_IFR_MULTIPLY_OP 0x3C
#define EFI_IFR_DIVIDE_OP 0x3D
#define EFI_IFR_MODULO_OP 0x3E
#define EFI_IFR_RULE_REF_OP 0x3F
// The question reference codes are not consecutive: the third form is 0x51, not 0x42.
#define EFI_IFR_QUESTION_REF1_OP 0x40
#define EFI_IFR_QUESTION_REF2_OP 0x41
#define EFI_IFR_UINT8_OP 0x42
#define EFI_IFR_UINT16_OP 0x43
#define EFI_IFR_UINT32_OP 0x44
#define EFI_IFR_UINT64_OP 0x45
#define EFI_IFR_TRUE_OP 0x46
#define EFI_IFR_FALSE_OP 0x47
#define EFI_IFR_TO_UINT_OP 0x48
#define EFI_IFR_TO_STRING_OP 0x49
#define EFI_IFR_TO_BOOLEAN_OP 0x4A
#define EFI_IFR_MID_OP 0x4B
#define EFI_IFR_FIND_OP 0x4C
#define EFI_IFR_TOKEN_OP 0x4D
#define EFI_IFR_STRING_REF1_OP 0x4E
#define EFI_IFR_STRING_REF2_OP 0x4F
#define EFI_IFR_CONDITIONAL_OP 0x50
// One code for three records of 2, 4 and 20 bytes, told apart by Length.
#define EFI_IFR_QUESTION_REF3_OP 0x51
#define EFI_IFR_ZERO_OP 0x52
#define EFI_IFR_ONE_OP 0x53
#define EFI_IFR_ONES_OP 0x54
#define EFI_IFR_UNDEFINED_OP 0x55
#define EFI_IFR_LENGTH_OP 0x56
#define EFI_IFR_DUP_OP 0x57
#define EFI_IFR_THIS_OP 0x58
#define EFI_IFR_SPAN_OP 0x59
#define EFI_IFR_VALUE_OP 0x5A
// Used both with a value in the opcode (EFI_IFR_DEFAULT) and with a nested expression
// (EFI_IFR_DEFAULT_2).
#define EFI_IFR_DEFAULT_OP 0x5B
#define EFI_IFR_DEFAULTSTORE_OP 0x5C
#define EFI_IFR_FORM_MAP_OP 0x5D
#define EFI_IFR_CATENATE_OP 0x5E
#define EFI_IFR_GUID_OP 0x5F
#define EFI_IFR_SECURITY_OP 0x60
#define EFI_IFR_MODAL_TAG_OP 0x61
#define EFI_IFR_REFRESH_ID_OP 0x62
#define EFI_IFR_WARNING_IF_OP 0x63
#define EFI_IFR_MATCH2_OP 0x64

// Opcode byte; length of the whole opcode in bits 0-6 and the scope flag in bit 7.
typedef struct {
  UINT8 OpCode;
  // Counts the header too, so the smallest valid length is 2, and seven bits cap an opcode at 127
  // bytes. A second byte of 0x8E means length 14 with a scope opened. A walk that steps by Length
  // would never move on from a 0, so the value needs checking first.
  UINT8 Length : 7;
  UINT8 Scope : 1;
} EFI_IFR_OP_HEADER;
static_assert(sizeof(EFI_IFR_OP_HEADER) == 2, "IFR opcode header layout");

typedef struct {
  // Zero in a string identifier field stands for no string.
  EFI_STRING_ID Prompt;
  EFI_STRING_ID Help;
} EFI_IFR_STATEMENT_HEADER;
static_assert(sizeof(EFI_IFR_STATEMENT_HEADER) == 4, "IFR statement header layout");

// Comes straight after the opcode header in every question record, 2 + 11 = 13 bytes in all, so
// the fields special to a question type start at offset 13.
typedef struct {
  EFI_IFR_STATEMENT_HEADER Header;
  EFI_QUESTION_ID QuestionId;
  EFI_VARSTORE_ID VarStoreId;
  // The kind of store named by VarStoreId decides the member: a name string for name/value stores,
  // a byte offset for buffer stores. Nothing in this header repeats that choice, so the store's
  // own opcode must be looked up.
  union {
    EFI_STRING_ID VarName;
    UINT16 VarOffset;
  } VarStoreInfo;
  // Holds the EFI_IFR_FLAG_* bits. Many questions have a second Flags byte of their own, in which
  // the same bit values mean other things.
  UINT8 Flags;
} EFI_IFR_QUESTION_HEADER;
static_assert(sizeof(EFI_IFR_QUESTION_HEADER) == 11, "IFR question header layout");

// Question flags.
#define EFI_IFR_FLAG_READ_ONLY 0x01
// Lets the form's owner be called with one of the EFI_BROWSER_ACTION_* codes when the question is
// worked on.
#define EFI_IFR_FLAG_CALLBACK 0x04
#define EFI_IFR_FLAG_RESET_REQUIRED 0x10
#define EFI_IFR_FLAG_REST_STYLE 0x20
#define EFI_IFR_FLAG_RECONNECT_REQUIRED 0x40
#define EFI_IFR_FLAG_OPTIONS_ONLY 0x80

// Default stores.
#define EFI_HII_DEFAULT_CLASS_STANDARD 0x0000
#define EFI_HII_DEFAULT_CLASS_MANUFACTURING 0x0001
#define EFI_HII_DEFAULT_CLASS_SAFE 0x0002
// Each range includes both its ends, and the platform, hardware and firmware ranges adjoin: 0x7fff
// is platform and 0x8000 is hardware. An identifier from 0x0003 to 0x3fff falls in none of the
// classes defined here.
#define EFI_HII_DEFAULT_CLASS_PLATFORM_BEGIN 0x4000
#define EFI_HII_DEFAULT_CLASS_PLATFORM_END 0x7fff
#define EFI_HII_DEFAULT_CLASS_HARDWARE_BEGIN 0x8000
#define EFI_HII_DEFAULT_CLASS_HARDWARE_END 0xbfff
#define EFI_HII_DEFAULT_CLASS_FIRMWARE_BEGIN 0xc000
#define EFI_HII_DEFAULT_CLASS_FIRMWARE_END 0xffff

// Stops the build when a record's size differs from its opcode length, with the type name in the
// message. It is undefined again at the end of the packed region, so new records must be added
// before that point.
#define QOR_IFR_SIZE(Type, Size) static_assert(sizeof(Type) == (Size), #Type " length")

typedef struct {
  EFI_IFR_OP_HEADER Header;
  EFI_STRING_ID DefaultName;
  // Identifier that default opcodes and reset buttons quote to pick this store.
  UINT16 DefaultId;
} EFI_IFR_DEFAULTSTORE;
QOR_IFR_SIZE(EFI_IFR_DEFAULTSTORE, 6);

// Variable stores.
#define EFI_HII_VARSTORE_BUFFER 0
// The kind is not stored as a field of the variable store records; it follows from which varstore
// opcode declares the store.
#define EFI_HII_VARSTORE_NAME_VALUE 1
#define EFI_HII_VARSTORE_EFI_VARIABLE 2
#define EFI_HII_VARSTORE_EFI_VARIABLE_BUFFER 3

typedef struct {
  EFI_IFR_OP_HEADER Header;
  EFI_GUID Guid;
  EFI_VARSTORE_ID VarStoreId;
  // Size in bytes of the stored buffer, which bounds the VarOffset of its questions.
  UINT16 Size;
  // First byte of a NUL-terminated 8-bit name, counted in sizeof. The fixed part is 22 bytes, so
  // "Setup" gives a Length of 22 + 6 = 28. The 127-byte opcode limit leaves 105 bytes for a name
  // with its terminator.
  UINT8 Name[1];
} EFI_IFR_VARSTORE;
QOR_IFR_SIZE(EFI_IFR_VARSTORE, 23);

typedef struct {
  EFI_IFR_OP_HEADER Header;
  // Comes before the GUID here but after it in EFI_IFR_VARSTORE: offset 2 against offset 18.
  // Reading one record through the other's type gives a wrong identifier.
  EFI_VARSTORE_ID VarStoreId;
  EFI_GUID Guid;
  // A set of EFI_VARIABLE_* bits for the UEFI variable behind the store.
  UINT32 Attributes;
  UINT16 Size;
  // The fixed part is 26 bytes, four more than in EFI_IFR_VARSTORE because of Attributes.
  UINT8 Name[1];
} EFI_IFR_VARSTORE_EFI;
QOR_IFR_SIZE(EFI_IFR_VARSTORE_EFI, 27);

// Has no size or name list: its questions identify their values by VarName.
typedef struct {
  EFI_IFR_OP_HEADER Header;
  EFI_VARSTORE_ID VarStoreId;
  EFI_GUID Guid;
} EFI_IFR_VARSTORE_NAME_VALUE;
QOR_IFR_SIZE(EFI_IFR_VARSTORE_NAME_VALUE, 20);

typedef struct {
  EFI_IFR_OP_HEADER Header;
  EFI_STRING_ID DevicePath;
} EFI_IFR_VARSTORE_DEVICE;
QOR_IFR_SIZE(EFI_IFR_VARSTORE_DEVICE, 4);

// Form set: Flags bits 0-1 count the class GUIDs that follow the opcode.
typedef struct {
  EFI_IFR_OP_HEADER Header;
  EFI_GUID Guid;
  EFI_STRING_ID FormSetTitle;
  EFI_STRING_ID Help;
  // Two bits allow up to three class GUIDs, so Length is 23 + 16 * n: 39 for one and 71 for three.
  UINT8 Flags;
  // EFI_GUID ClassGuid[];
} EFI_IFR_FORM_SET;
QOR_IFR_SIZE(EFI_IFR_FORM_SET, 23);

typedef struct {
  EFI_IFR_OP_HEADER Header;
} EFI_IFR_END;
QOR_IFR_SIZE(EFI_IFR_END, 2);

typedef struct {
  EFI_IFR_OP_HEADER Header;
  // Target number for goto opcodes; it has to be unique within its form set.
  UINT16 FormId;
  EFI_STRING_ID FormTitle;
} EFI_IFR_FORM;
QOR_IFR_SIZE(EFI_IFR_FORM, 6);

typedef struct {
  // The method count is not stored: it is (Length - 4) / 18, so a form map of 40 bytes has two
  // methods.
  EFI_STRING_ID MethodTitle;
  EFI_GUID MethodIdentifier;
} EFI_IFR_FORM_MAP_METHOD;
static_assert(sizeof(EFI_IFR_FORM_MAP_METHOD) == 18, "form map method layout");

typedef struct {
  EFI_IFR_OP_HEADER Header;
  EFI_FORM_ID FormId;
  // EFI_IFR_FORM_MAP_METHOD Methods[];
} EFI_IFR_FORM_MAP;
QOR_IFR_SIZE(EFI_IFR_FORM_MAP, 4);

typedef struct {
  EFI_IFR_OP_HEADER Header;
  EFI_IMAGE_ID Id;
} EFI_IFR_IMAGE;
QOR_IFR_SIZE(EFI_IFR_IMAGE, 4);

typedef struct {
  EFI_IFR_OP_HEADER Header;
  // Has the same shape as EFI_IFR_IMAGE but indexes animation packages; only OpCode tells the two
  // apart.
  EFI_ANIMATION_ID Id;
} EFI_IFR_ANIMATION;
QOR_IFR_SIZE(EFI_IFR_ANIMATION, 4);

typedef struct {
  // Carries no data: its presence in a form is the whole message. The same holds for the lock
  // opcode below, which acts on the statement or form that encloses it.
  EFI_IFR_OP_HEADER Header;
} EFI_IFR_MODAL_TAG;
typedef struct {
  EFI_IFR_OP_HEADER Header;
} EFI_IFR_LOCKED;

typedef struct {
  EFI_IFR_OP_HEADER Header;
  // GUID of the permission to test; the opcode is an expression that yields a boolean.
  EFI_GUID Permissions;
} EFI_IFR_SECURITY;
QOR_IFR_SIZE(EFI_IFR_SECURITY, 18);

typedef struct {
  EFI_IFR_OP_HEADER Header;
  // EFI_IFR_RULE_REF quotes this number to evaluate the expression nested under the rule.
  UINT8 RuleId;
} EFI_IFR_RULE;
QOR_IFR_SIZE(EFI_IFR_RULE, 3);

// A default value: the store, the type and the value in the width of its type.
typedef struct {
  EFI_IFR_OP_HEADER Header;
  UINT16 DefaultId;
  UINT8 Type;
  // Only as many bytes as Type needs are present: a 16-bit default is 5 + 2 = 7 bytes long, while
  // sizeof gives 27. Copying the whole struct from the stream would read into the following
  // opcodes.
  EFI_IFR_TYPE_VALUE Value;
} EFI_IFR_DEFAULT;
static_assert(OFFSET_OF(EFI_IFR_DEFAULT, Value) == 5, "default opcode layout");

// A default whose value comes from the nested expression.
typedef struct {
  EFI_IFR_OP_HEADER Header;
  UINT16 DefaultId;
  // The first five bytes match EFI_IFR_DEFAULT, so the common fields can be read before the form
  // is known. A Length of 5 means that no inline value follows.
  UINT8 Type;
} EFI_IFR_DEFAULT_2;
QOR_IFR_SIZE(EFI_IFR_DEFAULT_2, 5);

typedef struct {
  // Opens the scope holding the expression that supplies a value, as under EFI_IFR_DEFAULT_2.
  EFI_IFR_OP_HEADER Header;
} EFI_IFR_VALUE;

// Statements.
#define EFI_IFR_FLAGS_HORIZONTAL 0x01

typedef struct {
  EFI_IFR_OP_HEADER Header;
  EFI_IFR_STATEMENT_HEADER Statement;
  // Begins after 2 + 4 bytes. Subtitles and texts have only a statement header, so they have no
  // question identifier and no storage.
  UINT8 Flags;
} EFI_IFR_SUBTITLE;
QOR_IFR_SIZE(EFI_IFR_SUBTITLE, 7);

typedef struct {
  EFI_IFR_OP_HEADER Header;
  EFI_IFR_STATEMENT_HEADER Statement;
  // Second text, shown beside the prompt; it is a string identifier like Prompt and Help.
  EFI_STRING_ID TextTwo;
} EFI_IFR_TEXT;
QOR_IFR_SIZE(EFI_IFR_TEXT, 8);

typedef struct {
  EFI_IFR_OP_HEADER Header;
  EFI_IFR_STATEMENT_HEADER Statement;
  // Names the default store whose values the button loads into the questions.
  EFI_DEFAULT_ID DefaultId;
} EFI_IFR_RESET_BUTTON;
QOR_IFR_SIZE(EFI_IFR_RESET_BUTTON, 8);

// Questions.
#define EFI_IFR_CHECKBOX_DEFAULT 0x01
// The two bits are independent, so 0x03 makes the box checked in both the standard and the
// manufacturing defaults.
#define EFI_IFR_CHECKBOX_DEFAULT_MFG 0x02

typedef struct {
  EFI_IFR_OP_HEADER Header;
  EFI_IFR_QUESTION_HEADER Question;
  UINT8 Flags;
} EFI_IFR_CHECKBOX;
QOR_IFR_SIZE(EFI_IFR_CHECKBOX, 14);

// Goto forms: the length selects the form (15, 17, 33, 35 bytes; 13 for the value-only form).
typedef struct {
  EFI_IFR_OP_HEADER Header;
  EFI_IFR_QUESTION_HEADER Question;
  // Each longer form keeps the fields of the shorter one and appends its own: 13 + 2 = 15, + 2 =
  // 17, + 16 = 33, + 2 = 35. Code can read FormId through this type for lengths of 15 and up, but
  // must check Length before touching a later field.
  EFI_FORM_ID FormId;
} EFI_IFR_REF;
QOR_IFR_SIZE(EFI_IFR_REF, 15);

typedef struct {
  EFI_IFR_OP_HEADER Header;
  EFI_IFR_QUESTION_HEADER Question;
  EFI_FORM_ID FormId;
  EFI_QUESTION_ID QuestionId;
} EFI_IFR_REF2;
QOR_IFR_SIZE(EFI_IFR_REF2, 17);

typedef struct {
  EFI_IFR_OP_HEADER Header;
  EFI_IFR_QUESTION_HEADER Question;
  EFI_FORM_ID FormId;
  EFI_QUESTION_ID QuestionId;
  // Selects a form in another form set; in the shorter forms the target lies in the current one.
  EFI_GUID FormSetId;
} EFI_IFR_REF3;
QOR_IFR_SIZE(EFI_IFR_REF3, 33);

typedef struct {
  EFI_IFR_OP_HEADER Header;
  EFI_IFR_QUESTION_HEADER Question;
  EFI_FORM_ID FormId;
  EFI_QUESTION_ID QuestionId;
  EFI_GUID FormSetId;
  // String identifier of the device path text, not the path itself.
  EFI_STRING_ID DevicePath;
} EFI_IFR_REF4;
QOR_IFR_SIZE(EFI_IFR_REF4, 35);

typedef struct {
  EFI_IFR_OP_HEADER Header;
  // Without target fields, the destination is taken from the question's own value, an EFI_HII_REF.
  EFI_IFR_QUESTION_HEADER Question;
} EFI_IFR_REF5;
QOR_IFR_SIZE(EFI_IFR_REF5, 13);

typedef struct {
  EFI_IFR_OP_HEADER Header;
  EFI_IFR_QUESTION_HEADER Question;
  // Present only when Length is 15; EFI_IFR_ACTION_1 is the 13-byte form of the same opcode,
  // without a configuration string.
  EFI_STRING_ID QuestionConfig;
} EFI_IFR_ACTION;
QOR_IFR_SIZE(EFI_IFR_ACTION, 15);

typedef struct {
  EFI_IFR_OP_HEADER Header;
  EFI_IFR_QUESTION_HEADER Question;
} EFI_IFR_ACTION_1;
QOR_IFR_SIZE(EFI_IFR_ACTION_1, 13);

#define EFI_QF_DATE_YEAR_SUPPRESS 0x01
#define EFI_QF_DATE_MONTH_SUPPRESS 0x02
#define EFI_QF_DATE_DAY_SUPPRESS 0x04
// Mask of a two-bit field, not a flag. Compare (Flags & 0x30) with the QF_DATE_STORAGE_* values,
// since the normal case is 0 and cannot be found by testing a bit.
#define EFI_QF_DATE_STORAGE 0x30
#define QF_DATE_STORAGE_NORMAL 0x00
#define QF_DATE_STORAGE_TIME 0x10
#define QF_DATE_STORAGE_WAKEUP 0x20

typedef struct {
  EFI_IFR_OP_HEADER Header;
  EFI_IFR_QUESTION_HEADER Question;
  // Holds the suppress bits and the storage field; the EFI_IFR_FLAG_* bits are in Question.Flags,
  // one byte earlier.
  UINT8 Flags;
} EFI_IFR_DATE;
QOR_IFR_SIZE(EFI_IFR_DATE, 14);

#define QF_TIME_HOUR_SUPPRESS 0x01
#define QF_TIME_MINUTE_SUPPRESS 0x02
#define QF_TIME_SECOND_SUPPRESS 0x04
// Same field position and values as the date storage mask.
#define QF_TIME_STORAGE 0x30
#define QF_TIME_STORAGE_NORMAL 0x00
#define QF_TIME_STORAGE_TIME 0x10
#define QF_TIME_STORAGE_WAKEUP 0x20

typedef struct {
  EFI_IFR_OP_HEADER Header;
  EFI_IFR_QUESTION_HEADER Question;
  UINT8 Flags;
} EFI_IFR_TIME;
QOR_IFR_SIZE(EFI_IFR_TIME, 14);

// Minimum, maximum and step of a numeric or one-of question, in the width its flags select.
typedef union {
  struct {
    UINT8 MinValue;
    UINT8 MaxValue;
    UINT8 Step;
  } u8;
  struct {
    UINT16 MinValue;
    UINT16 MaxValue;
    UINT16 Step;
  } u16;
  struct {
    UINT32 MinValue;
    UINT32 MaxValue;
    UINT32 Step;
  } u32;
  struct {
    UINT64 MinValue;
    UINT64 MaxValue;
    UINT64 Step;
  } u64;
} MINMAXSTEP_DATA;
static_assert(sizeof(MINMAXSTEP_DATA) == 24, "min/max/step layout");

// The width is 1 << (Flags & 0x03). Flags 0x11 means 2-byte values shown as unsigned decimals, and
// the opcode is then 14 + 3 * 2 = 20 bytes long.
#define EFI_IFR_NUMERIC_SIZE 0x03
#define EFI_IFR_NUMERIC_SIZE_1 0x00
#define EFI_IFR_NUMERIC_SIZE_2 0x01
#define EFI_IFR_NUMERIC_SIZE_4 0x02
#define EFI_IFR_NUMERIC_SIZE_8 0x03
// Mask for the display field; signed decimal is 0, so mask and compare.
#define EFI_IFR_DISPLAY 0x30
#define EFI_IFR_DISPLAY_INT_DEC 0x00
#define EFI_IFR_DISPLAY_UINT_DEC 0x10
#define EFI_IFR_DISPLAY_UINT_HEX 0x20

// The opcode's length is 14 + 3 x the width of its data; sizeof gives the widest form.
typedef struct {
  EFI_IFR_OP_HEADER Header;
  EFI_IFR_QUESTION_HEADER Question;
  UINT8 Flags;
  // A one-byte numeric has just 3 bytes here, for a Length of 17 against a sizeof of 38.
  MINMAXSTEP_DATA data;
} EFI_IFR_NUMERIC;
static_assert(OFFSET_OF(EFI_IFR_NUMERIC, data) == 14 && sizeof(EFI_IFR_NUMERIC) == 14 + 3 * 8, "numeric layout");

typedef struct {
  EFI_IFR_OP_HEADER Header;
  EFI_IFR_QUESTION_HEADER Question;
  UINT8 Flags;
  // Same layout and length rule as EFI_IFR_NUMERIC. The choices themselves are
  // EFI_IFR_ONE_OF_OPTION opcodes nested in the question's scope.
  MINMAXSTEP_DATA data;
} EFI_IFR_ONE_OF;
static_assert(OFFSET_OF(EFI_IFR_ONE_OF, data) == 14 && sizeof(EFI_IFR_ONE_OF) == 14 + 3 * 8, "one-of layout");

#define EFI_IFR_STRING_MULTI_LINE 0x01

typedef struct {
  EFI_IFR_OP_HEADER Header;
  EFI_IFR_QUESTION_HEADER Question;
  // Limits count characters, not bytes, and one byte caps them at 255. The password record below
  // uses 16-bit limits instead, and so is 17 bytes long to this one's 16.
  UINT8 MinSize;
  UINT8 MaxSize;
  UINT8 Flags;
} EFI_IFR_STRING;
QOR_IFR_SIZE(EFI_IFR_STRING, 16);

typedef struct {
  EFI_IFR_OP_HEADER Header;
  EFI_IFR_QUESTION_HEADER Question;
  UINT16 MinSize;
  UINT16 MaxSize;
} EFI_IFR_PASSWORD;
QOR_IFR_SIZE(EFI_IFR_PASSWORD, 17);

#define EFI_IFR_UNIQUE_SET 0x01
#define EFI_IFR_NO_EMPTY_SET 0x02

typedef struct {
  EFI_IFR_OP_HEADER Header;
  EFI_IFR_QUESTION_HEADER Question;
  // Upper limit on the entries in the list; the stored value is an array of that many elements.
  UINT8 MaxContainers;
  UINT8 Flags;
} EFI_IFR_ORDERED_LIST;
QOR_IFR_SIZE(EFI_IFR_ORDERED_LIST, 15);

// Both bits may be set on one option, giving 0x30, when it is the default for standard and
// manufacturing alike.
#define EFI_IFR_OPTION_DEFAULT 0x10
#define EFI_IFR_OPTION_DEFAULT_MFG 0x20

// The opcode's length is 6 + the width of Type's value; sizeof gives the widest form.
typedef struct {
  EFI_IFR_OP_HEADER Header;
  EFI_STRING_ID Option;
  UINT8 Flags;
  UINT8 Type;
  // A boolean option is 6 + 1 = 7 bytes, a time 6 + 3 = 9 and a 32-bit one 6 + 4 = 10. As with
  // defaults, never read sizeof bytes from the stream.
  EFI_IFR_TYPE_VALUE Value;
} EFI_IFR_ONE_OF_OPTION;
static_assert(OFFSET_OF(EFI_IFR_ONE_OF_OPTION, Value) == 6, "one-of option layout");

// Conditions and refresh.
typedef struct {
  // The suppress, gray-out and disable opcodes are bare headers. Their scope holds the condition
  // expression first and then the statements it governs, so a parser has to finish the expression
  // to find where the statements begin.
  EFI_IFR_OP_HEADER Header;
} EFI_IFR_SUPPRESS_IF;
typedef struct {
  EFI_IFR_OP_HEADER Header;
} EFI_IFR_GRAY_OUT_IF;
typedef struct {
  EFI_IFR_OP_HEADER Header;
} EFI_IFR_DISABLE_IF;

typedef struct {
  EFI_IFR_OP_HEADER Header;
  // Message shown when the nested expression is true, that is, when the entered value is
  // inconsistent.
  EFI_STRING_ID Error;
} EFI_IFR_INCONSISTENT_IF;
QOR_IFR_SIZE(EFI_IFR_INCONSISTENT_IF, 4);

typedef struct {
  EFI_IFR_OP_HEADER Header;
  EFI_STRING_ID Error;
} EFI_IFR_NO_SUBMIT_IF;
QOR_IFR_SIZE(EFI_IFR_NO_SUBMIT_IF, 4);

typedef struct {
  EFI_IFR_OP_HEADER Header;
  EFI_STRING_ID Warning;
  // In seconds; zero keeps the message up until the user answers it.
  UINT8 TimeOut;
} EFI_IFR_WARNING_IF;
QOR_IFR_SIZE(EFI_IFR_WARNING_IF, 5);

typedef struct {
  EFI_IFR_OP_HEADER Header;
  // In seconds; zero turns automatic refresh off.
  UINT8 RefreshInterval;
} EFI_IFR_REFRESH;
QOR_IFR_SIZE(EFI_IFR_REFRESH, 3);

typedef struct {
  EFI_IFR_OP_HEADER Header;
  // Names an event group: signalling it refreshes the question, in place of a timer.
  EFI_GUID RefreshEventGroupId;
} EFI_IFR_REFRESH_ID;
QOR_IFR_SIZE(EFI_IFR_REFRESH_ID, 18);

// A GUID opcode: vendor data follows the GUID.
typedef struct {
  EFI_IFR_OP_HEADER Header;
  // The vendor data takes Length - 18 bytes, so at most 109 in one opcode.
  EFI_GUID Guid;
} EFI_IFR_GUID;
QOR_IFR_SIZE(EFI_IFR_GUID, 18);

// Expressions with operands.
typedef struct {
  EFI_IFR_OP_HEADER Header;
  EFI_QUESTION_ID QuestionId;
  // Compares against 16 bits only; wider constants need the separate literal and comparison
  // opcodes.
  UINT16 Value;
} EFI_IFR_EQ_ID_VAL;
QOR_IFR_SIZE(EFI_IFR_EQ_ID_VAL, 6);

typedef struct {
  EFI_IFR_OP_HEADER Header;
  EFI_QUESTION_ID QuestionId1;
  EFI_QUESTION_ID QuestionId2;
} EFI_IFR_EQ_ID_ID;
QOR_IFR_SIZE(EFI_IFR_EQ_ID_ID, 6);

typedef struct {
  EFI_IFR_OP_HEADER Header;
  EFI_QUESTION_ID QuestionId;
  // Number of entries, not bytes. The opcode's Length is 6 + 2 * n, so three values make 12 bytes,
  // and the 127-byte limit leaves room for 60.
  UINT16 ListLength;
  UINT16 ValueList[1];
} EFI_IFR_EQ_ID_VAL_LIST;
QOR_IFR_SIZE(EFI_IFR_EQ_ID_VAL_LIST, 8);

typedef struct {
  EFI_IFR_OP_HEADER Header;
  UINT8 Value;
} EFI_IFR_UINT8;
QOR_IFR_SIZE(EFI_IFR_UINT8, 3);

typedef struct {
  EFI_IFR_OP_HEADER Header;
  UINT16 Value;
} EFI_IFR_UINT16;
QOR_IFR_SIZE(EFI_IFR_UINT16, 4);

typedef struct {
  EFI_IFR_OP_HEADER Header;
  UINT32 Value;
} EFI_IFR_UINT32;
QOR_IFR_SIZE(EFI_IFR_UINT32, 6);

typedef struct {
  EFI_IFR_OP_HEADER Header;
  // At offset 2 of an opcode that may itself start at an odd address; read it through the packed
  // type or copy it out, not through a plain UINT64 pointer.
  UINT64 Value;
} EFI_IFR_UINT64;
QOR_IFR_SIZE(EFI_IFR_UINT64, 10);

typedef struct {
  EFI_IFR_OP_HEADER Header;
  EFI_QUESTION_ID QuestionId;
} EFI_IFR_QUESTION_REF1;
QOR_IFR_SIZE(EFI_IFR_QUESTION_REF1, 4);

typedef struct {
  // Takes the question identifier from the expression stack, where the first form has it in the
  // opcode.
  EFI_IFR_OP_HEADER Header;
} EFI_IFR_QUESTION_REF2;

typedef struct {
  // Shortest of the three forms of opcode 0x51. The next two add a device path string and then a
  // form set GUID, for lengths of 4 and 20; Length has to be checked before those fields are read.
  EFI_IFR_OP_HEADER Header;
} EFI_IFR_QUESTION_REF3;

typedef struct {
  EFI_IFR_OP_HEADER Header;
  EFI_STRING_ID DevicePath;
} EFI_IFR_QUESTION_REF3_2;
QOR_IFR_SIZE(EFI_IFR_QUESTION_REF3_2, 4);

typedef struct {
  EFI_IFR_OP_HEADER Header;
  EFI_STRING_ID DevicePath;
  EFI_GUID Guid;
} EFI_IFR_QUESTION_REF3_3;
QOR_IFR_SIZE(EFI_IFR_QUESTION_REF3_3, 20);

typedef struct {
  EFI_IFR_OP_HEADER Header;
  UINT8 RuleId;
} EFI_IFR_RULE_REF;
QOR_IFR_SIZE(EFI_IFR_RULE_REF, 3);

typedef struct {
  EFI_IFR_OP_HEADER Header;
  EFI_STRING_ID StringId;
} EFI_IFR_STRING_REF1;
QOR_IFR_SIZE(EFI_IFR_STRING_REF1, 4);

#define EFI_IFR_STRING_UNSIGNED_DEC 0
#define EFI_IFR_STRING_SIGNED_DEC 1
#define EFI_IFR_STRING_LOWERCASE_HEX 2
#define EFI_IFR_STRING_UPPERCASE_HEX 3
// Reuses the values 0 and 1 of the number formats above. The type of the operand decides the
// reading: number formats for integers, character formats for buffers.
#define EFI_IFR_STRING_ASCII 0
#define EFI_IFR_STRING_UNICODE 1

typedef struct {
  EFI_IFR_OP_HEADER Header;
  UINT8 Format;
} EFI_IFR_TO_STRING;
QOR_IFR_SIZE(EFI_IFR_TO_STRING, 3);

#define EFI_IFR_FF_CASE_SENSITIVE 0x00
#define EFI_IFR_FF_CASE_INSENSITIVE 0x01

typedef struct {
  EFI_IFR_OP_HEADER Header;
  // Selects the comparison with or without case; the strings and the start index are operands from
  // the expression stack.
  UINT8 Format;
} EFI_IFR_FIND;
QOR_IFR_SIZE(EFI_IFR_FIND, 3);

#define EFI_IFR_FLAGS_FIRST_MATCHING 0x00
#define EFI_IFR_FLAGS_FIRST_NON_MATCHING 0x01

typedef struct {
  EFI_IFR_OP_HEADER Header;
  // Chooses whether the scan stops at the first character inside the given set or the first one
  // outside it.
  UINT8 Flags;
} EFI_IFR_SPAN;
QOR_IFR_SIZE(EFI_IFR_SPAN, 3);

typedef struct {
  EFI_IFR_OP_HEADER Header;
  EFI_VARSTORE_ID VarStoreId;
  // Same choice as in the question header, by the kind of store that VarStoreId names.
  union {
    EFI_STRING_ID VarName;
    UINT16 VarOffset;
  } VarStoreInfo;
  // One of the EFI_IFR_TYPE_* codes; needed because the store access has no question to supply the
  // type and width.
  UINT8 VarStoreType;
} EFI_IFR_GET;
QOR_IFR_SIZE(EFI_IFR_GET, 7);

typedef struct {
  EFI_IFR_OP_HEADER Header;
  EFI_VARSTORE_ID VarStoreId;
  union {
    EFI_STRING_ID VarName;
    UINT16 VarOffset;
  } VarStoreInfo;
  // Laid out as in EFI_IFR_GET; the value to store comes from the expression stack.
  UINT8 VarStoreType;
} EFI_IFR_SET;
QOR_IFR_SIZE(EFI_IFR_SET, 7);

typedef struct {
  EFI_IFR_OP_HEADER Header;
  // GUID of the regular expression syntax in which the pattern is written; plain EFI_IFR_MATCH has
  // no such field.
  EFI_GUID SyntaxType;
} EFI_IFR_MATCH2;
QOR_IFR_SIZE(EFI_IFR_MATCH2, 18);

// Operators without operands in the opcode itself.
typedef struct {
  // One 2-byte struct under many names, which are therefore the same C type: the compiler will not
  // catch a mix-up, and only OpCode identifies the operator. Operands come from the expression
  // stack.
  EFI_IFR_OP_HEADER Header;
} EFI_IFR_TRUE, EFI_IFR_FALSE, EFI_IFR_ONE, EFI_IFR_ONES, EFI_IFR_ZERO, EFI_IFR_UNDEFINED, EFI_IFR_VERSION,
    EFI_IFR_LENGTH, EFI_IFR_NOT, EFI_IFR_BITWISE_NOT, EFI_IFR_TO_BOOLEAN, EFI_IFR_TO_UINT, EFI_IFR_TO_UPPER,
    EFI_IFR_TO_LOWER, EFI_IFR_THIS, EFI_IFR_DUP, EFI_IFR_STRING_REF2, EFI_IFR_AND, EFI_IFR_OR, EFI_IFR_EQUAL,
    EFI_IFR_NOT_EQUAL, EFI_IFR_GREATER_THAN, EFI_IFR_GREATER_EQUAL, EFI_IFR_LESS_THAN, EFI_IFR_LESS_EQUAL,
    EFI_IFR_BITWISE_AND, EFI_IFR_BITWISE_OR, EFI_IFR_SHIFT_LEFT, EFI_IFR_SHIFT_RIGHT, EFI_IFR_ADD,
    EFI_IFR_SUBTRACT, EFI_IFR_MULTIPLY, EFI_IFR_DIVIDE, EFI_IFR_MODULO, EFI_IFR_MATCH, EFI_IFR_CATENATE,
    EFI_IFR_CONDITIONAL, EFI_IFR_MID, EFI_IFR_TOKEN, EFI_IFR_MAP;

#undef QOR_IFR_SIZE

#pragma pack(pop)

// Browser actions passed to the configuration-access Callback, and the requests it answers with.
typedef UINTN EFI_BROWSER_ACTION;

#define EFI_BROWSER_ACTION_CHANGING 0
#define EFI_BROWSER_ACTION_CHANGED 1
#define EFI_BROWSER_ACTION_RETRIEVE 2
#define EFI_BROWSER_ACTION_FORM_OPEN 3
#define EFI_BROWSER_ACTION_FORM_CLOSE 4
#define EFI_BROWSER_ACTION_SUBMITTED 5
// The first three default actions are 0x1000 plus the default class, so class 0x0002 (safe) gives
// 0x1002. The platform, hardware and firmware actions do not follow that sum.
#define EFI_BROWSER_ACTION_DEFAULT_STANDARD 0x1000
#define EFI_BROWSER_ACTION_DEFAULT_MANUFACTURING 0x1001
#define EFI_BROWSER_ACTION_DEFAULT_SAFE 0x1002
#define EFI_BROWSER_ACTION_DEFAULT_PLATFORM 0x2000
#define EFI_BROWSER_ACTION_DEFAULT_HARDWARE 0x3000
#define EFI_BROWSER_ACTION_DEFAULT_FIRMWARE 0x4000
