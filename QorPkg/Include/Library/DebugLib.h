// Debug output and assertions.
//
// Current release: assertions print "ASSERT <file>(<line>): <expression>\n" on the debug port (the
// print engine writes every "\n" as "\r\n") and stop as the image's property mask says; debug
// prints appear when their level is enabled.
// Older release: call sites contain no assertion or print code at all; DEBUG_CODE blocks stay.
//
// Expression texts are recorded as the preprocessor expands them (NULL, TRUE and FALSE show
// their definitions), through a second macro level. In C++ NULL is nullptr; its spelling is
// turned back into "((void *) 0)" at compile time, so the recorded text matches the firmware's.
#pragma once

#include <Base.h>
#include <Pi/PiStatusCode.h>

#define DEBUG_INIT 0x00000001u
#define DEBUG_WARN 0x00000002u
#define DEBUG_LOAD 0x00000004u
#define DEBUG_FS 0x00000008u
#define DEBUG_POOL 0x00000010u
#define DEBUG_PAGE 0x00000020u
#define DEBUG_INFO 0x00000040u
#define DEBUG_DISPATCH 0x00000080u
#define DEBUG_VARIABLE 0x00000100u
#define DEBUG_BM 0x00000400u
#define DEBUG_BLKIO 0x00001000u
#define DEBUG_NET 0x00004000u
#define DEBUG_UNDI 0x00010000u
#define DEBUG_LOADFILE 0x00020000u
#define DEBUG_EVENT 0x00080000u
#define DEBUG_GCD 0x00100000u
#define DEBUG_CACHE 0x00200000u
#define DEBUG_VERBOSE 0x00400000u
#define DEBUG_ERROR 0x80000000u

#define DEBUG_PROPERTY_DEBUG_ASSERT_ENABLED 0x01
#define DEBUG_PROPERTY_DEBUG_PRINT_ENABLED 0x02
#define DEBUG_PROPERTY_DEBUG_CODE_ENABLED 0x04
#define DEBUG_PROPERTY_CLEAR_MEMORY_ENABLED 0x08
#define DEBUG_PROPERTY_ASSERT_BREAKPOINT_ENABLED 0x10
#define DEBUG_PROPERTY_ASSERT_DEADLOOP_ENABLED 0x20

VOID EFIAPI DebugMessage(UINTN ErrorLevel, CONST CHAR8 *Format, ...);
VOID EFIAPI ReportAssertFailure(CONST CHAR8 *FileName, UINTN LineNumber, CONST CHAR8 *Description);
BOOLEAN EFIAPI IsAssertEnabled(VOID);
BOOLEAN EFIAPI IsDebugPrintEnabled(VOID);
BOOLEAN EFIAPI IsDebugCodeEnabled(VOID);
BOOLEAN EFIAPI IsDebugLevelEnabled(UINTN ErrorLevel);
UINT32 EFIAPI GetDebugErrorLevel(VOID);

// Records carried inside status codes. An assertion: type 0x90000002 (masked with 0xFF0000FF)
// and value low bits 7; a debug message: data of type gEfiStatusCodeDataTypeDebugGuid, printed
// by the caller with PrintToAsciiBufferFromList.
BOOLEAN EFIAPI StatusCodeGetAssertInfo(EFI_STATUS_CODE_TYPE CodeType, EFI_STATUS_CODE_VALUE Value,
                                       CONST EFI_STATUS_CODE_DATA *Data, CHAR8 **Filename, CHAR8 **Description,
                                       UINT32 *LineNumber);
BOOLEAN EFIAPI StatusCodeGetDebugInfo(CONST EFI_STATUS_CODE_DATA *Data, UINT32 *ErrorLevel, BASE_LIST *Marker,
                                      CHAR8 **Format);

namespace QorDebug {
// The recorded text of an asserted expression: its preprocessed spelling with every null
// pointer ("nullptr", or "__null" where a host header defined NULL) written as "((void *) 0)".
// Built at compile time; nothing runs at start-up.
template <UINTN N>
struct AssertText {
  CHAR8 Text[N * 2 + 1] = {};
  static constexpr UINTN MatchAt(const CHAR8 (&Source)[N], UINTN At, const CHAR8 *Word) {
    UINTN Length = 0;
    while (Word[Length] != 0) {
      if (At + Length >= N - 1 || Source[At + Length] != Word[Length]) {
        return 0;
      }
      Length++;
    }
    return Length;
  }
  constexpr explicit AssertText(const CHAR8 (&Source)[N]) {
    constexpr const CHAR8 NullText[] = "((void *) 0)";
    UINTN Out = 0;
    for (UINTN In = 0; In < N - 1;) {
      UINTN Match = MatchAt(Source, In, "nullptr");
      if (Match == 0) {
        Match = MatchAt(Source, In, "__null");
      }
      if (Match != 0) {
        for (UINTN Index = 0; Index < sizeof(NullText) - 1; Index++) {
          Text[Out++] = NullText[Index];
        }
        In += Match;
      } else {
        Text[Out++] = Source[In++];
      }
    }
  }
};
}  // namespace QorDebug

