// HII configuration access protocol (UEFI specification, "EFI HII Configuration Access
// Protocol"): what a setup driver installs for the browser to read, store and call back.
#pragma once

#include <Uefi/UefiBaseType.h>
#include <Uefi/UefiInternalFormRepresentation.h>
#include <Protocol/FormBrowser2.h>

// Gives a setup driver three entry points that work on its own settings. ExtractConfig turns the
// settings named in a request string into a result string, RouteConfig takes such a string back
// and stores it, and Callback lets the driver react while a form is in use. The first two exchange
// text, whereas Callback handles one question's value at a time.
#define EFI_HII_CONFIG_ACCESS_PROTOCOL_GUID \
  { 0x330d4706, 0xf2a0, 0x4e4f, { 0xa3, 0x69, 0xb6, 0x6f, 0xa8, 0xd5, 0x43, 0x85 } }

typedef struct _EFI_HII_CONFIG_ACCESS_PROTOCOL EFI_HII_CONFIG_ACCESS_PROTOCOL;

// Results is allocated by the driver and freed by the caller. Progress points into Request, so it
// must not be freed separately.
typedef EFI_STATUS(EFIAPI *EFI_HII_ACCESS_EXTRACT_CONFIG)(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This,
                                                          CONST EFI_STRING Request, EFI_STRING *Progress,
                                                          EFI_STRING *Results);
typedef EFI_STATUS(EFIAPI *EFI_HII_ACCESS_ROUTE_CONFIG)(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This,
                                                        CONST EFI_STRING Configuration, EFI_STRING *Progress);
// Type tells which member of the Value union is valid, so check it before reading or writing
// Value.
typedef EFI_STATUS(EFIAPI *EFI_HII_ACCESS_FORM_CALLBACK)(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This,
                                                         EFI_BROWSER_ACTION Action, EFI_QUESTION_ID QuestionId,
                                                         UINT8 Type, EFI_IFR_TYPE_VALUE *Value,
                                                         EFI_BROWSER_ACTION_REQUEST *ActionRequest);

struct _EFI_HII_CONFIG_ACCESS_PROTOCOL {
  EFI_HII_ACCESS_EXTRACT_CONFIG ExtractConfig;
  EFI_HII_ACCESS_ROUTE_CONFIG RouteConfig;
  EFI_HII_ACCESS_FORM_CALLBACK Callback;
};
static_assert(sizeof(EFI_HII_CONFIG_ACCESS_PROTOCOL) == 24, "HII configuration access layout");

inline EFI_GUID gEfiHiiConfigAccessProtocolGuid = EFI_HII_CONFIG_ACCESS_PROTOCOL_GUID;
