// Form-browser self-test image: registers the package list its resource section carries (the
// form set built by formpkg joined with its strings), serves
// its buffer store through a configuration access on a handle of its own, installs a small
// display engine of its own, and runs the form set through the platform's SendForm: the engine
// sees the stored value, answers with a new one and then submits and exits; the value must come
// back through configuration routing and the callbacks must come in order. Prints each failed
// check and a summary line; EFI_SUCCESS when every check holds, EFI_CRC_ERROR otherwise.
#include <Uefi.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiHiiServicesLib.h>
#include <Protocol/DevicePath.h>
#include <Protocol/FormBrowser2.h>
#include <Protocol/FormPainter.h>
#include <Protocol/HiiConfigAccess.h>
#include <Protocol/HiiDatabase.h>
#include <Protocol/HiiPackageList.h>

#include "FormBrowserSelfTestForms.h"
#include "FormBrowserSelfTestStrings.h"

// Drives one 16-bit value through a full round trip: the browser reads it through the extract
// function, shows it with the engine below, and sends the changed value back through the route
// function. The extract, route, callback and display functions share static state with the main
// function, which judges the stored value, the action log and the screens seen once SendForm
// returns. The driver handle must exist before the package list is registered on it, and the
// engine must be installed before SendForm runs.
#define SELF_TEST_NAME u"FormBrowserSelfTest"
#include <Testbed/SelfTestCheck.h>

#pragma pack(push, 1)
// Configuration strings address this record by byte offset and width, so its layout is shared with
// the form set's store. A change here needs the same change there, or the assert below stops the
// build.
typedef struct {
  UINT16 Value;
  // Starts at 0 and must still be 0 at the end, which shows that routing Value did not spill into
  // its neighbour.
  UINT16 Spare;
} SELF_TEST_CONFIG;
#pragma pack(pop)
static_assert(sizeof(SELF_TEST_CONFIG) == SELF_TEST_SIZE && OFFSET_OF(SELF_TEST_CONFIG, Value) == SELF_TEST_VALUE_OFFSET,
              "the record matches the form set's store");

STATIC SELF_TEST_CONFIG mConfig = {17, 0};

// The callbacks seen, as action codes in order.
STATIC UINTN mCalls[16];
STATIC UINTN mCallCount = 0;

STATIC EFI_STATUS EFIAPI SelfTestExtract(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This, CONST EFI_STRING Request,
                                         EFI_STRING *Progress, EFI_STRING *Results) {
  *Progress = Request;
  // Progress already points at the start of the request here, which is how the protocol reports
  // that nothing was processed.
  if (Request == NULL || !HiiConfigHdrMatches(Request, &SELF_TEST_GUID, u"SelfTestConfig")) {
    return EFI_NOT_FOUND;
  }
  *Results = HiiBlockToConfig(Request, (CONST UINT8 *) &mConfig, sizeof (mConfig));
  return *Results != NULL ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
}

STATIC EFI_STATUS EFIAPI SelfTestRoute(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This, CONST EFI_STRING Configuration,
                                       EFI_STRING *Progress) {
  *Progress = Configuration;
  if (!HiiConfigHdrMatches(Configuration, &SELF_TEST_GUID, u"SelfTestConfig")) {
    return EFI_NOT_FOUND;
  }
  // ConfigToBlock takes the buffer size here and overwrites it with an offset, so it gets a local
  // copy.
  UINTN Size = sizeof (mConfig);
  return gHiiConfigRouting->ConfigToBlock(gHiiConfigRouting, Configuration, (UINT8 *) &mConfig, &Size, Progress);
}

STATIC EFI_STATUS EFIAPI SelfTestCallback(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This, EFI_BROWSER_ACTION Action,
                                          EFI_QUESTION_ID QuestionId, UINT8 Type, EFI_IFR_TYPE_VALUE *Value,
                                          EFI_BROWSER_ACTION_REQUEST *ActionRequest) {
  // Other questions are left out so they cannot disturb the expected order. Once the log is full,
  // further calls are dropped; the count then stays at 16, which still fails the comparison with
  // the five expected.
  if (QuestionId == SELF_TEST_QUESTION && mCallCount < ARRAY_SIZE (mCalls)) {
    mCalls[mCallCount++] = Action;
  }
  return EFI_SUCCESS;
}

