// SendForm: the browser's loop over the display engine. Each call is a session with its own form
// stack (callbacks may call SendForm again; BrowserCallback serves the innermost session). A form
// that opens gets FORM_OPEN and then RETRIEVE for each callback question (hidden ones too); each
// screen is one FormDisplay; the engine's answer is a value, a selected statement or an action.
// After every callback a package list that changed is read again, values kept.
#include <algorithm>
#include <cstring>

#include <Protocol/DevicePath.h>
#include <Protocol/DevicePathToText.h>
#include <Protocol/HiiDatabase.h>
#include <Protocol/HiiString.h>
#include <Testbed/Machine.h>

#include "FormBrowserInternal.h"
#include "FormStorage.h"

namespace testbed::browser {

namespace {

// Innermost session last. The pointers refer to locals of running SendForm calls, so each call
// must remove its own before it returns.
std::vector<Session *> gSessions;

template <typename T>
T *Locate(EFI_GUID &Guid) {
  EFI_BOOT_SERVICES *bs = BootServices();
  VOID *p = nullptr;
  if (bs == nullptr || EFI_ERROR(bs->LocateProtocol(&Guid, nullptr, &p))) return nullptr;
  return static_cast<T *>(p);
}

// Asks for the size with an empty buffer first. Any answer other than "buffer too small", such as
// an error for an unknown handle, counts as failure.
bool Export(EFI_HII_HANDLE Handle, Bytes &Out) {
  auto *db = Locate<EFI_HII_DATABASE_PROTOCOL>(gEfiHiiDatabaseProtocolGuid);
  if (db == nullptr) return false;
  UINTN size = 0;
  if (db->ExportPackageLists(db, Handle, &size, nullptr) != EFI_BUFFER_TOO_SMALL) return false;
  Out.assign(size, 0);
  return !EFI_ERROR(db->ExportPackageLists(db, Handle, &size, reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER *>(Out.data())));
}

// Opens the form set Guid (the first when NULL) of a package list; nullptr when it has none or
// it is malformed (Status says which).
std::unique_ptr<OpenFormSet> Open(EFI_HII_HANDLE Handle, const EFI_GUID *Guid, EFI_STATUS &Status) {
  auto set = std::make_unique<OpenFormSet>();
  set->Handle = Handle;
  if (!Export(Handle, set->Exported)) {
    Status = EFI_NOT_FOUND;
    return nullptr;
  }
  Status = ParseFormSet(set->Exported.data(), set->Exported.size(), Guid, set->Set);
  if (EFI_ERROR(Status)) return nullptr;
  auto *db = Locate<EFI_HII_DATABASE_PROTOCOL>(gEfiHiiDatabaseProtocolGuid);
  // The driver handle is optional: without it the set still opens, but has no callbacks and an
  // empty PATH in its config header. The database pointer needs no test, because Export has just
  // succeeded through the same protocol.
  if (EFI_ERROR(db->GetPackageListHandle(db, Handle, &set->DriverHandle))) set->DriverHandle = nullptr;
  VOID *access = nullptr;
  if (set->DriverHandle != nullptr &&
      !EFI_ERROR(BootServices()->HandleProtocol(set->DriverHandle, &gEfiHiiConfigAccessProtocolGuid, &access))) {
    set->Access = static_cast<EFI_HII_CONFIG_ACCESS_PROTOCOL *>(access);
  }
  // Must come last, since building the config requests needs the parsed stores and the driver
  // handle.
  LoadStorage(*set);
  return set;
}

// Reads the package list again when it changed; the values stay in the edit buffers.
void Reread(OpenFormSet &Set) {
  Bytes now;
  // An unchanged list returns here, leaving the parsed forms and pointers into them valid.
  if (!Export(Set.Handle, now) || now == Set.Exported) return;
  ParsedFormSet parsed;
  EFI_GUID guid = Set.Set.Guid;
  // A list that no longer parses leaves the old set in use. Exported keeps its old bytes as well,
  // so the next call tries again.
  if (EFI_ERROR(ParseFormSet(now.data(), now.size(), &guid, parsed))) return;
  Set.Exported = std::move(now);
  // Stores keep their buffers by id; new stores are read.
  std::vector<Bytes> edit, saved;
  bool newStore = false;
  for (const VarStore &v : parsed.VarStores) {
    bool found = false;
    for (size_t i = 0; i < Set.Set.VarStores.size(); i++) {
      // A store whose size changed counts as new, because its old buffer would not fit the new
      // layout.
      if (Set.Set.VarStores[i].Id == v.Id && Set.Set.VarStores[i].Size == v.Size) {
        edit.push_back(Set.Edit[i]);
        saved.push_back(Set.Saved[i]);
        found = true;
      }
    }
    if (!found) newStore = true, edit.emplace_back(v.Size, 0), saved.emplace_back(v.Size, 0);
  }
  // From here on, pointers to the old forms and statements are dangling.
  Set.Set = std::move(parsed);
  if (newStore) {
    LoadStorage(Set);
  } else {
    Set.Edit = std::move(edit);
    Set.Saved = std::move(saved);
  }
}

// FormId 0 stands for the first form. Null when the id is unknown or the set has no forms.
const Form *FindForm(const OpenFormSet &Set, UINT16 FormId) {
  for (const Form &f : Set.Set.Forms) {
    if (FormId == 0 || f.Id == FormId) return &f;
  }
  return nullptr;
}

// Reads little-endian 16-bit characters up to a null or the end of the buffer; an odd last byte is
// ignored.
std::u16string TextOf(const Bytes &Buffer) {
  std::u16string s;
  for (size_t i = 0; i + 1 < Buffer.size(); i += 2) {
    char16_t c = static_cast<char16_t>(Buffer[i] | Buffer[i + 1] << 8);
    if (c == 0) break;
    s += c;
  }
  return s;
}

// A string of the set's package list that carries Text (a string value) to a callback.
EFI_STRING_ID StringFor(OpenFormSet &Set, UINT16 QuestionId, const std::u16string &Text) {
  auto *hs = Locate<EFI_HII_STRING_PROTOCOL>(gEfiHiiStringProtocolGuid);
  if (hs == nullptr) return 0;
  std::u16string copy = Text;
  auto it = Set.ValueStrings.find(QuestionId);
  // One string per question is created and then overwritten, so repeated callbacks do not add a
  // new string each time. An id of 0 is returned when none could be made.
  if (it != Set.ValueStrings.end()) {
    CHAR8 lang[] = "en-US";
    hs->SetString(hs, Set.Handle, it->second, lang, copy.data(), nullptr);
    return it->second;
  }
  EFI_STRING_ID id = 0;
  CHAR8 lang[] = "en-US";
  if (EFI_ERROR(hs->NewString(hs, Set.Handle, &id, lang, nullptr, copy.data(), nullptr))) return 0;
  Set.ValueStrings[QuestionId] = id;
  return id;
}

// Returns an empty text for id 0 or on failure. The first call has no room and only fetches the
// size in bytes; the terminator that comes with the text is stripped at the end.
std::u16string StringText(EFI_HII_HANDLE Handle, EFI_STRING_ID Id) {
  auto *hs = Locate<EFI_HII_STRING_PROTOCOL>(gEfiHiiStringProtocolGuid);
  if (hs == nullptr || Id == 0) return {};
  CHAR8 lang[] = "en-US";
  UINTN size = 0;
  CHAR16 probe = 0;
  if (hs->GetString(hs, lang, Handle, Id, &probe, &size, nullptr) != EFI_BUFFER_TOO_SMALL) return {};
  std::u16string s(size / sizeof(CHAR16), 0);
  if (EFI_ERROR(hs->GetString(hs, lang, Handle, Id, s.data(), &size, nullptr))) return {};
  while (!s.empty() && s.back() == 0) s.pop_back();
  return s;
}

// Drives one session. The top of the session's stack is the current form, and the methods steer
// the loop in Run by changing that stack. Callback requests and status messages are not acted on
// where they arise: they wait in Pending_ and Status_ until HandleRequest or the next Display
// picks them up.
class Browser {
 public:
  Browser(Session &S, FORM_PAINTER_PROTOCOL *Engine, const EFI_SCREEN_DESCRIPTOR *Screen, EFI_HII_HANDLE *Handles,
          UINTN HandleCount)
      : S_(S), Engine_(Engine), Handles_(Handles), HandleCount_(HandleCount) {
    // Copied, so the caller's descriptor is not needed afterwards; without one, no dimensions are
    // handed to the engine.
    if (Screen != nullptr) Screen_ = *Screen, HasScreen_ = true;
  }

