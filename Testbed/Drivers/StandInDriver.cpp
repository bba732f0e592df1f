// The stand-ins for the rest of the firmware's drivers: each one a built-in image whose file
// path is FvFile(guid) on the firmware-volume handle (FirmwareVolume.cpp), with its driver binding
// (the image handle is the binding's handle and the agent of every opening) and component names 1
// ("eng") and 2 ("en") on that handle. The stand-in's file on the volume holds the driver's name
// as its user-interface section.
#include <cstring>
#include <memory>

#include <Testbed/Core.h>

#include "DriversInternal.h"

namespace testbed::drivers {
namespace {

// Turns a StandInDriver description into a loaded driver image and supplies the protocol calls
// such drivers share. InstallStandInDriver creates the image handle, puts a record's binding and
// name protocols on it, and keeps the record in State. A name request comes back with a pointer
// into that record, which RecordFrom converts to the record so that the text can be taken from its
// driver. The open and close helpers record openings under the binding's handle, so they work just
// with a binding that was filled in here.
constexpr UINT32 kStandInSignature = Signature32('t', 'b', 'd', 'r');

// The handle database holds pointers to the protocols inside this record, so it must neither move
// nor be freed while they are installed.
struct STAND_IN_RECORD {
  UINT32 Signature;
  EFI_DRIVER_BINDING_PROTOCOL Binding;
  EFI_COMPONENT_NAME_PROTOCOL Name;
  EFI_COMPONENT_NAME2_PROTOCOL Name2;
  // The description is referenced, not copied, and must outlive the record.
  const StandInDriver *Driver;
};

// The arrays are writable because the name protocols declare their language field as a pointer to
// non-const characters.
CHAR8 mIsoLanguages[] = "eng";
CHAR8 mRfcLanguages[] = "en";

struct StandInState {
  // Holding the records through unique_ptr lets the vector grow without changing the addresses of
  // the installed protocols.
  std::vector<std::unique_ptr<STAND_IN_RECORD>> Records;
};

StandInState &State() {
  static StandInState Instance;
  return Instance;
}

// Steps back from an embedded protocol to the start of its record. Offset must belong to the very
// member that Pointer points to; with another offset the signature would be looked for in the
// wrong place. Null or a wrong signature gives null, which the callers report as
// EFI_INVALID_PARAMETER.
template <typename Member> STAND_IN_RECORD *RecordFrom(Member *Pointer, size_t Offset) {
  if (Pointer == nullptr) {
    return nullptr;
  }
  auto *Record = reinterpret_cast<STAND_IN_RECORD *>(reinterpret_cast<UINT8 *>(Pointer) - Offset);
  return Record->Signature == kStandInSignature ? Record : nullptr;
}

// "eng" in "eng", or "en" among ';'-separated codes (without case).
bool LanguageSupported(const CHAR8 *Supported, const CHAR8 *Language, bool Iso639) {
  if (Language == nullptr) {
    return false;
  }
  size_t Length = std::strlen(Language);
  if (Iso639) {
    // The length test comes first, so "en" and "engfra" are refused, and the comparison is
    // case-sensitive: "ENG" does not match.
    return Length == 3 && std::strncmp(Supported, Language, 3) == 0;
  }
  // For "en;fr" and the language "FR", the first code has length 2 but differs, Code moves on by 2
  // + 1, and "fr" then matches. Equal lengths are required, so "en-US" does not match "en".
  for (const CHAR8 *Code = Supported; *Code != 0;) {
    const CHAR8 *End = std::strchr(Code, ';');
    size_t CodeLength = End != nullptr ? size_t(End - Code) : std::strlen(Code);
    if (CodeLength == Length && strncasecmp(Code, Language, Length) == 0) {
      return true;
    }
    // The extra step skips a separator that was found. After the last code there is none, and Code
    // has to land on the terminating zero to end the loop.
    Code += CodeLength + (End != nullptr ? 1 : 0);
  }
  return false;
}

// Checks the arguments before the language, so a null is an invalid parameter rather than an
// unsupported language. The caller receives the driver's own string with const cast away and must
// not change or free it.
EFI_STATUS DriverName(STAND_IN_RECORD *Record, const CHAR8 *Supported, CHAR8 *Language, bool Iso639,
                      CHAR16 **Name) {
  if (Record == nullptr || Language == nullptr || Name == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (!LanguageSupported(Supported, Language, Iso639)) {
    return EFI_UNSUPPORTED;
  }
  *Name = const_cast<CHAR16 *>(Record->Driver->Name);
  return EFI_SUCCESS;
}

EFI_STATUS ControllerName(STAND_IN_RECORD *Record, const CHAR8 *Supported, EFI_HANDLE Controller, EFI_HANDLE Child,
                          CHAR8 *Language, bool Iso639, CHAR16 **Name) {
  if (Record == nullptr || Controller == nullptr || Language == nullptr || Name == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (!LanguageSupported(Supported, Language, Iso639)) {
    return EFI_UNSUPPORTED;
  }
  // A driver may have no ControllerName callback, or its callback may return null for a pair it
  // does not manage; both end as EFI_UNSUPPORTED. Child may be null and is left to the callback to
  // judge.
  const CHAR16 *Text = Record->Driver->ControllerName != nullptr ? Record->Driver->ControllerName(Controller, Child)
                                                                 : nullptr;
  if (Text == nullptr) {
    return EFI_UNSUPPORTED;
  }
  *Name = const_cast<CHAR16 *>(Text);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetDriverName1(EFI_COMPONENT_NAME_PROTOCOL *This, CHAR8 *Language, CHAR16 **Name) {
  // The two name protocols sit at different offsets in the record, so each entry point passes the
  // offset, language list and matching rule of its own protocol.
  return DriverName(RecordFrom(This, OFFSET_OF(STAND_IN_RECORD, Name)), mIsoLanguages, Language, true, Name);
}
EFI_STATUS EFIAPI GetDriverName2(EFI_COMPONENT_NAME2_PROTOCOL *This, CHAR8 *Language, CHAR16 **Name) {
  return DriverName(RecordFrom(This, OFFSET_OF(STAND_IN_RECORD, Name2)), mRfcLanguages, Language, false, Name);
}
EFI_STATUS EFIAPI GetControllerName1(EFI_COMPONENT_NAME_PROTOCOL *This, EFI_HANDLE Controller, EFI_HANDLE Child,
                                     CHAR8 *Language, CHAR16 **Name) {
  return ControllerName(RecordFrom(This, OFFSET_OF(STAND_IN_RECORD, Name)), mIsoLanguages, Controller, Child,
                        Language, true, Name);
}
EFI_STATUS EFIAPI GetControllerName2(EFI_COMPONENT_NAME2_PROTOCOL *This, EFI_HANDLE Controller, EFI_HANDLE Child,
                                     CHAR8 *Language, CHAR16 **Name) {
  return ControllerName(RecordFrom(This, OFFSET_OF(STAND_IN_RECORD, Name2)), mRfcLanguages, Controller, Child,
                        Language, false, Name);
}

}  // namespace

void ResetKeptPaths();

void ResetStandIns() {
  // The records hold the installed protocols themselves, so the driver handles must be out of use
  // before this runs.
  State().Records.clear();
  ResetFirmwareVolume();
  ResetKeptPaths();
}

EFI_STATUS InstallStandInDriver(const StandInDriver &Driver, EFI_HANDLE *ImageHandle) {
  MEDIA_FW_VOL_FILEPATH_DEVICE_PATH File = {};
  File.FvFileName = Driver.FileGuid;
  // The image gets two paths: the file node alone, and the same node behind the volume's path.
  PathBytes FilePath = AppendNode(EndPath(), File, MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_FILE_DP);
  PathBytes FullPath = AppendNode(VolumePath(), File, MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_FILE_DP);
  EFI_HANDLE Handle = nullptr;
  EFI_STATUS Status = CreateBuiltInImage(FirmwareVolumeHandle(), reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(FilePath.data()),
                                         reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(FullPath.data()), &Handle);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  auto Record = std::make_unique<STAND_IN_RECORD>();
  Record->Signature = kStandInSignature;
  // The image handle is given twice, as the image and as the binding's handle. The helpers below
  // use the latter as the agent, so openings are attributed to this driver.
  Record->Binding = {Driver.Supported, Driver.Start, Driver.Stop, Driver.Version, Handle, Handle};
  Record->Name = {GetDriverName1, GetControllerName1, mIsoLanguages};
  Record->Name2 = {GetDriverName2, GetControllerName2, mRfcLanguages};
  Record->Driver = &Driver;
  // Handle is already set, so the three protocols join the image handle instead of creating a new
  // one. On failure the record is freed on return and ImageHandle stays unwritten.
  Status = BootServices()->InstallMultipleProtocolInterfaces(
      &Handle, &gEfiDriverBindingProtocolGuid, &Record->Binding, &gEfiComponentNameProtocolGuid, &Record->Name,
      &gEfiComponentName2ProtocolGuid, &Record->Name2, nullptr);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  AddStandInFile(Driver.FileGuid, Driver.Name);
  // Moving the unique_ptr leaves the record where it is, so the pointers just installed stay
  // valid.
  State().Records.push_back(std::move(Record));
  if (ImageHandle != nullptr) {
    *ImageHandle = Handle;
  }
  return EFI_SUCCESS;
}

// Claims the protocol for this driver. With BY_DRIVER the open fails if this driver already holds
// it or another one does, which is how a repeated Start is stopped. Interface may be null when
// just the claim matters; OpenProtocol still gets a place to write.
EFI_STATUS OpenByDriver(EFI_HANDLE Controller, const EFI_GUID &Protocol, VOID **Interface,
                        EFI_DRIVER_BINDING_PROTOCOL *This) {
  VOID *Ignored = nullptr;
  return BootServices()->OpenProtocol(Controller, const_cast<EFI_GUID *>(&Protocol),
                                      Interface != nullptr ? Interface : &Ignored, This->DriverBindingHandle,
                                      Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
}

// Records that Child uses the controller's protocol. This link is how the firmware finds the
// children to pass to Stop when the controller is disconnected.
EFI_STATUS OpenByChild(EFI_HANDLE Controller, const EFI_GUID &Protocol, EFI_HANDLE Child,
                       EFI_DRIVER_BINDING_PROTOCOL *This) {
  VOID *Ignored = nullptr;
  return BootServices()->OpenProtocol(Controller, const_cast<EFI_GUID *>(&Protocol), &Ignored,
                                      This->DriverBindingHandle, Child, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
}

// Closing needs the same agent and controller handle as the opening. Without a Child it undoes
// OpenByDriver, with one it undoes OpenByChild.
void CloseByDriver(EFI_HANDLE Controller, const EFI_GUID &Protocol, EFI_DRIVER_BINDING_PROTOCOL *This,
                   EFI_HANDLE Child) {
  BootServices()->CloseProtocol(Controller, const_cast<EFI_GUID *>(&Protocol), This->DriverBindingHandle,
                                Child != nullptr ? Child : Controller);
}

// Looks the interface up without leaving an opening behind.
VOID *GetProtocol(EFI_HANDLE Handle, const EFI_GUID &Protocol) {
  VOID *Interface = nullptr;
  EFI_HANDLE Agent = FirmwareImageHandle();
  if (EFI_ERROR(BootServices()->OpenProtocol(Handle, const_cast<EFI_GUID *>(&Protocol), &Interface, Agent, Handle,
                                             EFI_OPEN_PROTOCOL_GET_PROTOCOL))) {
    return nullptr;
  }
  // The interface pointer stays usable after the close for as long as the protocol remains
  // installed on the handle.
  BootServices()->CloseProtocol(Handle, const_cast<EFI_GUID *>(&Protocol), Agent, Handle);
  return Interface;
}

PathBytes HandlePath(EFI_HANDLE Handle) {
  return PathOf(static_cast<EFI_DEVICE_PATH_PROTOCOL *>(GetProtocol(Handle, gEfiDevicePathProtocolGuid)));
}

}  // namespace testbed::drivers