STATIC EFI_HII_CONFIG_ACCESS_PROTOCOL mAccess = {SelfTestExtract, SelfTestRoute, SelfTestCallback};

// Configuration routing finds a driver by the device path in the configuration header, so the
// handle needs one of its own. Node lengths are stored low byte first: 20 and 0 for the vendor
// node, 4 and 0 for the end node.
STATIC struct {
  VENDOR_DEVICE_PATH Vendor;
  EFI_DEVICE_PATH_PROTOCOL End;
} mPath = {{{HARDWARE_DEVICE_PATH, HW_VENDOR_DP, {sizeof (VENDOR_DEVICE_PATH), 0}},
            {0x6d4fa083, 0x2b5c, 0x4e79, {0x90, 0x3a, 0x9c, 0x8e, 0x7f, 0x6d, 0x5a, 0x41}}},
           {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {4, 0}}};

// ---- the image's own display engine: screen 1 sets 42, screen 2 submits and exits ----
STATIC UINTN mScreens = 0;
STATIC UINT16 mShownValues[2];

STATIC FORM_PAINTER_STATEMENT *FirstStatement(FORM_PAINTER_FORM *Form) {
  LIST_ENTRY *First = Form->StatementListHead.ForwardLink;
  // An empty list's head links to itself, so there is no statement to convert.
  if (First == &Form->StatementListHead) {
    return NULL;
  }
  // The link is embedded in the statement, so stepping back by its offset gives the statement's
  // start.
  return (FORM_PAINTER_STATEMENT *) ((UINT8 *) First - OFFSET_OF (FORM_PAINTER_STATEMENT, DisplayLink));
}

STATIC EFI_STATUS EFIAPI SelfTestFormDisplay(FORM_PAINTER_FORM *Form, USER_INPUT *Input) {
  FORM_PAINTER_STATEMENT *Statement = FirstStatement(Form);
  // Also keeps the index into mShownValues below 2. An unexpected form or a third screen ends the
  // display loop, and the 99 makes the later check for two screens fail.
  if (mScreens >= 2 || Statement == NULL || Form->FormTitle != STR_SELF_TEST_TITLE) {
    Input->Action = BROWSER_ACTION_EXIT;
    mScreens = 99;
    return EFI_SUCCESS;
  }
  mShownValues[mScreens] = Statement->CurrentValue.Value.u16;
  // The first call sees 0, leaves 1 and enters 42; the second sees 1, leaves 2 and submits.
  if (mScreens++ == 0) {
    Input->SelectedStatement = Statement;
    Input->InputValue.Type = EFI_IFR_TYPE_NUM_SIZE_16;
    Input->InputValue.Value.u16 = 42;
  } else {
    Input->Action = BROWSER_ACTION_SUBMIT | BROWSER_ACTION_EXIT;
  }
  return EFI_SUCCESS;
}

STATIC VOID EFIAPI SelfTestExitDisplay(VOID) {}

// Nobody is there to answer a confirmation, so no action is chosen.
STATIC UINTN EFIAPI SelfTestConfirm(VOID) { return BROWSER_ACTION_NONE; }

STATIC FORM_PAINTER_PROTOCOL mEngine = {SelfTestFormDisplay, SelfTestExitDisplay, SelfTestConfirm};