  // Each pass looks at the top of the stack afresh, runs the open callbacks if that form has not
  // had them, and shows one screen. It ends when the stack is empty or the engine reports an
  // error.
  EFI_STATUS Run() {
    while (!S_.Stack.empty()) {
      Session::Place place = S_.Stack.back();
      OpenFormSet &set = *place.Set;
      // CloseForm resets the flag, so a form that is returned to is opened again and gets its
      // callbacks again.
      if (!Opened_) {
        const Form *f = FindForm(set, place.FormId);
        if (f == nullptr) {
          EFI_STATUS status = ShowStatus(set, BROWSER_FORM_NOT_FOUND);
          if (EFI_ERROR(status)) return status;
          // Opened_ is still false at this point, so the form underneath is opened on the next
          // pass.
          S_.Stack.pop_back();
          continue;
        }
        // Replaces an id of 0 with the real one, so later lookups stay on this form even if a
        // rebuild puts another one first.
        S_.Stack.back().FormId = f->Id;
        Opened_ = true;
        OpenForm(set, f->Id);
        // A request made by the open callbacks may already have closed this form; the loop then
        // starts over with the new top.
        if (HandleRequest()) continue;
      }
      // Looked up again because the open callbacks may have rebuilt the set and left the earlier
      // pointer dangling.
      const Form *f = FindForm(set, S_.Stack.back().FormId);
      // The form vanished in a rebuild, so no questions are left to send FORM_CLOSE to and it is
      // simply dropped.
      if (f == nullptr) {
        S_.Stack.pop_back();
        Opened_ = false;
        continue;
      }
      EFI_STATUS status = Display(set, *f);
      if (EFI_ERROR(status)) return status;
    }
    return EFI_SUCCESS;
  }

