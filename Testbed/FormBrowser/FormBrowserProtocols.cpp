// The browser's protocols on the machine: EFI_FORM_BROWSER2_PROTOCOL (SendForm.cpp) and
// FORM_BROWSER_EXTENSION2_PROTOCOL (hot keys for every form, the reset-required query), and the
// password check the engine calls for password statements.
#include <Protocol/HiiString.h>
#include <Testbed/Machine.h>

#include "FormBrowserInternal.h"

namespace testbed {

namespace browser {

namespace {

// Keeps the registered hot keys and the reset flag in one function-local state that outlives
// single forms, and publishes the two protocol tables whose functions reach it. RegisterHotKey
// adds, changes or removes entries, and LinkHotKeys threads the stored records into the list head
// of a form. PasswordCheck goes the other way: it passes what was typed to the driver of the
// displayed form set as a string id and returns the driver's verdict. InstallFormBrowser clears
// the state before installing the tables, so no key or reset request carries over to a new
// machine.
struct HotKey {
  BROWSER_HOT_KEY Record = {};
  EFI_INPUT_KEY Key = {};
};

struct ExtensionState {
  // Held by pointer because Record.KeyData points at the Key beside it and Record.Link sits in a
  // form's list: both addresses must survive growth of the vector.
  std::vector<std::unique_ptr<HotKey>> HotKeys;
  bool ResetRequired = false;
};

ExtensionState &State() {
  static ExtensionState s;
  return s;
}

// Keys are matched by scan code alone, so a second registration of the same scan code replaces
// action, default id and help text in place. Action 0 removes the key. A stored HelpString belongs
// to this table from then on and goes back to the pool when it is replaced or its key is removed.
EFI_STATUS EFIAPI RegisterHotKey(EFI_INPUT_KEY *KeyData, UINT32 Action, UINT16 DefaultId, EFI_STRING HelpString) {
  if (KeyData == nullptr || (Action & ~BROWSER_HOT_KEY_ACTIONS) != 0) return EFI_INVALID_PARAMETER;
  auto &keys = State().HotKeys;
  EFI_BOOT_SERVICES *bs = BootServices();
  for (auto it = keys.begin(); it != keys.end(); ++it) {
    if ((*it)->Key.ScanCode != KeyData->ScanCode) continue;
    if ((*it)->Record.HelpString != nullptr && bs != nullptr) bs->FreePool((*it)->Record.HelpString);
    if (Action == 0) {
      keys.erase(it);
      if (HelpString != nullptr && bs != nullptr) bs->FreePool(HelpString);
      return EFI_SUCCESS;
    }
    (*it)->Record.Action = Action;
    (*it)->Record.DefaultId = DefaultId;
    (*it)->Record.HelpString = HelpString;
    return EFI_SUCCESS;
  }
  if (Action == 0) return EFI_NOT_FOUND;
  auto key = std::make_unique<HotKey>();
  key->Key = *KeyData;
  key->Record.Signature = BROWSER_HOT_KEY_SIGNATURE;
  key->Record.KeyData = &key->Key;
  key->Record.Action = Action;
  key->Record.DefaultId = DefaultId;
  key->Record.HelpString = HelpString;
  keys.push_back(std::move(key));
  return EFI_SUCCESS;
}

BOOLEAN EFIAPI IsResetRequired() { return State().ResetRequired; }

EFI_FORM_BROWSER2_PROTOCOL gBrowser = {SendForm, BrowserCallback};
FORM_BROWSER_EXTENSION2_PROTOCOL gExtension = {FORM_BROWSER_EXTENSION2_REVISION, RegisterHotKey, IsResetRequired};

}  // namespace

// Each record has a single Link, so it can be in one list at a time. The links are overwritten
// without unlinking, which leaves the previous head with stale pointers: do not walk it after this
// call.
void LinkHotKeys(LIST_ENTRY *Head) {
  Head->ForwardLink = Head->BackLink = Head;
  for (auto &key : State().HotKeys) {
    LIST_ENTRY *link = &key->Record.Link;
    link->BackLink = Head->BackLink;
    link->ForwardLink = Head;
    Head->BackLink->ForwardLink = link;
    Head->BackLink = link;
  }
}

void SetResetRequired() { State().ResetRequired = true; }

EFI_STATUS EFIAPI PasswordCheck(FORM_PAINTER_FORM *Form, FORM_PAINTER_STATEMENT *Statement, EFI_STRING Password) {
  OpenFormSet *set = DisplayedSet();
  if (set == nullptr || Statement == nullptr || Statement->BrowserContext == nullptr) return EFI_INVALID_PARAMETER;
  // BuildRound stored the parsed statement here, so the form set must still be open and its
  // statements unmoved.
  const auto &q = *static_cast<const browser::Statement *>(Statement->BrowserContext);
  // The password exchange runs through the driver's callback; without one it is not supported.
  if (set->Access == nullptr || !(q.Flags & EFI_IFR_FLAG_CALLBACK)) return EFI_UNSUPPORTED;
  EFI_BOOT_SERVICES *bs = BootServices();
  VOID *p = nullptr;
  EFI_HII_STRING_PROTOCOL *hs = nullptr;
  if (!EFI_ERROR(bs->LocateProtocol(&gEfiHiiStringProtocolGuid, nullptr, &p))) hs = static_cast<EFI_HII_STRING_PROTOCOL *>(p);
  EFI_IFR_TYPE_VALUE value = {};
  CHAR8 lang[] = "en-US";
  // With no password the callback still runs, with string id 0.
  if (Password != nullptr) {
    if (hs == nullptr || EFI_ERROR(hs->NewString(hs, set->Handle, &value.string, lang, nullptr, Password, nullptr))) {
      return EFI_OUT_OF_RESOURCES;
    }
  }
  EFI_BROWSER_ACTION_REQUEST request = EFI_BROWSER_ACTION_REQUEST_NONE;
  EFI_STATUS status =
      set->Access->Callback(set->Access, EFI_BROWSER_ACTION_CHANGING, q.QuestionId, EFI_IFR_TYPE_STRING, &value, &request);
  if (value.string != 0 && hs != nullptr) {
    // The typed password does not stay in the database.
    CHAR16 empty[] = u"";
    hs->SetString(hs, set->Handle, value.string, lang, empty, nullptr);
  }
  return status;
}

}  // namespace browser

EFI_STATUS InstallFormBrowser(const MachineConfig &Config) {
  EFI_BOOT_SERVICES *bs = BootServices();
  if (bs == nullptr) return EFI_NOT_READY;
  // A new machine starts without hot keys (the old ones' strings went with the old pool).
  for (auto &key : browser::State().HotKeys) key->Record.HelpString = nullptr;
  browser::State() = {};
  EFI_HANDLE handle = nullptr;
  // The null handle asks for a new one, which carries both protocols.
  return bs->InstallMultipleProtocolInterfaces(&handle, &gEfiFormBrowser2ProtocolGuid, &browser::gBrowser,
                                               &gFormBrowserExtension2ProtocolGuid, &browser::gExtension, nullptr);
}

}  // namespace testbed
