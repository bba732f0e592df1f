// The graphics stand-in: on the VGA controller (class 03 00) it makes the display child
// (AcpiAdr) with graphics output (the machine's modes, 800x600 alone by default, over a frame
// buffer kept by the testbed; it starts in mode 0) and the EDID it discovered and uses.
#include <cstring>

#include <Protocol/EdidActive.h>
#include <Protocol/EdidDiscovered.h>
#include <Protocol/GraphicsOutput.h>

#include "DriversInternal.h"

namespace testbed::drivers {
namespace {

constexpr UINT32 kDefaultWidth = 800, kDefaultHeight = 600;
// Where the frame buffer appears to the machine's software (inside the root bridge's memory range).
constexpr EFI_PHYSICAL_ADDRESS kFrameBufferBase = 0xC0000000;

struct GraphicsState {
  ChildDevice Child;
  std::vector<EFI_GRAPHICS_OUTPUT_MODE_INFORMATION> Modes;
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION Info;  // the current mode's
  EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE Mode;
  EFI_GRAPHICS_OUTPUT_PROTOCOL Output;
  std::vector<EFI_GRAPHICS_OUTPUT_BLT_PIXEL> Pixels;
  UINT8 Edid[128];
  EFI_EDID_DISCOVERED_PROTOCOL Discovered;
  EFI_EDID_ACTIVE_PROTOCOL Active;
};

GraphicsState &State() {
  static GraphicsState Instance;
  return Instance;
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

// The mode's record and a cleared frame buffer of its size.
void EnterMode(UINT32 ModeNumber) {
  GraphicsState &S = State();
  S.Info = S.Modes[ModeNumber];
  const UINT32 Width = S.Info.HorizontalResolution, Height = S.Info.VerticalResolution;
  S.Mode = {UINT32(S.Modes.size()), ModeNumber, &S.Info, sizeof(S.Info), kFrameBufferBase,
            Width * Height * sizeof(EFI_GRAPHICS_OUTPUT_BLT_PIXEL)};
  S.Pixels.assign(size_t(Width) * Height, EFI_GRAPHICS_OUTPUT_BLT_PIXEL{});
}

EFI_STATUS EFIAPI QueryMode(EFI_GRAPHICS_OUTPUT_PROTOCOL *This, UINT32 ModeNumber, UINTN *SizeOfInfo,
                            EFI_GRAPHICS_OUTPUT_MODE_INFORMATION **Info) {
  if (This != &State().Output || SizeOfInfo == nullptr || Info == nullptr || ModeNumber >= State().Modes.size()) {
    return EFI_INVALID_PARAMETER;
  }
  VOID *Copy = nullptr;
  if (EFI_ERROR(BootServices()->AllocatePool(EfiBootServicesData, sizeof(State().Info), &Copy))) {
    return EFI_OUT_OF_RESOURCES;
  }
  std::memcpy(Copy, &State().Modes[ModeNumber], sizeof(State().Info));
  *Info = static_cast<EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *>(Copy);
  *SizeOfInfo = sizeof(State().Info);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SetMode(EFI_GRAPHICS_OUTPUT_PROTOCOL *This, UINT32 ModeNumber) {
  if (This != &State().Output) {
    return EFI_INVALID_PARAMETER;
  }
  if (ModeNumber >= State().Modes.size()) {
    return EFI_UNSUPPORTED;
  }
  EnterMode(ModeNumber);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Blt(EFI_GRAPHICS_OUTPUT_PROTOCOL *This, EFI_GRAPHICS_OUTPUT_BLT_PIXEL *Buffer,
                      EFI_GRAPHICS_OUTPUT_BLT_OPERATION Operation, UINTN SourceX, UINTN SourceY, UINTN DestinationX,
                      UINTN DestinationY, UINTN Width, UINTN Height, UINTN Delta) {
  GraphicsState &S = State();
  const UINTN kWidth = S.Info.HorizontalResolution, kHeight = S.Info.VerticalResolution;
  if (This != &S.Output || static_cast<UINT32>(Operation) >= EfiGraphicsOutputBltOperationMax || Width == 0 ||
      Height == 0 || (Operation != EfiBltVideoToVideo && Buffer == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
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
  std::vector<EFI_GRAPHICS_OUTPUT_BLT_PIXEL> Copy;
  if (Operation == EfiBltVideoToVideo) {
    Copy = S.Pixels;  // overlapping moves read the picture as it was
  }
  for (UINTN Row = 0; Row < Height; Row++) {
    for (UINTN Column = 0; Column < Width; Column++) {
      switch (Operation) {
        case EfiBltVideoFill:
          S.Pixels[(DestinationY + Row) * kWidth + DestinationX + Column] = *Buffer;
          break;
        case EfiBltVideoToBltBuffer:
          std::memcpy(Bytes + (DestinationY + Row) * Delta + (DestinationX + Column) * sizeof(*Buffer),
                      &S.Pixels[(SourceY + Row) * kWidth + SourceX + Column], sizeof(*Buffer));
          break;
        case EfiBltBufferToVideo:
          std::memcpy(&S.Pixels[(DestinationY + Row) * kWidth + DestinationX + Column],
                      Bytes + (SourceY + Row) * Delta + (SourceX + Column) * sizeof(*Buffer), sizeof(*Buffer));
          break;
        default:
          S.Pixels[(DestinationY + Row) * kWidth + DestinationX + Column] =
              Copy[(SourceY + Row) * kWidth + SourceX + Column];
          break;
      }
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Supported(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                            EFI_DEVICE_PATH_PROTOCOL *Remaining) {
  return SupportedOnPciClass(This, Controller, 0x0300);
}

EFI_STATUS EFIAPI Start(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *Remaining) {
  GraphicsState &S = State();
  if (S.Child.Controller != nullptr) {
    return EFI_ALREADY_STARTED;
  }
  EFI_STATUS Status = OpenByDriver(Controller, gEfiPciIoProtocolGuid, nullptr, This);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  ACPI_ADR_DEVICE_PATH Node = {{ACPI_DEVICE_PATH, ACPI_ADR_DP, {sizeof(ACPI_ADR_DEVICE_PATH), 0}}, 0x80010100};
  return StartOnlyChild(This, Controller, S.Child, &Node, sizeof(Node));
}

EFI_STATUS EFIAPI Stop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, UINTN Count, EFI_HANDLE *Children) {
  return StopChildDevice(This, Controller, Count, Children, State().Child);
}

const CHAR16 *Name(EFI_HANDLE Controller, EFI_HANDLE Child) {
  return OnlyChildName(State().Child, Controller, Child, u"Testbed VGA Controller", u"Testbed Graphics Output 800x600");
}

}  // namespace

const StandInDriver kGraphicsDriver = {
    u"Testbed Graphics Output Driver", {0xB4C27D19, 0x0E6A, 0x4F38, {0xA1, 0x5D, 0x92, 0x47, 0x3B, 0xE0, 0x6C, 0x85}},
    0x10, Supported, Start, Stop, Name,
};

void ResetGraphics() {
  GraphicsState &S = State();
  S.Child = ChildDevice{};
  S.Modes.clear();
  std::vector<std::pair<uint32_t, uint32_t>> Sizes = Config().GraphicsModes;
  if (Sizes.empty()) {
    Sizes.push_back({kDefaultWidth, kDefaultHeight});
  }
  for (auto [Width, Height] : Sizes) {
    S.Modes.push_back({0, Width, Height, PixelBlueGreenRedReserved8BitPerColor, {0, 0, 0, 0}, Width});
  }
  EnterMode(0);
  S.Output = {QueryMode, SetMode, Blt, &S.Mode};
  BuildEdid(S.Edid);
  S.Discovered = {sizeof(S.Edid), S.Edid};
  S.Active = {sizeof(S.Edid), S.Edid};
  S.Child.Protocols = {{&gEfiGraphicsOutputProtocolGuid, &S.Output},
                       {&gEfiEdidDiscoveredProtocolGuid, &S.Discovered},
                       {&gEfiEdidActiveProtocolGuid, &S.Active}};
}

}  // namespace testbed::drivers