 private:
  // ---- callbacks ----
  EFI_STATUS Callback(OpenFormSet &Set, EFI_BROWSER_ACTION Action, const Statement &Q, Value *V) {
    if (Set.Access == nullptr || !(Q.Flags & EFI_IFR_FLAG_CALLBACK)) return EFI_UNSUPPORTED;
    UINT16 id = Q.QuestionId;
    Value local;
    if (V == nullptr) {
      Set.Read(Q, local);
      V = &local;
    }
    EFI_IFR_TYPE_VALUE value = V->V;
    UINT8 type = Q.ValueType;
    // A string travels as a string id, so its text is first put into the package list.
    if (type == EFI_IFR_TYPE_STRING) value.string = StringFor(Set, id, TextOf(V->Buffer));
    const Bytes &ops = Set.Set.Ops;
    if (Q.OpCode == EFI_IFR_REF_OP) {
      // Fields that the opcode is too short to hold then reach the callback as zero.
      std::memset(&value, 0, sizeof(value));
    }
    // A rebuilt form set may have moved the opcode: the target is read only where it still is.
    if (Q.OpCode == EFI_IFR_REF_OP && Q.OpOffset + 15 <= ops.size() && ops[Q.OpOffset] == EFI_IFR_REF_OP &&
        Q.OpOffset + (ops[Q.OpOffset + 1] & 0x7F) <= ops.size()) {
      // The opcode grows with its target: 15 bytes hold the form id, 17 add the question, 33 the
      // form set GUID and 35 the device path string.
      const UINT8 *op = ops.data() + Q.OpOffset;
      size_t length = op[1] & 0x7F;
      std::memcpy(&value.ref.FormId, op + 13, 2);
      if (length >= 17) std::memcpy(&value.ref.QuestionId, op + 15, 2);
      if (length >= 33) std::memcpy(&value.ref.FormSetGuid, op + 17, 16);
      if (length >= 35) std::memcpy(&value.ref.DevicePath, op + 33, 2);
    }
    EFI_BROWSER_ACTION_REQUEST request = EFI_BROWSER_ACTION_REQUEST_NONE;
    EFI_STATUS status = Set.Access->Callback(Set.Access, Action, id, type, &value, &request);
    // For other actions, and after an error, changes the callback made to the value are ignored.
    if (!EFI_ERROR(status) && (Action == EFI_BROWSER_ACTION_RETRIEVE || Action == EFI_BROWSER_ACTION_CHANGED ||
                               Action == EFI_BROWSER_ACTION_CHANGING)) {
      if (type == EFI_IFR_TYPE_STRING) {
        std::u16string text = StringText(Set.Handle, value.string);
        if (Action == EFI_BROWSER_ACTION_RETRIEVE) {
          // Padded with zeros and cut to the question's width, so the buffer always fits its
          // storage.
          V->Buffer.assign(Q.Width, 0);
          std::memcpy(V->Buffer.data(), text.data(), std::min<size_t>(text.size() * 2, Q.Width));
        }
      } else if (type != EFI_IFR_TYPE_REF && type != EFI_IFR_TYPE_ACTION && type != EFI_IFR_TYPE_BUFFER) {
        V->V = value;
      }
      if (V == &local && Action == EFI_BROWSER_ACTION_RETRIEVE) Set.Write(Q, local);
    }
    // Only noted here, even when the callback failed, because acting on it now could pop the form
    // that the caller is still working on. A later request replaces an earlier one.
    if (request != EFI_BROWSER_ACTION_REQUEST_NONE) S_.Request = request, Pending_ = true;
    Reread(Set);
    return status;
  }

  // The callback questions of a form, copied: callbacks may rebuild the form.
  std::vector<Statement> CallbackQuestions(OpenFormSet &Set, UINT16 FormId) {
    std::vector<Statement> out;
    const Form *f = FindForm(Set, FormId);
    if (f == nullptr) return out;
    for (const Statement &s : f->Statements) {
      if (s.IsQuestion && (s.Flags & EFI_IFR_FLAG_CALLBACK)) out.push_back(s);
    }
    return out;
  }

  void OpenForm(OpenFormSet &Set, UINT16 FormId) {
    for (const Statement &q : CallbackQuestions(Set, FormId)) Callback(Set, EFI_BROWSER_ACTION_FORM_OPEN, q, nullptr);
    // The questions are collected a second time, since the FORM_OPEN callbacks may have changed
    // which ones exist.
    for (const Statement &q : CallbackQuestions(Set, FormId)) Callback(Set, EFI_BROWSER_ACTION_RETRIEVE, q, nullptr);
  }

