// Fuzzed sequences of install, reinstall, notify, locate and dispatch calls, checked against a
// simple model: no slot past 64, every callback notification runs once per matching PPI (at
// registration for those installed, at install or reinstall for later ones), every dispatch
// notification runs at most once per PPI slot, and LocatePpi agrees with the model.
#include <cstdlib>
#include <map>
#include <set>

#include <Testbed/Devices.h>

#include "FuzzRecord.h"

namespace {

EFI_GUID mGuids[4] = {{1}, {2}, {3}, {4}};
int mValue;

struct NOTIFY_SLOT {
  EFI_PEI_NOTIFY_DESCRIPTOR Descriptor;
  int Id;
};

std::map<int, int> mCallbackRuns;            // notification id -> runs
std::set<std::pair<int, const void *>> mDispatchRuns;  // (notification id, PPI interface)
bool mTwice = false;
std::map<const EFI_PEI_NOTIFY_DESCRIPTOR *, int> mIds;
std::set<int> mDispatchIds;

EFI_STATUS EFIAPI RecordRun(EFI_PEI_SERVICES **, EFI_PEI_NOTIFY_DESCRIPTOR *Descriptor, VOID *Ppi) {
  int Id = mIds[Descriptor];
  if (mDispatchIds.count(Id) != 0) {
    mTwice = mTwice || !mDispatchRuns.insert({Id, Ppi}).second;
  } else {
    mCallbackRuns[Id]++;
  }
  return EFI_SUCCESS;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  FuzzRecord Record(0x1000);
  PEI_PPI_DATABASE &Db = Record.Private->PpiData;
  // Every descriptor lives as long as the run; each PPI has an interface of its own, so that a
  // dispatch notification's runs can be told apart.
  std::vector<EFI_PEI_PPI_DESCRIPTOR> Ppis(2 * Size + 2);
  std::vector<int> Interfaces(2 * Size + 2);
  std::vector<EFI_PEI_NOTIFY_DESCRIPTOR> Notifies(2 * Size + 2);
  size_t NextPpi = 0, NextNotify = 0;
  mCallbackRuns.clear();
  mDispatchRuns.clear();
  mIds.clear();
  mDispatchIds.clear();
  mTwice = false;
  // The model.
  std::vector<std::pair<int, const void *>> Installed;  // (GUID index, interface), in slot order
  std::map<int, std::pair<int, bool>> Registered;      // id -> (GUID index, dispatch)
  std::map<int, int> ExpectedCallbacks;
  int NextId = 0;
  auto ExpectCallbacksFor = [&](int Guid) {
    for (auto &[Id, Notification] : Registered) {
      if (!Notification.second && Notification.first == Guid) {
        ExpectedCallbacks[Id]++;
      }
    }
  };
  for (size_t At = 0; At + 1 < Size; At += 2) {
    const uint8_t Op = Data[At] % 5, Arg = Data[At + 1];
    const int Guid = Arg % 4;
    const bool Two = (Arg & 0x40) != 0;
    switch (Op) {
      case 0: {  // install one or two PPIs in one call
        EFI_PEI_PPI_DESCRIPTOR *List = &Ppis[NextPpi];
        int Count = Two ? 2 : 1;
        for (int Index = 0; Index < Count; Index++) {
          Ppis[NextPpi] = {EFI_PEI_PPI_DESCRIPTOR_PPI, &mGuids[(Guid + Index) % 4], &Interfaces[NextPpi]};
          NextPpi++;
        }
        List[Count - 1].Flags |= EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST;
        const bool Fits = static_cast<int>(Installed.size() + Registered.size()) + Count <= PEI_MAX_PPI;
        EFI_STATUS Status = (*Record.Services())->InstallPpi(Record.Services(), List);
        if (Fits != !EFI_ERROR(Status)) {
          std::abort();
        }
        if (Fits) {
          for (int Index = 0; Index < Count; Index++) {
            Installed.push_back({(Guid + Index) % 4, List[Index].Ppi});
            ExpectCallbacksFor((Guid + Index) % 4);
          }
        }
        break;
      }
      case 1: {  // reinstall the PPI of a slot with one of another GUID
        if (Installed.empty()) {
          break;
        }
        size_t Slot = Arg % Installed.size();
        Ppis[NextPpi] = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &mGuids[Guid],
                         &Interfaces[NextPpi]};
        if ((*Record.Services())->ReInstallPpi(Record.Services(), Db.PpiListPtrs[Slot], &Ppis[NextPpi]) != EFI_SUCCESS) {
          std::abort();
        }
        Installed[Slot] = {Guid, Ppis[NextPpi].Ppi};
        ExpectCallbacksFor(Guid);
        NextPpi++;
        break;
      }
      case 2: {  // register one or two notifications in one call
        EFI_PEI_NOTIFY_DESCRIPTOR *List = &Notifies[NextNotify];
        int Count = Two ? 2 : 1;
        std::vector<std::pair<int, bool>> Adding;
        for (int Index = 0; Index < Count; Index++) {
          bool Dispatch = ((Arg >> (4 + Index)) & 1) != 0;
          Notifies[NextNotify] = {static_cast<UINTN>(Dispatch ? EFI_PEI_PPI_DESCRIPTOR_NOTIFY_DISPATCH
                                                                 : EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK),
                                  &mGuids[(Guid + Index) % 4], RecordRun};
          mIds[&Notifies[NextNotify]] = NextId + Index;
          if (Dispatch) {
            mDispatchIds.insert(NextId + Index);
          }
          Adding.push_back({(Guid + Index) % 4, Dispatch});
          NextNotify++;
        }
        List[Count - 1].Flags |= EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST;
        const bool Fits = static_cast<int>(Installed.size() + Registered.size()) + Count <= PEI_MAX_PPI;
        EFI_STATUS Status = (*Record.Services())->NotifyPpi(Record.Services(), List);
        if (Fits != !EFI_ERROR(Status)) {
          std::abort();
        }
        if (Fits) {
          for (int Index = 0; Index < Count; Index++) {
            auto [G, Dispatch] = Adding[Index];
            Registered[NextId + Index] = {G, Dispatch};
            if (!Dispatch) {
              for (auto &[InstalledGuid, Interface] : Installed) {
                ExpectedCallbacks[NextId + Index] += InstalledGuid == G ? 1 : 0;
              }
            }
          }
        }
        NextId += Count;
        break;
      }
      case 3: {  // locate an instance
        int Instance = (Arg >> 2) % 4;
        const void *Expected = nullptr;
        for (auto &[G, Interface] : Installed) {
          if (G == Guid && Instance-- == 0) {
            Expected = Interface;
            break;
          }
        }
        VOID *Found = nullptr;
        EFI_STATUS Status = (*Record.Services())->LocatePpi(Record.Services(), &mGuids[Guid], (Arg >> 2) % 4, nullptr, &Found);
        if ((Expected != nullptr) != !EFI_ERROR(Status) || (Expected != nullptr && Found != Expected)) {
          std::abort();
        }
        break;
      }
      default:
        RunDispatchNotifications(Record.Private);
        break;
    }
    if (Db.PpiCount > Db.NotifyNextFree + 1 || Db.PpiCount != static_cast<INTN>(Installed.size()) ||
        PEI_MAX_PPI - 1 - Db.NotifyNextFree != static_cast<INTN>(Registered.size()) || mTwice) {
      std::abort();
    }
  }
  // Every callback notification ran once per matching PPI; failed registrations never ran.
  for (auto &[Notification, Count] : mCallbackRuns) {
    if (Registered.count(Notification) == 0 || ExpectedCallbacks[Notification] != Count) {
      std::abort();
    }
  }
  for (auto &[Notification, Count] : ExpectedCallbacks) {
    if (Count != 0 && mCallbackRuns[Notification] != Count) {
      std::abort();
    }
  }
  testbed::devices::ClearDebugPortText();
  return 0;
}
