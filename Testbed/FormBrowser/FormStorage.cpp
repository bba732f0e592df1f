// Storage of the open form sets: buffer stores through configuration routing (ExtractConfig of
// the whole record when the form set opens, RouteConfig of it on submit), EFI variable stores
// through the variable services, the clock for dates and times without storage; defaults by
// default store; and the browser data that BrowserCallback reads and writes.
#include <cstring>

#include <Protocol/DevicePath.h>
#include <Protocol/HiiConfigRouting.h>
#include <Testbed/Machine.h>

#include "FormBrowserInternal.h"
#include "FormStorage.h"
#include "HiiConfigString.h"

namespace testbed::browser {

namespace {

// Lower-case digits, shared by the byte, name and number encoders below.
const char16_t kDigits[] = u"0123456789abcdef";

// Appends two digits per byte, high half first, in memory order: the bytes 3A 05 become "3a05". A
// GUID passed through here therefore keeps the byte order it has in memory, not that of its usual
// printed form.
void HexBytes(std::u16string &Out, const UINT8 *Bytes, size_t Count) {
  for (size_t i = 0; i < Count; i++) {
    Out += kDigits[Bytes[i] >> 4];
    Out += kDigits[Bytes[i] & 15];
  }
}

// Takes the lowest digit first and inserts it at the front, so 0x1F4 grows as "4", "f4", "1f4".
// The loop tests its condition at the end so that zero still gives "0" and not an empty string.
std::u16string HexNumber(UINT64 Value) {
  std::u16string s;
  do {
    s.insert(s.begin(), kDigits[Value & 15]);
    Value >>= 4;
  } while (Value);
  return s;
}

// Looked up afresh on each call. A non-null result also means that boot services exist, which is
// why callers that hold a routing protocol use bs without testing it.
EFI_HII_CONFIG_ROUTING_PROTOCOL *Routing() {
  EFI_BOOT_SERVICES *bs = BootServices();
  VOID *p = nullptr;
  if (bs == nullptr || EFI_ERROR(bs->LocateProtocol(&gEfiHiiConfigRoutingProtocolGuid, nullptr, &p))) return nullptr;
  return static_cast<EFI_HII_CONFIG_ROUTING_PROTOCOL *>(p);
}

// Adds up the node lengths until the end-of-path node (type 0x7F, subtype 0xFF), whose own bytes
// count too: a 12-byte node and a 4-byte end node give 16. Returns 0 for a malformed path or when
// 4096 nodes pass without an end.
size_t DevicePathSize(const UINT8 *Path) {
  size_t at = 0;
  for (int nodes = 0; nodes < 4096; nodes++) {
    size_t length = Path[at + 2] | Path[at + 3] << 8;
    // A node header alone takes 4 bytes. A smaller length is malformed, and a length of 0 would
    // keep the walk on the same node.
    if (length < 4) return 0;
    at += length;
    // The position has already moved past the node, so its type and subtype are read by stepping
    // back over its length.
    if (Path[at - length] == 0x7F && Path[at - length + 1] == 0xFF) return at;
  }
  return 0;
}

// Compares whole buffers, so a value that was changed and then set back does not cause a write.
bool StoreChanged(const OpenFormSet &Set, size_t Index) { return Set.Edit[Index] != Set.Saved[Index]; }

}  // namespace

std::u16string ConfigHeader(const OpenFormSet &Set, const VarStore &Store) {
  std::u16string h = u"GUID=";
  HexBytes(h, reinterpret_cast<const UINT8 *>(&Store.Guid), sizeof(EFI_GUID));
  h += u"&NAME=";
  for (char16_t c : Store.Name) {
    // Each name character becomes four digits, most significant first: "A" is written as "0041".
    for (int shift = 12; shift >= 0; shift -= 4) h += kDigits[(c >> shift) & 15];
  }
  h += u"&PATH=";
  EFI_BOOT_SERVICES *bs = BootServices();
  VOID *path = nullptr;
  // PATH stays empty when the set has no driver handle, when the handle carries no device path, or
  // when DevicePathSize returns 0 for a malformed one.
  if (Set.DriverHandle != nullptr && bs != nullptr &&
      !EFI_ERROR(bs->HandleProtocol(Set.DriverHandle, &gEfiDevicePathProtocolGuid, &path))) {
    HexBytes(h, static_cast<const UINT8 *>(path), DevicePathSize(static_cast<const UINT8 *>(path)));
  }
  return h;
}

// The width is hexadecimal without leading zeros: a 500-byte store gives "&OFFSET=0&WIDTH=1f4".
std::u16string WholeRecord(UINT16 Size) { return u"&OFFSET=0&WIDTH=" + HexNumber(Size); }

// Rebuilds Edit with one buffer per store in the order of VarStores, since the rest of the browser
// uses the same index for both. Unsaved edits in the buffers are lost.
void LoadStorage(OpenFormSet &Set) {
  Set.Edit.clear();
  EFI_HII_CONFIG_ROUTING_PROTOCOL *routing = Routing();
  EFI_RUNTIME_SERVICES *rt = RuntimeServices();
  EFI_BOOT_SERVICES *bs = BootServices();
  for (const VarStore &store : Set.Set.VarStores) {
    // Zero-filled at the declared size before any read, so a store that fails to read still has a
    // buffer of the right length.
    Bytes edit(store.Size, 0);
    if (store.Efi) {
      std::u16string name = store.Name;
      // On input this is the room in the buffer. A shorter variable leaves zeros behind its data;
      // a longer one makes GetVariable fail.
      UINTN size = edit.size();
      UINT32 attributes = 0;
      EFI_GUID guid = store.Guid;
      if (rt != nullptr) rt->GetVariable(name.data(), &guid, &attributes, &size, edit.data());
    } else if (routing != nullptr) {
      std::u16string request = ConfigHeader(Set, store) + WholeRecord(store.Size);
      EFI_STRING progress = nullptr, results = nullptr;
      if (!EFI_ERROR(routing->ExtractConfig(routing, request.data(), &progress, &results)) && results != nullptr) {
        UINTN size = edit.size();
        routing->ConfigToBlock(routing, results, edit.data(), &size, &progress);
      }
      // The result string is allocated by the protocol and freed here, whether or not the
      // extraction succeeded.
      if (results != nullptr) bs->FreePool(results);
    }
    // Runs for failed reads too; skipping one would shift the index of the stores after it.
    Set.Edit.push_back(std::move(edit));
  }
  // The loaded state becomes the baseline that StoreChanged and the discard compare with or return
  // to.
  Set.Saved = Set.Edit;
}

// Loose holds values that have no place in a buffer, among them clock edits not yet submitted, so
// it must be dropped along with the buffers. Clearing Changed keeps a later submit from asking for
// a reset because of discarded edits.
void DiscardStorage(OpenFormSet &Set) {
  Set.Edit = Set.Saved;
  Set.Loose.clear();
  Set.Changed.clear();
}

// Stores go first, then the clock, then the reset flags. An early return on a failed store leaves
// Loose and Changed as they were, so a later submit can still handle them.
EFI_STATUS SubmitStorage(OpenFormSet &Set, bool &ResetNeeded) {
  EFI_HII_CONFIG_ROUTING_PROTOCOL *routing = Routing();
  EFI_RUNTIME_SERVICES *rt = RuntimeServices();
  EFI_BOOT_SERVICES *bs = BootServices();
  for (size_t i = 0; i < Set.Set.VarStores.size(); i++) {
    if (!StoreChanged(Set, i)) continue;
    const VarStore &store = Set.Set.VarStores[i];
    if (store.Efi) {
      std::u16string name = store.Name;
      EFI_GUID guid = store.Guid;
      EFI_STATUS status = rt == nullptr ? EFI_NOT_READY
                                        : rt->SetVariable(name.data(), &guid, store.Attributes, Set.Edit[i].size(),
                                                          Set.Edit[i].data());
      if (EFI_ERROR(status)) return status;
    } else {
      if (routing == nullptr) return EFI_NOT_READY;
      std::u16string request = ConfigHeader(Set, store) + WholeRecord(store.Size);
      EFI_STRING config = nullptr, progress = nullptr;
      EFI_STATUS status =
          routing->BlockToConfig(routing, request.data(), Set.Edit[i].data(), Set.Edit[i].size(), &config, &progress);
      // The text built from the buffer is routed only if the conversion worked. The config string
      // is then freed before the status is looked at, so the error return does not leak it.
      if (!EFI_ERROR(status)) status = routing->RouteConfig(routing, config, &progress);
      if (config != nullptr) bs->FreePool(config);
      if (EFI_ERROR(status)) return status;
    }
    // Updated store by store, so that after a failure further on, the next submit does not write
    // this one again.
    Set.Saved[i] = Set.Edit[i];
  }
  // Dates and times of the clock.
  for (auto it = Set.Loose.begin(); it != Set.Loose.end();) {
    const Statement *s = Set.Find(it->first);
    bool clock = s != nullptr && (s->OpCode == EFI_IFR_DATE_OP || s->OpCode == EFI_IFR_TIME_OP);
    // Entries that do not belong to the clock stay in Loose, because it holds the only copy of
    // their value.
    if (clock && rt != nullptr) {
      EFI_TIME time = {};
      // SetTime takes a complete time, so the current one is read first and only the edited half
      // is replaced: a new date keeps the running hour, minute and second.
      if (!EFI_ERROR(rt->GetTime(&time, nullptr))) {
        if (s->OpCode == EFI_IFR_DATE_OP) {
          time.Year = it->second.V.date.Year, time.Month = it->second.V.date.Month, time.Day = it->second.V.date.Day;
        } else {
          time.Hour = it->second.V.time.Hour, time.Minute = it->second.V.time.Minute,
          time.Second = it->second.V.time.Second;
        }
        rt->SetTime(&time);
      }
      // With the entry gone, Read shows the clock again instead of the pending edit.
      it = Set.Loose.erase(it);
    } else {
      ++it;
    }
  }
  for (UINT16 id : Set.Changed) {
    const Statement *s = Set.Find(id);
    // Ids that no longer name a question are skipped. ResetNeeded is raised here but not lowered,
    // so the caller has to start it at false.
    if (s != nullptr && (s->Flags & EFI_IFR_FLAG_RESET_REQUIRED)) ResetNeeded = true;
  }
  Set.Changed.clear();
  return EFI_SUCCESS;
}

// Covers all forms of the set, not just the one on screen, and changes only the values in memory;
// a submit writes them. A default opcode for DefaultId comes first, then the flags of one-of
// options or of a checkbox. A question with neither keeps its value.
void LoadDefaults(OpenFormSet &Set, UINT16 DefaultId) {
  for (const Form &f : Set.Set.Forms) {
    for (const Statement &s : f.Statements) {
      if (!s.IsQuestion) continue;
      Value v;
      // Reading the current value first fills in the type and buffer that Write needs; the default
      // then replaces the value union.
      Set.Read(s, v);
      bool found = false;
      for (const Default &d : s.Defaults) {
        if (d.DefaultId == DefaultId) {
          std::memcpy(&v.V, &d.Value, sizeof(v.V));
          found = true;
          break;
        }
      }
      const UINT8 *op = Set.Set.Ops.data() + s.OpOffset;
      // Options and checkboxes carry flags for the standard and manufacturing classes alone.
      // Another DefaultId gives 0 here, which turns off both fallbacks below.
      UINT8 optionFlag = DefaultId == EFI_HII_DEFAULT_CLASS_STANDARD ? EFI_IFR_OPTION_DEFAULT
                       : DefaultId == EFI_HII_DEFAULT_CLASS_MANUFACTURING ? EFI_IFR_OPTION_DEFAULT_MFG : 0;
      if (!found && s.OpCode == EFI_IFR_ONE_OF_OP && optionFlag) {
        for (const Option &o : s.Options) {
          const UINT8 *option = Set.Set.Ops.data() + o.OpOffset;
          // In an option opcode the text id takes bytes 2 and 3, the flags byte 4 and the type
          // byte 5, so the value starts at byte 6.
          if (option[4] & optionFlag) {
            v.V = {};
            std::memcpy(&v.V, option + 6, s.Width);
            found = true;
            break;
          }
        }
      }
      if (!found && s.OpCode == EFI_IFR_CHECKBOX_OP && optionFlag) {
        // Byte 13 follows the 2-byte opcode header and the 11-byte question header. A clear flag
        // counts as a default of "unchecked", so a checkbox gets a value here for both classes.
        v.V.b = (op[13] & (optionFlag == EFI_IFR_OPTION_DEFAULT ? EFI_IFR_CHECKBOX_DEFAULT : EFI_IFR_CHECKBOX_DEFAULT_MFG)) != 0;
        found = true;
      }
      if (!found) continue;
      Set.Write(s, v);
      // Recorded even if the default equals the old value, so the set then counts as changed.
      Set.Changed.insert(s.QuestionId);
    }
  }
}

// Without GUID and name, the first store that is not an EFI variable matches. With both, the two
// must agree, and EFI stores qualify as well. With just one of them nothing matches. Index is set
// only on a match.
const VarStore *FindStore(const OpenFormSet &Set, const EFI_GUID *Guid, const CHAR16 *Name, size_t &Index) {
  for (size_t i = 0; i < Set.Set.VarStores.size(); i++) {
    const VarStore &v = Set.Set.VarStores[i];
    if (Guid == nullptr && Name == nullptr) {
      if (v.Efi) continue;
    } else if (Guid == nullptr || Name == nullptr || std::memcmp(&v.Guid, Guid, sizeof(EFI_GUID)) != 0 ||
               v.Name != std::u16string(Name)) {
      continue;
    }
    Index = i;
    return &v;
  }
  return nullptr;
}

// Works on the edit buffers, so the caller reads values the user has not submitted yet, and what
// it writes waits for a submit as well.
EFI_STATUS BrowserData(Session &S, UINTN *ResultsDataSize, EFI_STRING ResultsData, BOOLEAN RetrieveData,
                       const EFI_GUID *VariableGuid, const CHAR16 *VariableName) {
  if (S.Stack.empty()) return EFI_NOT_FOUND;
  OpenFormSet &set = *S.Stack.back().Set;
  size_t index = 0;
  const VarStore *store = FindStore(set, VariableGuid, VariableName, index);
  if (store == nullptr) return EFI_NOT_FOUND;
  // Both directions go through the codec with a placeholder header, which the caller never sees.
  const std::u16string header = u"GUID=00&NAME=00&PATH=00";
  if (RetrieveData) {
    std::u16string response;
    size_t progress = 0;
    EFI_STATUS status = hii::BlockToConfigText(header + WholeRecord(store->Size), set.Edit[index].data(),
                                               set.Edit[index].size(), response, progress);
    if (EFI_ERROR(status)) return status;
    // Drops the header and the "&" after it, so the caller's text starts at "OFFSET=".
    std::u16string body = response.substr(header.size() + 1);
    UINTN need = (body.size() + 1) * sizeof(CHAR16);
    // The size counts bytes and includes the terminator. A call with a null buffer or too little
    // room is told the size it needs.
    if (*ResultsDataSize < need || ResultsData == nullptr) {
      *ResultsDataSize = need;
      return EFI_BUFFER_TOO_SMALL;
    }
    std::memcpy(ResultsData, body.c_str(), need);
    *ResultsDataSize = need;
    return EFI_SUCCESS;
  }
  if (ResultsData == nullptr) return EFI_INVALID_PARAMETER;
  // The text ends at its terminator or at the given byte count, whichever comes first: a size of
  // 10 allows at most 5 characters.
  size_t length = 0;
  while (length * sizeof(CHAR16) < *ResultsDataSize && ResultsData[length] != 0) length++;
  std::u16string text = header + u"&" + std::u16string(ResultsData, length);
  // Decoded into a copy, so text that fails partway leaves the edit buffer untouched.
  Bytes edit = set.Edit[index];
  UINTN size = edit.size();
  size_t progress = 0;
  EFI_STATUS status = hii::ConfigToBlockText(text, edit.data(), &size, progress);
  if (EFI_ERROR(status)) return status;
  // Writing back identical data does not mark the set as changed.
  if (edit != set.Edit[index]) {
    set.Edit[index] = edit;
    set.Changed.insert(0);  // 0: data written through BrowserCallback
  }
  return EFI_SUCCESS;
}

}  // namespace testbed::browser