  // Does nothing for a form that is not open, so calling it twice does not send FORM_CLOSE twice.
  void CloseForm() {
    if (S_.Stack.empty() || !Opened_) return;
    Session::Place p = S_.Stack.back();
    for (const Statement &q : CallbackQuestions(*p.Set, p.FormId)) {
      Callback(*p.Set, EFI_BROWSER_ACTION_FORM_CLOSE, q, nullptr);
    }
    Opened_ = false;
  }

  // ---- leaving, submitting ----
  void LeaveForm() {
    CloseForm();
    S_.Stack.pop_back();
  }

  // Closing the top form is enough: Goto closed the forms below before it pushed the next one.
  void ExitAll() {
    CloseForm();
    S_.Stack.clear();
  }

  bool AnyChanged() const {
    for (const auto &set : S_.Sets) {
      // Both tests are needed. Changed covers values kept outside the buffers, such as a pending
      // date; the buffers also cover what a RETRIEVE callback wrote without recording an id.
      if (!set->Changed.empty() || set->Edit != set->Saved) return true;
    }
    return false;
  }

  // Checks the no-submit conditions, then writes every changed set. False when refused or a
  // write failed; Status is the browser status to show.
  bool Submit(UINT32 NoSubmitStatus, UINT32 &Status, size_t &StatusOp, OpenFormSet *&StatusSet) {
    // Conditions of all open sets are checked before the first write, so a refusal leaves the
    // storage untouched. The first condition that holds supplies the opcode for the message.
    for (const auto &set : S_.Sets) {
      for (const Form &f : set->Set.Forms) {
        for (const Statement &s : f.Statements) {
          for (const Check &c : s.NoSubmit) {
            if (EvaluateCondition(set->Set.Ops.data() + c.Expr.Offset, c.Expr.Length, *set)) {
              Status = NoSubmitStatus;
              StatusOp = c.OpOffset;
              StatusSet = set.get();
              return false;
            }
          }
        }
      }
    }
    for (const auto &set : S_.Sets) {
      bool reset = false;
      // Sets before the failing one stay written. An opcode offset of 0 tells Display that no
      // statement goes with the message.
      if (EFI_ERROR(SubmitStorage(*set, reset))) {
        Status = BROWSER_SUBMIT_FAIL;
        StatusOp = 0;
        StatusSet = set.get();
        return false;
      }
      if (reset) {
        SetResetRequired();
        // Remembered for the rest of the session, so that SendForm reports a reset whatever is
        // requested later.
        ResetAsked_ = true;
      }
    }
    return true;
  }

  void DiscardAll() {
    for (const auto &set : S_.Sets) DiscardStorage(*set);
  }

  // A callback's action request; true when the form stack changed.
  bool HandleRequest() {
    if (!Pending_) return false;
    // Consumes the request once. S_.Request itself stays, because SendForm hands it to its caller
    // at the end.
    Pending_ = false;
    switch (S_.Request) {
      case EFI_BROWSER_ACTION_REQUEST_RESET:
        ExitAll();
        return true;
      case EFI_BROWSER_ACTION_REQUEST_SUBMIT:
      case EFI_BROWSER_ACTION_REQUEST_FORM_APPLY:
      case EFI_BROWSER_ACTION_REQUEST_QUESTION_APPLY:
        // The form stays open either way; a failed submit leaves its status for the next screen.
        if (!Submit(BROWSER_NO_SUBMIT_IF, Status_, StatusOp_, StatusSet_)) return false;
        return false;
      case EFI_BROWSER_ACTION_REQUEST_EXIT:
        // Discarding first means that the FORM_CLOSE callbacks are given the stored values.
        DiscardAll();
        ExitAll();
        return true;
      case EFI_BROWSER_ACTION_REQUEST_FORM_SUBMIT_EXIT:
        // A refused submit keeps the form open, so the user can correct the value.
        if (!Submit(BROWSER_NO_SUBMIT_IF, Status_, StatusOp_, StatusSet_)) return false;
        LeaveForm();
        return true;
      case EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD_EXIT:
        DiscardAll();
        LeaveForm();
        return true;
      case EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD:
        DiscardAll();
        return false;
      case EFI_BROWSER_ACTION_REQUEST_RECONNECT:
        Status_ = BROWSER_RECONNECT_REQUIRED;
        return false;
      default:
        return false;
    }
  }

  // ---- one screen ----
  EFI_STATUS ShowStatus(OpenFormSet &Set, UINT32 Status) {
    // Shows a message without a form behind it, through an empty one. The engine's answer is not
    // evaluated, only its status.
    Form empty;
    DisplayRound round;
    BuildRound(Set, empty, round, 0);
    round.Form.BrowserStatus = Status;
    if (HasScreen_) round.Form.ScreenDimensions = &Screen_;
    LinkHotKeys(&round.Form.HotKeyListHead);
    return Engine_->FormDisplay(&round.Form, &round.Input);
  }

