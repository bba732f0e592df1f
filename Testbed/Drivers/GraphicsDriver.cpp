// The graphics stand-in: on the VGA controller (class 03 00) it makes the display outputs
// (AcpiAdr children; one, or two with the machine's `display-outputs = 2`), each with graphics
// output (the machine's modes, 800x600 alone by default, over a frame buffer kept by the testbed)
// and the EDID it discovered and uses. A remaining path naming one output makes that one alone,
// none makes every output not made yet. An output starts in mode 0, or in the mode of
// PcdVideoHorizontalResolution x PcdVideoVerticalResolution when the configuration database has
// one set that the modes offer (as console drivers take it).
#include <sys/mman.h>

#include <cstring>

#include <PlatformPcdTokens.h>
#include <Protocol/EdidActive.h>
#include <Protocol/EdidDiscovered.h>
#include <Protocol/GraphicsOutput.h>
#include <Protocol/Pcd.h>

#include "DriversInternal.h"

namespace testbed::drivers {
namespace {

constexpr UINT32 kDefaultWidth = 800, kDefaultHeight = 600;
// Where the frame buffers appear to the machine's software (inside the root bridge's memory range),
// one 64 MiB window per output.
constexpr EFI_PHYSICAL_ADDRESS kFrameBufferBase = 0xC0000000, kFrameBufferWindow = 0x4000000;
// The outputs' ACPI addresses: a VGA-type display, then an external digital one.
constexpr UINT32 kOutputAddresses[] = {0x80010100, 0x80010300};
constexpr const CHAR16 *kOutputNames[] = {u"Testbed Graphics Output 800x600", u"Testbed Graphics Output 2"};

// A frame buffer's pixels, in anonymous memory of the mode's size: a new mode's black picture
// costs no writes, the host gives a page only when a pixel on it is first written (most runs
// never draw on the display), and a mode change or the end of the run hands it back whole.
class FrameBuffer {
 public:
  FrameBuffer() = default;
  FrameBuffer(const FrameBuffer &) = delete;
  FrameBuffer &operator=(const FrameBuffer &) = delete;
  ~FrameBuffer() { Release(); }