EFI_STATUS EFIAPI FormBrowserSelfTestMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  SelfTestPrint(u"FormBrowserSelfTest: form browser self-test\r\n");
  EFI_FORM_BROWSER2_PROTOCOL *Browser = NULL;
  Check((BOOLEAN) !EFI_ERROR (gBS->LocateProtocol(&gEfiFormBrowser2ProtocolGuid, NULL, (VOID **) &Browser)),
        u"the form browser is there");
  EFI_HANDLE Driver = NULL;
  Check((BOOLEAN) !EFI_ERROR (gBS->InstallMultipleProtocolInterfaces(&Driver, &gEfiDevicePathProtocolGuid, &mPath,
                                                                     &gEfiHiiConfigAccessProtocolGuid, &mAccess,
                                                                     NULL)),
        u"driver handle installed");
  EFI_HANDLE EngineHandle = NULL;
  Check((BOOLEAN) !EFI_ERROR (gBS->InstallProtocolInterface(&EngineHandle, &gFormPainterProtocolGuid,
                                                            EFI_NATIVE_INTERFACE, &mEngine)),
        u"display engine installed");
  // The loader put the resource's package list on the image handle.
  EFI_HII_PACKAGE_LIST_HEADER *List = NULL;
  // Stays NULL when the list is missing or its registration fails; the steps below test it for
  // that reason.
  EFI_HII_HANDLE Hii = NULL;
  Check((BOOLEAN) !EFI_ERROR (gBS->HandleProtocol(ImageHandle, &gEfiHiiPackageListProtocolGuid, (VOID **) &List)),
        u"the image carries its package list");
  Check((BOOLEAN) (List != NULL && CompareGuid(&List->PackageListGuid, &SELF_TEST_FORMSET)), u"the list's GUID");
  if (List != NULL) {
    // Registering on Driver ties the forms to the handle that carries mAccess.
    Check((BOOLEAN) !EFI_ERROR (gHiiDatabase->NewPackageList(gHiiDatabase, List, Driver, &Hii)),
          u"package list registered");
  }
  CHAR16 *Title = Hii != NULL ? HiiGetString(Hii, STR_SELF_TEST_TITLE, "en-US") : NULL;
  Check((BOOLEAN) (Title != NULL && StrCompare(Title, u"Form browser self-test") == 0), u"its strings are there");
  if (Title != NULL) {
    FreePoolBuffer(Title);
  }
  // Failed checks do not stop the run, so this ends it before SendForm would be called without a
  // browser or a package list.
  if (Browser == NULL || Hii == NULL) {
    SelfTestPrint(u"FormBrowserSelfTest: %u checks, %u failed\r\n", mChecks, mFailed);
    return EFI_CRC_ERROR;
  }

  // Starts as a value other than the expected NONE, so the check below passes only if SendForm
  // wrote it.
  EFI_BROWSER_ACTION_REQUEST Request = EFI_BROWSER_ACTION_REQUEST_RESET;
  EFI_GUID FormSet = SELF_TEST_FORMSET;
  EFI_STATUS Status = Browser->SendForm(Browser, &Hii, 1, &FormSet, 0, NULL, &Request);
  Check((BOOLEAN) (Status == EFI_SUCCESS), u"SendForm succeeds");
  Check((BOOLEAN) (Request == EFI_BROWSER_ACTION_REQUEST_NONE), u"no action requested");
  Check((BOOLEAN) (mScreens == 2), u"two screens shown");
  Check((BOOLEAN) (mShownValues[0] == 17), u"the stored value is shown");
  Check((BOOLEAN) (mShownValues[1] == 42), u"the new value is shown");
  Check((BOOLEAN) (mConfig.Value == 42 && mConfig.Spare == 0), u"the value came back through routing");
  STATIC CONST UINTN Expected[] = {EFI_BROWSER_ACTION_FORM_OPEN, EFI_BROWSER_ACTION_RETRIEVE,
                                   EFI_BROWSER_ACTION_CHANGING, EFI_BROWSER_ACTION_CHANGED,
                                   EFI_BROWSER_ACTION_FORM_CLOSE};
  // The count is compared first, so missing or extra calls fail too; both arrays hold UINTN, which
  // lets the bytes be compared directly.
  Check((BOOLEAN) (mCallCount == ARRAY_SIZE (Expected) && CompareMem(mCalls, Expected, sizeof (Expected)) == 0),
        u"callbacks in order");

  EFI_GUID Missing = SELF_TEST_GUID;  // a store's GUID is no form set's
  Check((BOOLEAN) (Browser->SendForm(Browser, &Hii, 1, &Missing, 0, NULL, &Request) == EFI_NOT_FOUND),
        u"an unknown form set is not found");

  HiiRemovePackageList(Hii);
  // A full run makes 15 checks, and the test that launches this image looks for that exact number
  // in this line, so adding or removing a check means updating it there.
  SelfTestPrint(u"FormBrowserSelfTest: %u checks, %u failed\r\n", mChecks, mFailed);
  return mFailed == 0 ? EFI_SUCCESS : EFI_CRC_ERROR;
}