  // Builds a fresh round, lets the engine run it, and turns the answer into an action or a
  // selection. Only engine errors are returned; problems with a value or a submit go to Status_
  // and show on the next screen.
  EFI_STATUS Display(OpenFormSet &Set, const Form &F) {
    DisplayRound round;
    BuildRound(Set, F, round, HighLight_);
    if (HasScreen_) round.Form.ScreenDimensions = &Screen_;
    LinkHotKeys(&round.Form.HotKeyListHead);
    // Kept because Status_ is cleared before the engine runs, while the answer must still be
    // matched to the message that was shown.
    UINT32 shown = Status_;
    if (Status_ != 0) {
      round.Form.BrowserStatus = Status_;
      if (StatusOp_ != 0 && StatusSet_ != nullptr) {
        round.StatusStatement.Signature = FORM_PAINTER_STATEMENT_SIGNATURE;
        round.StatusStatement.OpCode = reinterpret_cast<EFI_IFR_OP_HEADER *>(StatusSet_->Set.Ops.data() + StatusOp_);
        round.Form.HighLightedStatement = &round.StatusStatement;
      }
      Status_ = 0;
      StatusOp_ = 0;
      StatusSet_ = nullptr;
    }
    // Refresh-interval opcodes: a periodic timer that is the form's refresh event.
    UINT8 interval = 0;
    for (const auto &[record, source] : round.Sources) {
      // The form has one timer, so the shortest interval wins; 0 means that a statement asks for
      // no refresh.
      if (source->RefreshInterval != 0 && (interval == 0 || source->RefreshInterval < interval)) {
        interval = source->RefreshInterval;
      }
    }
    EFI_BOOT_SERVICES *bs = BootServices();
    EFI_EVENT refresh = nullptr;
    // If the event cannot be created, the form is shown without refresh.
    if (interval != 0 && !EFI_ERROR(bs->CreateEvent(EVT_TIMER, TPL_CALLBACK, nullptr, nullptr, &refresh))) {
      // Timer periods count units of 100 ns, so an interval of 2 seconds becomes 20000000.
      bs->SetTimer(refresh, TimerPeriodic, UINT64{interval} * 10000000u);
      round.Form.FormRefreshEvent = refresh;
    }
    // Set just for the duration of the engine call, which is when DisplayedSet has an answer.
    gDisplaySet = &Set;
    round.Input.SelectedStatement = round.Form.HighLightedStatement;
    EFI_STATUS status = Engine_->FormDisplay(&round.Form, &round.Input);
    gDisplaySet = nullptr;
    // Closed before the status check, so an engine error does not leave the timer running.
    if (refresh != nullptr) bs->CloseEvent(refresh);
    if (EFI_ERROR(status)) return status;

    Value input;
    input.Type = round.Input.InputValue.Type;
    std::memcpy(&input.V, &round.Input.InputValue.Value, sizeof(input.V));
    if (round.Input.InputValue.Buffer != nullptr) {
      input.Buffer.assign(round.Input.InputValue.Buffer,
                          round.Input.InputValue.Buffer + round.Input.InputValue.BufferLen);
      // The engine's buffer passes to the browser unless it is the browser's own.
      bool own = false;
      // Comparing addresses tells the two owners apart; freeing one of the round's own buffers
      // here would release it twice.
      for (const auto &b : round.Buffers) own = own || b->data() == round.Input.InputValue.Buffer;
      if (!own) bs->FreePool(round.Input.InputValue.Buffer);
    }
    const Statement *selected = nullptr;
    // Maps the engine's statement record back to the parsed one. A record the round does not list,
    // or a null pointer, counts as no selection.
    auto it = round.Sources.find(round.Input.SelectedStatement);
    if (it != round.Sources.end()) selected = it->second;
    // The next screen starts on the question just used.
    if (selected != nullptr && selected->IsQuestion) HighLight_ = selected->QuestionId;
    Statement copy;
    if (selected != nullptr) copy = *selected;  // callbacks may rebuild the form

    UINT32 action = round.Input.Action;
    if (shown != 0) {
      // The answer of a status dialog: D discards, the rest goes back to the form.
      if (action & BROWSER_ACTION_DISCARD) {
        DiscardAll();
        // This status arises when submitting on the way out, in Act. Discarding therefore also
        // completes the exit that the refusal had stopped.
        if (shown == BROWSER_SUBMIT_FAIL_NO_SUBMIT_IF) ExitAll();
      }
      return EFI_SUCCESS;
    }
    // An action takes precedence: a statement selected along with it is not processed.
    if (action != 0) return Act(action, round.Input.DefaultId);
    if (selected != nullptr) Select(Set, copy, input);
    HandleRequest();
    return EFI_SUCCESS;
  }