  // A black picture of Count pixels; false when the host has no memory for it.
  bool Clear(size_t Count) {
    Release();
    if (Count == 0) {
      return true;
    }
    void *At = mmap(nullptr, Count * sizeof(EFI_GRAPHICS_OUTPUT_BLT_PIXEL), PROT_READ | PROT_WRITE,
                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (At == MAP_FAILED) {
      return false;
    }
    Pixels = static_cast<EFI_GRAPHICS_OUTPUT_BLT_PIXEL *>(At);
    Count_ = Count;
    return true;
  }
  bool Empty() const { return Pixels == nullptr; }
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL *Row(size_t Width, size_t Y) { return Pixels + Y * Width; }

 private:
  void Release() {
    if (Pixels != nullptr) {
      munmap(Pixels, Count_ * sizeof(EFI_GRAPHICS_OUTPUT_BLT_PIXEL));
    }
    Pixels = nullptr;
    Count_ = 0;
  }
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL *Pixels = nullptr;
  size_t Count_ = 0;
};

struct DisplayOutput {
  ChildDevice Child;
  UINT32 Address = 0;
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION Info;  // the current mode's
  EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE Mode;
  EFI_GRAPHICS_OUTPUT_PROTOCOL Output;
  FrameBuffer Pixels;
  UINT8 Edid[128];
  EFI_EDID_DISCOVERED_PROTOCOL Discovered;
  EFI_EDID_ACTIVE_PROTOCOL Active;
};

struct GraphicsState {
  EFI_HANDLE Controller = nullptr;  // while the driver has the controller's PCI I/O
  std::vector<EFI_GRAPHICS_OUTPUT_MODE_INFORMATION> Modes;
  DisplayOutput Outputs[2];
  size_t OutputCount = 1;
};

GraphicsState &State() {
  static GraphicsState Instance;
  return Instance;
}

DisplayOutput *OutputOf(EFI_GRAPHICS_OUTPUT_PROTOCOL *This) {
  GraphicsState &S = State();
  for (size_t Index = 0; Index < S.OutputCount; Index++) {
    if (This == &S.Outputs[Index].Output) {
      return &S.Outputs[Index];
    }
  }
  return nullptr;
}

// A 128-byte EDID 1.4 block of a display whose preferred timing is 800x600.
void BuildEdid(UINT8 *Edid) {
  static const UINT8 kHeader[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
  std::memset(Edid, 0, 128);
  std::memcpy(Edid, kHeader, sizeof(kHeader));
  Edid[8] = 0x52;  // manufacturer "TBD"
  Edid[9] = 0x84;
  Edid[10] = 0x01;  // product
  Edid[16] = 1;     // week
  Edid[17] = 36;    // 2026
  Edid[18] = 1;
  Edid[19] = 4;
  Edid[20] = 0xA5;  // digital input
  Edid[21] = 32;    // 32 x 24 cm
  Edid[22] = 24;
  Edid[38] = 0x3B;  // standard timing 800x600 at 60 Hz
  Edid[39] = 0x40;
  // Detailed timing: 40 MHz, 800 + 256 blanking, 600 + 28 blanking.
  const UINT8 kTiming[18] = {0xA0, 0x0F, 0x20, 0x00, 0x31, 0x58, 0x1C, 0x20, 0x28,
                             0x80, 0x14, 0x00, 0x40, 0xF0, 0x10, 0x00, 0x00, 0x1E};
  std::memcpy(Edid + 54, kTiming, sizeof(kTiming));
  UINT8 Sum = 0;
  for (int Index = 0; Index < 127; Index++) {
    Sum = static_cast<UINT8>(Sum + Edid[Index]);
  }
  Edid[127] = static_cast<UINT8>(0x100 - Sum);
}

// The mode's record, as the protocol reports it.
void DescribeMode(DisplayOutput &D, UINT32 ModeNumber) {
  GraphicsState &S = State();
  D.Info = S.Modes[ModeNumber];
  const UINT32 Width = D.Info.HorizontalResolution, Height = D.Info.VerticalResolution;
  EFI_PHYSICAL_ADDRESS Base = kFrameBufferBase + kFrameBufferWindow * EFI_PHYSICAL_ADDRESS(&D - S.Outputs);
  D.Mode = {UINT32(S.Modes.size()), ModeNumber, &D.Info, sizeof(D.Info), Base,
            Width * Height * sizeof(EFI_GRAPHICS_OUTPUT_BLT_PIXEL)};
}

// The mode's record and a cleared frame buffer of its size.
EFI_STATUS EnterMode(DisplayOutput &D, UINT32 ModeNumber) {
  DescribeMode(D, ModeNumber);
  return D.Pixels.Clear(size_t(D.Info.HorizontalResolution) * D.Info.VerticalResolution) ? EFI_SUCCESS
                                                                                           : EFI_DEVICE_ERROR;
}

EFI_STATUS EFIAPI QueryMode(EFI_GRAPHICS_OUTPUT_PROTOCOL *This, UINT32 ModeNumber, UINTN *SizeOfInfo,
                            EFI_GRAPHICS_OUTPUT_MODE_INFORMATION **Info) {
  GraphicsState &S = State();
  if (OutputOf(This) == nullptr || SizeOfInfo == nullptr || Info == nullptr || ModeNumber >= S.Modes.size()) {
    return EFI_INVALID_PARAMETER;
  }
  VOID *Copy = nullptr;
  if (EFI_ERROR(BootServices()->AllocatePool(EfiBootServicesData, sizeof(S.Modes[0]), &Copy))) {
    return EFI_OUT_OF_RESOURCES;
  }
  std::memcpy(Copy, &S.Modes[ModeNumber], sizeof(S.Modes[0]));
  *Info = static_cast<EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *>(Copy);
  *SizeOfInfo = sizeof(S.Modes[0]);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SetMode(EFI_GRAPHICS_OUTPUT_PROTOCOL *This, UINT32 ModeNumber) {
  DisplayOutput *D = OutputOf(This);
  if (D == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (ModeNumber >= State().Modes.size()) {
    return EFI_UNSUPPORTED;
  }
  return EnterMode(*D, ModeNumber);
}

EFI_STATUS EFIAPI Blt(EFI_GRAPHICS_OUTPUT_PROTOCOL *This, EFI_GRAPHICS_OUTPUT_BLT_PIXEL *Buffer,
                      EFI_GRAPHICS_OUTPUT_BLT_OPERATION Operation, UINTN SourceX, UINTN SourceY, UINTN DestinationX,
                      UINTN DestinationY, UINTN Width, UINTN Height, UINTN Delta) {
  DisplayOutput *D = OutputOf(This);
  if (D == nullptr || static_cast<UINT32>(Operation) >= EfiGraphicsOutputBltOperationMax || Width == 0 ||
      Height == 0 || (Operation != EfiBltVideoToVideo && Buffer == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  if (D->Pixels.Empty()) {
    return EFI_DEVICE_ERROR;  // the host had no memory for the mode's picture
  }
  const UINTN kWidth = D->Info.HorizontalResolution, kHeight = D->Info.VerticalResolution;
  auto Fits = [=](UINTN X, UINTN Y, UINTN W, UINTN H) { return X <= kWidth && W <= kWidth - X && Y <= kHeight && H <= kHeight - Y; };
  bool FromVideo = Operation == EfiBltVideoToBltBuffer || Operation == EfiBltVideoToVideo;
  bool ToVideo = Operation != EfiBltVideoToBltBuffer;
  if ((FromVideo && !Fits(SourceX, SourceY, Width, Height)) ||
      (ToVideo && !Fits(DestinationX, DestinationY, Width, Height))) {
    return EFI_INVALID_PARAMETER;
  }
  if (Delta == 0) {
    Delta = Width * sizeof(EFI_GRAPHICS_OUTPUT_BLT_PIXEL);
  }
  auto *Bytes = reinterpret_cast<UINT8 *>(Buffer);
  const size_t RowBytes = Width * sizeof(EFI_GRAPHICS_OUTPUT_BLT_PIXEL);
  FrameBuffer &Pixels = D->Pixels;
  // A move down the screen goes bottom up, so that overlapping rows are read before they are
  // written (memmove takes care of the overlap within a row).
  const bool BottomUp = Operation == EfiBltVideoToVideo && DestinationY > SourceY;
  for (UINTN Step = 0; Step < Height; Step++) {
    const UINTN Row = BottomUp ? Height - 1 - Step : Step;
    switch (Operation) {
      case EfiBltVideoFill: {
        EFI_GRAPHICS_OUTPUT_BLT_PIXEL *To = Pixels.Row(kWidth, DestinationY + Row) + DestinationX;
        for (UINTN Column = 0; Column < Width; Column++) {
          To[Column] = *Buffer;
        }
        break;
      }
      case EfiBltVideoToBltBuffer:
        std::memcpy(Bytes + (DestinationY + Row) * Delta + DestinationX * sizeof(*Buffer),
                    Pixels.Row(kWidth, SourceY + Row) + SourceX, RowBytes);
        break;
      case EfiBltBufferToVideo:
        std::memcpy(Pixels.Row(kWidth, DestinationY + Row) + DestinationX,
                    Bytes + (SourceY + Row) * Delta + SourceX * sizeof(*Buffer), RowBytes);
        break;
      default:
        std::memmove(Pixels.Row(kWidth, DestinationY + Row) + DestinationX, Pixels.Row(kWidth, SourceY + Row) + SourceX,
                     RowBytes);
        break;
    }
  }
  return EFI_SUCCESS;
}

// The output a remaining path names (an ACPI address node of one of them); nullptr for any other
// path.
DisplayOutput *NamedOutput(EFI_DEVICE_PATH_PROTOCOL *Remaining) {
  if (Remaining->Type != ACPI_DEVICE_PATH || Remaining->SubType != ACPI_ADR_DP ||
      static_cast<size_t>(Remaining->Length[0] | Remaining->Length[1] << 8) < sizeof(ACPI_ADR_DEVICE_PATH)) {
    return nullptr;
  }
  UINT32 Address;
  std::memcpy(&Address, reinterpret_cast<UINT8 *>(Remaining) + OFFSET_OF(ACPI_ADR_DEVICE_PATH, ADR), sizeof(Address));
  GraphicsState &S = State();
  for (size_t Index = 0; Index < S.OutputCount; Index++) {
    if (S.Outputs[Index].Address == Address) {
      return &S.Outputs[Index];
    }
  }
  return nullptr;
}

EFI_STATUS EFIAPI Supported(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                            EFI_DEVICE_PATH_PROTOCOL *Remaining) {
  GraphicsState &S = State();
  DisplayOutput *Named = nullptr;
  if (Remaining != nullptr && !IsEnd(Remaining) && (Named = NamedOutput(Remaining)) == nullptr) {
    return EFI_UNSUPPORTED;
  }
  if (S.Controller == nullptr) {
    return SupportedOnPciClass(This, Controller, 0x0300);
  }
  if (Controller != S.Controller) {
    return EFI_UNSUPPORTED;
  }
  // Started: only an output not made yet is more work.
  if (Named != nullptr) {
    return Named->Child.Handle == nullptr ? EFI_SUCCESS : EFI_ALREADY_STARTED;
  }
  for (size_t Index = 0; Remaining == nullptr && Index < S.OutputCount; Index++) {
    if (S.Outputs[Index].Child.Handle == nullptr) {
      return EFI_SUCCESS;
    }
  }
  return EFI_ALREADY_STARTED;
}

// Makes one output's child; its mode is the configured video resolution's when it has one.
EFI_STATUS MakeOutput(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, DisplayOutput &D) {
  UINT32 Width = 0, Height = 0, ModeNumber = 0;
  if (ConfiguredVideoResolution(&Width, &Height)) {
    for (UINT32 Index = 0; Index < State().Modes.size(); Index++) {
      if (State().Modes[Index].HorizontalResolution == Width && State().Modes[Index].VerticalResolution == Height) {
        ModeNumber = Index;
        break;
      }
    }
  }
  EFI_STATUS Status = EnterMode(D, ModeNumber);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  ACPI_ADR_DEVICE_PATH Node = {{ACPI_DEVICE_PATH, ACPI_ADR_DP, {sizeof(ACPI_ADR_DEVICE_PATH), 0}}, D.Address};
  D.Child.Controller = Controller;
  D.Child.Path = ChildPath(Controller, &Node, sizeof(Node));
  return AddChildDevice(This, D.Child);
}

EFI_STATUS EFIAPI Start(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *Remaining) {
  GraphicsState &S = State();
  bool Opened = false;
  if (S.Controller == nullptr) {
    EFI_STATUS Status = OpenByDriver(Controller, gEfiPciIoProtocolGuid, nullptr, This);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    S.Controller = Controller;
    Opened = true;
  } else if (Controller != S.Controller) {
    return EFI_ALREADY_STARTED;
  }
  if (Remaining != nullptr && IsEnd(Remaining)) {
    return EFI_SUCCESS;  // the controller alone
  }
  DisplayOutput *Named = Remaining != nullptr ? NamedOutput(Remaining) : nullptr;
  EFI_STATUS Status = Remaining != nullptr && Named == nullptr ? EFI_UNSUPPORTED : EFI_SUCCESS;
  for (size_t Index = 0; !EFI_ERROR(Status) && Index < S.OutputCount; Index++) {
    DisplayOutput &D = S.Outputs[Index];
    if (D.Child.Handle == nullptr && (Named == nullptr || Named == &D)) {
      Status = MakeOutput(This, Controller, D);
    }
  }
  if (EFI_ERROR(Status) && Opened) {
    for (size_t Index = 0; Index < S.OutputCount; Index++) {
      RemoveChildDevice(This, S.Outputs[Index].Child);
    }
    CloseByDriver(Controller, gEfiPciIoProtocolGuid, This);
    S.Controller = nullptr;
  }
  return Status;
}

EFI_STATUS EFIAPI Stop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, UINTN Count, EFI_HANDLE *Children) {
  GraphicsState &S = State();
  if (Controller != S.Controller) {
    return EFI_DEVICE_ERROR;
  }
  if (Count == 0) {
    for (size_t Index = 0; Index < S.OutputCount; Index++) {
      if (S.Outputs[Index].Child.Handle != nullptr) {
        return EFI_DEVICE_ERROR;  // the children go first
      }
    }
    CloseByDriver(Controller, gEfiPciIoProtocolGuid, This);
    S.Controller = nullptr;
    return EFI_SUCCESS;
  }
  EFI_STATUS Result = EFI_SUCCESS;
  for (UINTN Child = 0; Child < Count; Child++) {
    DisplayOutput *D = nullptr;
    for (size_t Index = 0; Index < S.OutputCount; Index++) {
      if (Children[Child] != nullptr && S.Outputs[Index].Child.Handle == Children[Child]) {
        D = &S.Outputs[Index];
      }
    }
    EFI_STATUS Status = D != nullptr ? RemoveChildDevice(This, D->Child) : EFI_DEVICE_ERROR;
    if (EFI_ERROR(Status)) {
      Result = Status;
    }
  }
  return Result;
}

const CHAR16 *Name(EFI_HANDLE Controller, EFI_HANDLE Child) {
  GraphicsState &S = State();
  if (Controller == nullptr || Controller != S.Controller) {
    return nullptr;
  }
  if (Child == nullptr) {
    return u"Testbed VGA Controller";
  }
  for (size_t Index = 0; Index < S.OutputCount; Index++) {
    if (S.Outputs[Index].Child.Handle == Child) {
      return kOutputNames[Index];
    }
  }
  return nullptr;
}

}  // namespace

const StandInDriver kGraphicsDriver = {
    u"Testbed Graphics Output Driver", {0xB4C27D19, 0x0E6A, 0x4F38, {0xA1, 0x5D, 0x92, 0x47, 0x3B, 0xE0, 0x6C, 0x85}},
    0x10, Supported, Start, Stop, Name,
};

void ApplyConfiguredResolution() {
  GraphicsState &S = State();
  UINT32 Width = 0, Height = 0;
  if (!ConfiguredVideoResolution(&Width, &Height)) {
    return;
  }
  for (size_t Index = 0; Index < S.OutputCount; Index++) {
    DisplayOutput &D = S.Outputs[Index];
    for (UINT32 Mode = 0; D.Child.Handle != nullptr && Mode < S.Modes.size(); Mode++) {
      if (S.Modes[Mode].HorizontalResolution == Width && S.Modes[Mode].VerticalResolution == Height) {
        if (D.Mode.Mode != Mode) {
          (void)EnterMode(D, Mode);  // a failure leaves a mode whose Blt answers EFI_DEVICE_ERROR
        }
        break;
      }
    }
  }
}

bool IsFirstDisplayOutput(EFI_HANDLE Handle) {
  return Handle != nullptr && Handle == State().Outputs[0].Child.Handle;
}

bool ConfiguredVideoResolution(UINT32 *Width, UINT32 *Height) {
  PCD_PROTOCOL *Pcd = nullptr;
  if (BootServices() == nullptr ||
      EFI_ERROR(BootServices()->LocateProtocol(&gPcdProtocolGuid, nullptr, reinterpret_cast<VOID **>(&Pcd)))) {
    return false;
  }
  *Width = Pcd->Get32(PcdToken(PcdVideoHorizontalResolution));
  *Height = Pcd->Get32(PcdToken(PcdVideoVerticalResolution));
  return *Width != 0 && *Height != 0;
}

void ResetGraphics() {
  GraphicsState &S = State();
  S.Controller = nullptr;
  S.Modes.clear();
  std::vector<std::pair<uint32_t, uint32_t>> Sizes = Config().GraphicsModes;
  if (Sizes.empty()) {
    Sizes.push_back({kDefaultWidth, kDefaultHeight});
  }
  for (auto [Width, Height] : Sizes) {
    S.Modes.push_back({0, Width, Height, PixelBlueGreenRedReserved8BitPerColor, {0, 0, 0, 0}, Width});
  }
  S.OutputCount = Config().DisplayOutputs == 2 ? 2 : 1;
  for (size_t Index = 0; Index < 2; Index++) {
    DisplayOutput &D = S.Outputs[Index];
    D.Child = ChildDevice{};
    D.Address = kOutputAddresses[Index];
    // Mode 0 until the output is made, which gives it its picture.
    D.Pixels.Clear(0);
    DescribeMode(D, 0);
    D.Output = {QueryMode, SetMode, Blt, &D.Mode};
    BuildEdid(D.Edid);
    D.Discovered = {sizeof(D.Edid), D.Edid};
    D.Active = {sizeof(D.Edid), D.Edid};
    D.Child.Protocols = {{&gEfiGraphicsOutputProtocolGuid, &D.Output},
                         {&gEfiEdidDiscoveredProtocolGuid, &D.Discovered},
                         {&gEfiEdidActiveProtocolGuid, &D.Active}};
  }
}

}  // namespace testbed::drivers