#define _ASSERT_TEXT(Spelling) \
  ([]() -> CONST CHAR8 * { static constexpr QorDebug::AssertText<sizeof(Spelling)> Recorded(Spelling); return Recorded.Text; }())
#define _ASSERT(Expression) ReportAssertFailure(__FILE__, __LINE__, _ASSERT_TEXT(#Expression))
#define _DEBUG_PRINT(PrintLevel, ...)          \
  do {                                         \
    if (IsDebugLevelEnabled(PrintLevel)) {     \
      DebugMessage(PrintLevel, ##__VA_ARGS__); \
    }                                          \
  } while (FALSE)
#define _DEBUG(Expression) _DEBUG_PRINT Expression

#if QOR_RELEASE_OLDER
// Built without assertions and debug prints: the expressions are never evaluated.
#define ASSERT(Expression) \
  do {                     \
    if (FALSE) {           \
      (VOID)(Expression);  \
    }                      \
  } while (FALSE)
#define DEBUG(Expression) \
  do {                    \
  } while (FALSE)
#define ASSERT_EFI_ERROR(StatusParameter) \
  do {                                    \
    if (FALSE) {                          \
      (VOID)(StatusParameter);            \
    }                                     \
  } while (FALSE)
#define ASSERT_RETURN_ERROR(StatusParameter) ASSERT_EFI_ERROR (StatusParameter)
#else
#define ASSERT(Expression)    \
  do {                        \
    if (IsAssertEnabled()) {  \
      if (!(Expression)) {    \
        _ASSERT(Expression);  \
      }                       \
    }                         \
  } while (FALSE)
#define DEBUG(Expression)        \
  do {                           \
    if (IsDebugPrintEnabled()) { \
      _DEBUG(Expression);        \
    }                            \
  } while (FALSE)
#define ASSERT_EFI_ERROR(StatusParameter)                                                   \
  do {                                                                                      \
    if (IsAssertEnabled()) {                                                                \
      if (EFI_ERROR (StatusParameter)) {                                                    \
        DEBUG ((DEBUG_ERROR, "\nASSERT_EFI_ERROR (Status = %r)\n", (UINTN)(StatusParameter))); \
        ReportAssertFailure(__FILE__, __LINE__, "!EFI_ERROR (Status)");                    \
      }                                                                                     \
    }                                                                                       \
  } while (FALSE)
#define ASSERT_RETURN_ERROR(StatusParameter)                                                   \
  do {                                                                                         \
    if (IsAssertEnabled()) {                                                                   \
      if (RETURN_ERROR (StatusParameter)) {                                                    \
        DEBUG ((DEBUG_ERROR, "\nASSERT_RETURN_ERROR (Status = %r)\n", (UINTN)(StatusParameter))); \
        ReportAssertFailure(__FILE__, __LINE__, "!RETURN_ERROR (Status)");                    \
      }                                                                                        \
    }                                                                                          \
  } while (FALSE)
#endif

#ifndef EFI_ERROR
#define EFI_ERROR(A) RETURN_ERROR (A)
#endif

#define DEBUG_CODE_BEGIN()        \
  do {                            \
    if (IsDebugCodeEnabled()) {   \
      UINT8 __DebugCodeLocal
#define DEBUG_CODE_END() \
  __DebugCodeLocal = 0;  \
  __DebugCodeLocal++;    \
  }                      \
  }                      \
  while (FALSE)
#define DEBUG_CODE(Expression) \
  DEBUG_CODE_BEGIN ();         \
  Expression                   \
  DEBUG_CODE_END ()

// Going from an embedded member back to its record, checking the record's signature in the
// current release ("CR has Bad Signature" on a mismatch).
#if QOR_RELEASE_OLDER
#define CR(Record, TYPE, Field, TestSignature) BASE_CR (Record, TYPE, Field)
#else
#define CR(Record, TYPE, Field, TestSignature)                                              \
  ((IsAssertEnabled() && (BASE_CR (Record, TYPE, Field)->Signature != (TestSignature)))     \
       ? (ReportAssertFailure(__FILE__, __LINE__, "CR has Bad Signature"), BASE_CR (Record, TYPE, Field)) \
       : BASE_CR (Record, TYPE, Field))
#endif