  // Action bits may be combined and are handled in a fixed order: discard, defaults, submit, then
  // leaving. Defaults together with submit thus writes the defaults, and a submit that fails
  // returns before an exit bit is looked at, so the form stays open.
  EFI_STATUS Act(UINT32 Action, UINT16 DefaultId) {
    OpenFormSet &set = *S_.Stack.back().Set;
    if (Action & BROWSER_ACTION_DISCARD) DiscardAll();
    if (Action & BROWSER_ACTION_DEFAULT) LoadDefaults(set, DefaultId);
    if (Action & BROWSER_ACTION_SUBMIT) {
      if (!Submit(BROWSER_NO_SUBMIT_IF, Status_, StatusOp_, StatusSet_)) return EFI_SUCCESS;
    }
    if (Action & BROWSER_ACTION_RESET) {
      // Stored as the session's request so that SendForm passes the reset on to its caller.
      S_.Request = EFI_BROWSER_ACTION_REQUEST_RESET;
      ExitAll();
      return EFI_SUCCESS;
    }
    if (Action & BROWSER_ACTION_EXIT) {
      ExitAll();
      return EFI_SUCCESS;
    }
    if (Action & BROWSER_ACTION_FORM_EXIT) {
      // Going back to an earlier form asks nothing, since the edits stay with the session's sets
      // and can still be submitted there.
      if (S_.Stack.size() > 1) {
        LeaveForm();
        return EFI_SUCCESS;
      }
      // Leaving the first form ends SendForm; unsaved changes are confirmed first.
      if (AnyChanged()) {
        UINTN answer = Engine_->ConfirmDataChange();
        if (answer == BROWSER_ACTION_SUBMIT) {
          // Uses its own status, by which Display knows that the user was leaving.
          if (!Submit(BROWSER_SUBMIT_FAIL_NO_SUBMIT_IF, Status_, StatusOp_, StatusSet_)) return EFI_SUCCESS;
        } else if (answer == BROWSER_ACTION_DISCARD) {
          DiscardAll();
        } else {
          // Any other answer keeps the user on the form with the edits intact.
          return EFI_SUCCESS;
        }
      }
      LeaveForm();
    }
    return EFI_SUCCESS;
  }

  // Stops at the first condition that holds and returns its opcode offset for the message; Op is
  // left alone otherwise.
  bool AnyCheck(OpenFormSet &Set, const std::vector<Check> &Checks, size_t &Op) {
    for (const Check &c : Checks) {
      if (EvaluateCondition(Set.Set.Ops.data() + c.Expr.Offset, c.Expr.Length, Set)) {
        Op = c.OpOffset;
        return true;
      }
    }
    return false;
  }

  // Handles a chosen statement by kind. For an ordinary question the order is: write the value,
  // check it, ask CHANGING, record the change, report CHANGED, then look for warnings. Q must be a
  // copy, because the callbacks can rebuild the set.
  void Select(OpenFormSet &Set, const Statement &Q, Value &Input) {
    // A copy of the opcode: callbacks may rebuild the form set's bytes.
    const UINT8 *at = Set.Set.Ops.data() + Q.OpOffset;
    Bytes copy(at, at + (at[1] & 0x7F));
    const UINT8 *op = copy.data();
    if (Q.OpCode == EFI_IFR_RESET_BUTTON_OP) {
      UINT16 store;
      // The default id follows the 2-byte opcode header and the 4-byte prompt and help ids.
      std::memcpy(&store, op + 6, 2);
      LoadDefaults(Set, store);
      return;
    }
    if (Q.OpCode == EFI_IFR_REF_OP) {
      // The callbacks run before the target opens, so a page they rebuild is the one shown.
      if (Refused(Callback(Set, EFI_BROWSER_ACTION_CHANGING, Q, nullptr))) return;
      Callback(Set, EFI_BROWSER_ACTION_CHANGED, Q, nullptr);
      // Works from the copied opcode, whose bytes are unaffected by what the callbacks did to the
      // set.
      Goto(Set, op);
      return;
    }
    if (Q.OpCode == EFI_IFR_ACTION_OP) {
      if (Refused(Callback(Set, EFI_BROWSER_ACTION_CHANGING, Q, nullptr))) return;
      Callback(Set, EFI_BROWSER_ACTION_CHANGED, Q, nullptr);
      return;
    }
    if (!Q.IsQuestion) return;
    Value old;
    // Kept so that a failed check or a refusing callback can put the value back.
    Set.Read(Q, old);
    Input.Type = Q.ValueType;
    // Written before the check because the conditions read their values from the set, not from
    // Input.
    Set.Write(Q, Input);
    size_t check = 0;
    if (AnyCheck(Set, Q.Inconsistent, check)) {
      Set.Write(Q, old);
      Status_ = BROWSER_INCONSISTENT_IF, StatusOp_ = check, StatusSet_ = &Set;
      return;
    }
    // A separate copy, so what the CHANGING callback does to the value is dropped; only its status
    // matters.
    Value changing = Input;
    if (Refused(Callback(Set, EFI_BROWSER_ACTION_CHANGING, Q, &changing))) {
      Set.Write(Q, old);
      return;
    }
    // Recorded only once the change is accepted, since Changed drives the reset flag and the
    // question about unsaved changes.
    Set.Changed.insert(Q.QuestionId);
    Value changed = Input;
    Callback(Set, EFI_BROWSER_ACTION_CHANGED, Q, &changed);
    // The CHANGED callback may replace the value. Only the union is compared, so a string's text
    // is not taken back here.
    if (std::memcmp(&changed.V, &Input.V, sizeof(Input.V)) != 0) Set.Write(Q, changed);
    // The rebuilt set may have lost the question or changed its warnings, hence the new lookup. A
    // warning shows a message but does not undo the change.
    const Statement *now = Set.Find(Q.QuestionId);
    if (now != nullptr && AnyCheck(Set, now->Warning, check)) {
      Status_ = BROWSER_WARNING_IF, StatusOp_ = check, StatusSet_ = &Set;
    }
  }

  // An error other than "no callback" refuses a change.
  bool Refused(EFI_STATUS Status) { return EFI_ERROR(Status) && Status != EFI_UNSUPPORTED; }

  // Reads the target fields that the opcode length allows and leaves the others zero. If no target
  // is found, the current form stays on top with a status for the next screen.
  void Goto(OpenFormSet &Set, const UINT8 *Op) {
    size_t length = Op[1] & 0x7F;
    UINT16 form, question = 0, path = 0;
    std::memcpy(&form, Op + 13, 2);
    if (length >= 17) std::memcpy(&question, Op + 15, 2);
    EFI_GUID guid = {};
    if (length >= 33) std::memcpy(&guid, Op + 17, 16);
    if (length >= 35) std::memcpy(&path, Op + 33, 2);
    OpenFormSet *target = &Set;
    // A zero GUID with no path means the current set, even if the opcode is long enough to name
    // another.
    if (length >= 33 && (path != 0 || std::memcmp(&guid, &kZeroGuid, sizeof(guid)) != 0)) {
      target = OpenOther(Set, &guid, path);
      if (target == nullptr) {
        Status_ = path != 0 ? BROWSER_PROTOCOL_NOT_FOUND : BROWSER_FORM_NOT_FOUND;
        return;
      }
    }
    // Without a form id there is nowhere to go within the same set. In another set, 0 selects its
    // first form.
    if (form == 0 && target == &Set) return;
    // Checked here for the current set, so the current form is not closed in vain. For another
    // set, Run checks when it opens the form.
    if (target == &Set && FindForm(Set, form) == nullptr) {
      Status_ = BROWSER_FORM_NOT_FOUND;
      return;
    }
    // Must precede the push, because CloseForm works on the top of the stack.
    CloseForm();
    S_.Stack.push_back({target, form});
    // Starts the new form on the target question; 0 names none.
    HighLight_ = question;
  }

  // The form set GUID of another package list: the given handles first, then every list; with
  // a device-path string, the list whose driver handle's device path has that text.
  OpenFormSet *OpenOther(OpenFormSet &From, const EFI_GUID *Guid, UINT16 PathString) {
    for (const auto &set : S_.Sets) {
      // A set that is already open is reused, so its unsaved edits stay visible and two copies do
      // not compete. With a path string the search below is made instead.
      if (PathString == 0 && std::memcmp(&set->Set.Guid, Guid, sizeof(EFI_GUID)) == 0) return set.get();
    }
    std::vector<EFI_HII_HANDLE> candidates(Handles_, Handles_ + (Handles_ ? HandleCount_ : 0));
    auto *db = Locate<EFI_HII_DATABASE_PROTOCOL>(gEfiHiiDatabaseProtocolGuid);
    UINTN size = 0;
    if (db->ListPackageLists(db, EFI_HII_PACKAGE_TYPE_ALL, nullptr, &size, nullptr) == EFI_BUFFER_TOO_SMALL) {
      std::vector<EFI_HII_HANDLE> all(size / sizeof(EFI_HII_HANDLE));
      if (!EFI_ERROR(db->ListPackageLists(db, EFI_HII_PACKAGE_TYPE_ALL, nullptr, &size, all.data()))) {
        candidates.insert(candidates.end(), all.begin(), all.end());
      }
    }
    std::u16string pathText = PathString ? StringText(From.Handle, PathString) : std::u16string();
    auto *toText = Locate<EFI_DEVICE_PATH_TO_TEXT_PROTOCOL>(gEfiDevicePathToTextProtocolGuid);
    for (EFI_HII_HANDLE h : candidates) {
      if (PathString != 0) {
        EFI_HANDLE driver = nullptr;
        VOID *dp = nullptr;
        if (toText == nullptr || EFI_ERROR(db->GetPackageListHandle(db, h, &driver)) ||
            EFI_ERROR(BootServices()->HandleProtocol(driver, &gEfiDevicePathProtocolGuid, &dp))) {
          continue;
        }
        CHAR16 *text = toText->ConvertDevicePathToText(static_cast<EFI_DEVICE_PATH_PROTOCOL *>(dp), FALSE, FALSE);
        bool same = text != nullptr && std::u16string(text) == pathText;
        if (text != nullptr) BootServices()->FreePool(text);
        // Without a matching device path the list is not even opened.
        if (!same) continue;
      }
      EFI_STATUS status;
      // A zero GUID turns into null, which makes Open take the first form set in the list.
      const EFI_GUID *want = std::memcmp(Guid, &kZeroGuid, sizeof(EFI_GUID)) == 0 ? nullptr : Guid;
      std::unique_ptr<OpenFormSet> set = Open(h, want, status);
      if (set == nullptr) continue;
      // The session owns the set through a unique_ptr, so pointers held by the stack stay valid
      // when this vector grows.
      S_.Sets.push_back(std::move(set));
      return S_.Sets.back().get();
    }
    return nullptr;
  }

  static constexpr EFI_GUID kZeroGuid = {};

  Session &S_;
  FORM_PAINTER_PROTOCOL *Engine_;
  EFI_HII_HANDLE *Handles_;
  UINTN HandleCount_;
  EFI_SCREEN_DESCRIPTOR Screen_ = {};
  bool HasScreen_ = false;
  bool Opened_ = false;   // the top form's FORM_OPEN callbacks have run
  bool Pending_ = false;  // a callback asked for an action
  bool ResetAsked_ = false;
  // Id of the question to highlight on the next screen; 0 for none.
  UINT16 HighLight_ = 0;
  // Browser status waiting for the next screen; 0 means none. Display clears it together with the
  // two fields below, so a message appears once.
  UINT32 Status_ = 0;
  // Offset of the related opcode within the opcodes of StatusSet_; 0 when the message belongs to
  // no statement.
  size_t StatusOp_ = 0;
  OpenFormSet *StatusSet_ = nullptr;

 public:
  // Static, so that DisplayedSet can reach it without a Browser object.
  static OpenFormSet *gDisplaySet;
  bool ResetAsked() const { return ResetAsked_; }
};

OpenFormSet *Browser::gDisplaySet = nullptr;

}  // namespace

// Null except while Display is inside the engine's FormDisplay.
OpenFormSet *DisplayedSet() { return Browser::gDisplaySet; }

Session *CurrentSession() { return gSessions.empty() ? nullptr : gSessions.back(); }

// Opens the first form set it can, runs a Browser over it and reports the last request. Nested
// calls from callbacks are possible because the state lives in the local session.
EFI_STATUS EFIAPI SendForm(CONST EFI_FORM_BROWSER2_PROTOCOL *This, EFI_HII_HANDLE *Handle, UINTN HandleCount,
                           EFI_GUID *FormSetGuid, EFI_FORM_ID FormId, CONST EFI_SCREEN_DESCRIPTOR *ScreenDimensions,
                           EFI_BROWSER_ACTION_REQUEST *ActionRequest) {
  if (ActionRequest != nullptr) *ActionRequest = EFI_BROWSER_ACTION_REQUEST_NONE;
  if (Handle == nullptr || HandleCount == 0) return EFI_INVALID_PARAMETER;
  Session session;
  EFI_STATUS status = EFI_NOT_FOUND;
  // Stops at the first handle that opens. The others stay available to OpenOther as the first
  // places to search.
  for (UINTN i = 0; i < HandleCount && session.Sets.empty(); i++) {
    std::unique_ptr<OpenFormSet> set = Open(Handle[i], FormSetGuid, status);
    if (set != nullptr) session.Sets.push_back(std::move(set));
  }
  // The status comes from the last handle tried; a malformed package list is told apart from a
  // missing form set.
  if (session.Sets.empty()) return status == EFI_VOLUME_CORRUPTED ? EFI_VOLUME_CORRUPTED : EFI_NOT_FOUND;
  auto *engine = Locate<FORM_PAINTER_PROTOCOL>(gFormPainterProtocolGuid);
  if (engine == nullptr) return EFI_UNSUPPORTED;
  session.Stack.push_back({session.Sets[0].get(), FormId});
  // Registered before Run, so that callbacks made while the form opens already find this session,
  // and removed afterwards because the session is a local.
  gSessions.push_back(&session);
  Browser browser(session, engine, ScreenDimensions, Handle, HandleCount);
  status = browser.Run();
  gSessions.pop_back();
  // A reset required by submitted values outranks what a callback asked for last.
  if (ActionRequest != nullptr) {
    *ActionRequest = browser.ResetAsked() ? EFI_BROWSER_ACTION_REQUEST_RESET : session.Request;
  }
  return status;
}

EFI_STATUS EFIAPI BrowserCallback(CONST EFI_FORM_BROWSER2_PROTOCOL *This, UINTN *ResultsDataSize,
                                  EFI_STRING ResultsData, BOOLEAN RetrieveData, CONST EFI_GUID *VariableGuid,
                                  CONST CHAR16 *VariableName) {
  // Checked here because BrowserData reads and writes the size without testing the pointer.
  if (ResultsDataSize == nullptr) return EFI_INVALID_PARAMETER;
  Session *s = CurrentSession();
  // With no SendForm running there is no browser data to serve.
  if (s == nullptr) return EFI_NOT_FOUND;
  return BrowserData(*s, ResultsDataSize, ResultsData, RetrieveData, VariableGuid, VariableName);
}

}  // namespace testbed::browser
