// Trapped instructions: the decoder on a table of encodings, then real instructions executed
// from the arena, caught by the signal handlers and emulated against the device models.
#include <sys/mman.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include <Testbed/Core.h>
#include <Testbed/Devices.h>

#include "../TrapDecode.h"

namespace dev = testbed::devices;

namespace {

struct PortLog {
  std::vector<std::tuple<uint16_t, unsigned, uint32_t>> Writes;
  std::vector<std::pair<uint16_t, unsigned>> Reads;
};

// Claims ports 0x80-0x8F (writes logged) and 0x90-0x9F (reads answer 0x12345678 cut to width).
PortLog &ClaimTestPorts() {
  static PortLog Log;
  Log = PortLog{};
  dev::RegisterPorts(0x80, 0x20, dev::PortHandler{
                                     [](uint16_t Port, unsigned Width) -> uint32_t {
                                       Log.Reads.emplace_back(Port, Width);
                                       return 0x12345678u & (Width == 4 ? 0xFFFFFFFFu : (1u << (8 * Width)) - 1);
                                     },
                                     [](uint16_t Port, unsigned Width, uint32_t Value) {
                                       Log.Writes.emplace_back(Port, Width, Value);
                                     }});
  return Log;
}

struct DecodeCase {
  const char *Name;
  std::vector<uint8_t> Code;
  uint64_t Rax, Rdx;
  size_t Length;             // bytes the instruction takes
  int WrittenWidth;          // 0: no write expected
  uint32_t WrittenValue;
  int ReadWidth;             // 0: no read expected
  uint64_t RaxAfter;
};

TEST(TrapDecode, PortInstructionsInEveryForm) {
  const DecodeCase Cases[] = {
      {"out imm8, al", {0xE6, 0x80}, 0xAABBCCDD, 0, 2, 1, 0xDD, 0, 0xAABBCCDD},
      {"out imm8, eax", {0xE7, 0x80}, 0xAABBCCDD, 0, 2, 4, 0xAABBCCDD, 0, 0xAABBCCDD},
      {"out imm8, ax", {0x66, 0xE7, 0x80}, 0xAABBCCDD, 0, 3, 2, 0xCCDD, 0, 0xAABBCCDD},
      {"out dx, al", {0xEE}, 0x11, 0x81, 1, 1, 0x11, 0, 0x11},
      {"out dx, ax", {0x66, 0xEF}, 0x2222, 0x81, 2, 2, 0x2222, 0, 0x2222},
      {"out dx, eax", {0xEF}, 0x33333333, 0x81, 1, 4, 0x33333333, 0, 0x33333333},
      {"in al, imm8", {0xE4, 0x90}, 0xFFFFFFFFFFFFFFFF, 0, 2, 0, 0, 1, 0xFFFFFFFFFFFFFF78},
      {"in ax, dx", {0x66, 0xED}, 0xFFFFFFFFFFFFFFFF, 0x90, 2, 0, 0, 2, 0xFFFFFFFFFFFF5678},
      {"in eax, dx clears the upper half", {0xED}, 0xFFFFFFFFFFFFFFFF, 0x90, 1, 0, 0, 4, 0x12345678},
      {"in al, dx", {0xEC}, 0, 0x90, 1, 0, 0, 1, 0x78},
  };
  for (const DecodeCase &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    PortLog &Log = ClaimTestPorts();
    testbed::TrapRegisters R = {};
    R.Rax = Case.Rax;
    R.Rdx = Case.Rdx;
    R.Rip = 0x1000;
    ASSERT_EQ(testbed::EmulateInstruction(R, Case.Code.data(), Case.Code.size()), testbed::TrapAction::Emulated);
    EXPECT_EQ(R.Rip, 0x1000 + Case.Length);
    EXPECT_EQ(R.Rax, Case.RaxAfter);
    if (Case.WrittenWidth != 0) {
      ASSERT_EQ(Log.Writes.size(), 1u);
      EXPECT_EQ(std::get<1>(Log.Writes[0]), static_cast<unsigned>(Case.WrittenWidth));
      EXPECT_EQ(std::get<2>(Log.Writes[0]), Case.WrittenValue);
    }
    if (Case.ReadWidth != 0) {
      ASSERT_EQ(Log.Reads.size(), 1u);
      EXPECT_EQ(Log.Reads[0].second, static_cast<unsigned>(Case.ReadWidth));
    }
  }
}

TEST(TrapDecode, StringFormsWithRepAndDirection) {
  PortLog &Log = ClaimTestPorts();
  const char Text[] = "abc";
  testbed::TrapRegisters R = {};
  R.Rsi = reinterpret_cast<uint64_t>(Text);
  R.Rcx = 3;
  R.Rdx = 0x82;
  const uint8_t RepOutsb[] = {0xF3, 0x6E};
  ASSERT_EQ(testbed::EmulateInstruction(R, RepOutsb, sizeof(RepOutsb)), testbed::TrapAction::Emulated);
  EXPECT_EQ(R.Rip, 2u);
  EXPECT_EQ(R.Rcx, 0u);
  EXPECT_EQ(R.Rsi, reinterpret_cast<uint64_t>(Text) + 3);
  ASSERT_EQ(Log.Writes.size(), 3u);
  EXPECT_EQ(std::get<2>(Log.Writes[2]), static_cast<uint32_t>('c'));

  // insw backwards (direction flag), without rep: one element.
  uint16_t Words[2] = {0, 0};
  R = {};
  R.Rdi = reinterpret_cast<uint64_t>(&Words[1]);
  R.Rdx = 0x90;
  R.Rflags = 1u << 10;
  R.Rcx = 7;
  const uint8_t Insw[] = {0x66, 0x6D};
  ASSERT_EQ(testbed::EmulateInstruction(R, Insw, sizeof(Insw)), testbed::TrapAction::Emulated);
  EXPECT_EQ(Words[1], 0x5678);
  EXPECT_EQ(R.Rdi, reinterpret_cast<uint64_t>(&Words[0]));
  EXPECT_EQ(R.Rcx, 7u);
}

TEST(TrapDecode, ProcessorInstructions) {
  testbed::TrapRegisters R = {};
  R.Rcx = 0xC0000080;
  R.Rdx = 0x1;
  R.Rax = 0x501;
  const uint8_t Wrmsr[] = {0x0F, 0x30};
  ASSERT_EQ(testbed::EmulateInstruction(R, Wrmsr, 2), testbed::TrapAction::Emulated);
  EXPECT_EQ(dev::ReadMsr(0xC0000080), 0x100000501ull);
  R.Rax = R.Rdx = 0;
  const uint8_t Rdmsr[] = {0x0F, 0x32};
  ASSERT_EQ(testbed::EmulateInstruction(R, Rdmsr, 2), testbed::TrapAction::Emulated);
  EXPECT_EQ(R.Rax, 0x501u);
  EXPECT_EQ(R.Rdx, 0x1u);

  const uint8_t Sti[] = {0xFB}, Cli[] = {0xFA}, Hlt[] = {0xF4};
  ASSERT_EQ(testbed::EmulateInstruction(R, Sti, 1), testbed::TrapAction::Emulated);
  EXPECT_TRUE(dev::InterruptsEnabled());
  ASSERT_EQ(testbed::EmulateInstruction(R, Cli, 1), testbed::TrapAction::Emulated);
  EXPECT_FALSE(dev::InterruptsEnabled());
  uint64_t Rip = R.Rip;
  EXPECT_EQ(testbed::EmulateInstruction(R, Hlt, 1), testbed::TrapAction::Halt);
  EXPECT_EQ(R.Rip, Rip + 1);

  const uint8_t Others[][3] = {{0x0F, 0x01, 0xD0}, {0x90, 0, 0}, {0x66, 0x66, 0x66}};
  for (const auto &Code : Others) {
    EXPECT_EQ(testbed::EmulateInstruction(R, Code, sizeof(Code)), testbed::TrapAction::NotHandled);
  }
}

// The early phase's processor instructions: control registers, descriptor tables, caches,
// segment loads and monitor/mwait.
TEST(TrapDecode, EarlyPhaseProcessorInstructions) {
  testbed::TrapRegisters R = {};
  // mov cr3, rax; mov rcx, cr3; mov cr4, r9 (REX.B); mov rax, cr0
  R.Rax = 0x9000;
  const uint8_t ToCr3[] = {0x0F, 0x22, 0xD8};
  ASSERT_EQ(testbed::EmulateInstruction(R, ToCr3, 3), testbed::TrapAction::Emulated);
  EXPECT_EQ(dev::ControlRegister(3), 0x9000u);
  EXPECT_EQ(R.Rip, 3u);
  const uint8_t FromCr3[] = {0x0F, 0x20, 0xD9};
  ASSERT_EQ(testbed::EmulateInstruction(R, FromCr3, 3), testbed::TrapAction::Emulated);
  EXPECT_EQ(R.Rcx, 0x9000u);
  R.R9 = 0x6F8;
  const uint8_t ToCr4[] = {0x41, 0x0F, 0x22, 0xE1};
  ASSERT_EQ(testbed::EmulateInstruction(R, ToCr4, 4), testbed::TrapAction::Emulated);
  EXPECT_EQ(dev::ControlRegister(4), 0x6F8u);
  const uint8_t FromCr0[] = {0x0F, 0x20, 0xC0};
  ASSERT_EQ(testbed::EmulateInstruction(R, FromCr0, 3), testbed::TrapAction::Emulated);
  EXPECT_EQ(R.Rax, dev::ControlRegister(0));
  const uint8_t Cr8[] = {0x44, 0x0F, 0x20, 0xC0};  // CR8 is not modelled
  EXPECT_EQ(testbed::EmulateInstruction(R, Cr8, 4), testbed::TrapAction::NotHandled);

  // lidt [rcx+8], lgdt [rsp+rdx*2] (SIB), lidt [rip+disp32]
  alignas(8) uint8_t Table[32] = {};
  const uint16_t Limit = 0x21F;
  const uint64_t Base = 0x817DE0;
  std::memcpy(Table + 8, &Limit, 2);
  std::memcpy(Table + 10, &Base, 8);
  R.Rcx = reinterpret_cast<uint64_t>(Table);
  const uint8_t Lidt[] = {0x0F, 0x01, 0x59, 0x08};
  ASSERT_EQ(testbed::EmulateInstruction(R, Lidt, 4), testbed::TrapAction::Emulated);
  EXPECT_EQ(dev::Idtr().Base, Base);
  EXPECT_EQ(dev::Idtr().Limit, Limit);
  R.Rsp = reinterpret_cast<uint64_t>(Table);
  R.Rdx = 4;
  const uint8_t Lgdt[] = {0x0F, 0x01, 0x14, 0x54};
  ASSERT_EQ(testbed::EmulateInstruction(R, Lgdt, 4), testbed::TrapAction::Emulated);
  EXPECT_EQ(dev::Gdtr().Base, Base);
  R.Rip = reinterpret_cast<uint64_t>(Table) - 7 + 8;  // the next instruction's address + 0 = Table + 8
  const uint8_t LidtRip[] = {0x0F, 0x01, 0x1D, 0, 0, 0, 0};
  dev::SetIdtr({0, 0});
  ASSERT_EQ(testbed::EmulateInstruction(R, LidtRip, 7), testbed::TrapAction::Emulated);
  EXPECT_EQ(dev::Idtr().Base, Base);

  // wbinvd, invd; mov ds, ax; mov ss, [rcx]; mov cs, ax is refused
  const uint64_t WriteBacks = dev::CacheInvalidationCount(true), Plain = dev::CacheInvalidationCount(false);
  const uint8_t Wbinvd[] = {0x0F, 0x09}, Invd[] = {0x0F, 0x08};
  ASSERT_EQ(testbed::EmulateInstruction(R, Wbinvd, 2), testbed::TrapAction::Emulated);
  ASSERT_EQ(testbed::EmulateInstruction(R, Invd, 2), testbed::TrapAction::Emulated);
  EXPECT_EQ(dev::CacheInvalidationCount(true), WriteBacks + 1);
  EXPECT_EQ(dev::CacheInvalidationCount(false), Plain + 1);
  R.Rax = 0x18;
  const uint8_t MovDs[] = {0x8E, 0xD8};
  ASSERT_EQ(testbed::EmulateInstruction(R, MovDs, 2), testbed::TrapAction::Emulated);
  EXPECT_EQ(dev::SegmentRegister(3), 0x18u);
  const uint16_t Selector = 0x10;
  R.Rcx = reinterpret_cast<uint64_t>(&Selector);
  const uint8_t MovSs[] = {0x8E, 0x11};
  ASSERT_EQ(testbed::EmulateInstruction(R, MovSs, 2), testbed::TrapAction::Emulated);
  EXPECT_EQ(dev::SegmentRegister(2), 0x10u);
  const uint8_t MovCs[] = {0x8E, 0xC8};
  EXPECT_EQ(testbed::EmulateInstruction(R, MovCs, 2), testbed::TrapAction::NotHandled);

  // lretq: on to the return address, the selector recorded as CS, both popped; the 32-bit form
  // is not emulated
  uint64_t FarFrame[3] = {0x1234560, 0x38, 0xAA};
  R.Rsp = reinterpret_cast<uint64_t>(FarFrame);
  const uint8_t Lretq[] = {0x48, 0xCB}, Lret[] = {0xCB};
  ASSERT_EQ(testbed::EmulateInstruction(R, Lretq, 2), testbed::TrapAction::Emulated);
  EXPECT_EQ(R.Rip, 0x1234560u);
  EXPECT_EQ(R.Rsp, reinterpret_cast<uint64_t>(&FarFrame[2]));
  EXPECT_EQ(dev::SegmentRegister(1), 0x38u);
  EXPECT_EQ(testbed::EmulateInstruction(R, Lret, 1), testbed::TrapAction::NotHandled);

  // monitor goes on; mwait waits like hlt
  uint64_t Rip = R.Rip;
  const uint8_t Monitor[] = {0x0F, 0x01, 0xC8}, Mwait[] = {0x0F, 0x01, 0xC9};
  ASSERT_EQ(testbed::EmulateInstruction(R, Monitor, 3), testbed::TrapAction::Emulated);
  EXPECT_EQ(testbed::EmulateInstruction(R, Mwait, 3), testbed::TrapAction::Halt);
  EXPECT_EQ(R.Rip, Rip + 6);
}

// Device memory: the model at 0x7F000000 logs writes and answers reads with a pattern.
struct MmioLog {
  std::vector<std::tuple<uint64_t, unsigned, uint64_t>> Writes;
};
MmioLog &ClaimTestMmio() {
  static MmioLog Log;
  Log = MmioLog{};
  dev::RegisterMmio(0x7F000000, 0x1000,
                    dev::MmioHandler{[](uint64_t Address, unsigned Width) -> uint64_t {
                                       uint64_t Pattern = 0x8877665544332211ull + (Address & 0xFFF);
                                       return Width == 8 ? Pattern : Pattern & ((1ull << (8 * Width)) - 1);
                                     },
                                     [](uint64_t Address, unsigned Width, uint64_t Value) {
                                       Log.Writes.emplace_back(Address, Width, Value);
                                     }});
  return Log;
}

struct MmioCase {
  const char *Name;
  std::vector<uint8_t> Code;
  size_t Length;
  int WriteWidth;       // 0: a load
  uint64_t Written;
  unsigned Register;    // the register a load fills
  uint64_t After;       // its value after
};

TEST(TrapDecode, DeviceMemoryMoves) {
  const uint64_t Fill = 0xFFFFFFFFFFFFFFFFull;
  const MmioCase Cases[] = {
      {"mov eax, [rcx]", {0x8B, 0x01}, 2, 0, 0, 0, 0x44332211},
      {"mov rdx, [rcx+8]", {0x48, 0x8B, 0x51, 0x08}, 4, 0, 0, 2, 0x8877665544332211},
      {"mov r9w, [rcx]", {0x66, 0x44, 0x8B, 0x09}, 4, 0, 0, 9, 0xFFFFFFFFFFFF2211},
      {"mov ah, [rcx]", {0x8A, 0x21}, 2, 0, 0, 0, 0xFFFFFFFFFFFF11FF},
      {"movzx eax, byte [rcx+disp32]", {0x0F, 0xB6, 0x81, 0, 1, 0, 0}, 7, 0, 0, 0, 0x11},
      {"movzx ebx, word [rsp+rcx]", {0x0F, 0xB7, 0x1C, 0x0C}, 4, 0, 0, 3, 0x2211},
      {"mov [rcx], esi", {0x89, 0x31}, 2, 4, 0x33333333, 0, 0},
      {"mov [rcx], r10", {0x4C, 0x89, 0x11}, 3, 8, 0x1010101010101010, 0, 0},
      {"mov [rcx], dl", {0x88, 0x11}, 2, 1, 0x22, 0, 0},
      {"mov dword [rcx], imm32", {0xC7, 0x01, 0x78, 0x56, 0x34, 0x12}, 6, 4, 0x12345678, 0, 0},
      {"mov qword [rcx], -1", {0x48, 0xC7, 0x01, 0xFF, 0xFF, 0xFF, 0xFF}, 7, 8, Fill, 0, 0},
      {"mov word [rcx], imm16", {0x66, 0xC7, 0x01, 0x34, 0x12}, 5, 2, 0x1234, 0, 0},
      {"mov byte [rip+disp32], imm8", {0xC6, 0x05, 0, 0, 0, 0, 0x5A}, 7, 1, 0x5A, 0, 0},
  };
  for (const MmioCase &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    MmioLog &Log = ClaimTestMmio();
    testbed::TrapRegisters R = {};
    R.Rax = R.Rbx = R.Rdx = R.R9 = Fill;
    R.Rsi = 0x33333333;
    R.Rdx = Case.WriteWidth == 1 ? 0x22 : R.Rdx;
    R.R10 = 0x1010101010101010;
    R.Rip = 0x2000;
    ASSERT_EQ(testbed::EmulateMmioAccess(R, Case.Code.data(), Case.Code.size(), 0x7F000000),
              testbed::TrapAction::Emulated);
    EXPECT_EQ(R.Rip, 0x2000 + Case.Length);
    if (Case.WriteWidth == 0) {
      EXPECT_EQ(testbed::GeneralRegister(R, Case.Register), Case.After);
    } else {
      ASSERT_EQ(Log.Writes.size(), 1u);
      EXPECT_EQ(std::get<1>(Log.Writes[0]), static_cast<unsigned>(Case.WriteWidth));
      EXPECT_EQ(std::get<2>(Log.Writes[0]), Case.Written);
    }
  }
  // Not a move between a register and memory: left alone.
  const std::vector<uint8_t> Others[] = {{0x8B, 0xC1}, {0x01, 0x01}, {0xC7, 0x09, 0, 0, 0, 0}, {0x0F, 0xBE, 0x01}};
  for (const auto &Code : Others) {
    testbed::TrapRegisters R = {};
    EXPECT_EQ(testbed::EmulateMmioAccess(R, Code.data(), Code.size(), 0x7F000000), testbed::TrapAction::NotHandled);
  }
  dev::UnregisterMmio(0x7F000000);
}

TEST(TrapDecode, DeviceMemoryStringMoves) {
  // The model answers 0x8877665544332211 + offset; the other end is a buffer of ordinary memory.
  constexpr uint64_t kDevice = 0x7F000000, kDirection = 1u << 10;
  struct StringCase {
    const char *Name;
    std::vector<uint8_t> Code;
    uint64_t Rcx, Rflags;
    bool SourceInDevice;  // else the destination is
    std::vector<std::tuple<uint64_t, unsigned, uint64_t>> Writes;
    std::vector<uint8_t> Buffer;  // its first bytes after
    uint64_t Rax;
    int64_t Advance;  // of the device-side pointer
    uint64_t RcxAfter;
  };
  const StringCase Cases[] = {
      {"rep movsb from the device", {0xF3, 0xA4}, 3, 0, true, {}, {0x11, 0x12, 0x13}, 0, 3, 0},
      {"rep movsq from the device", {0xF3, 0x48, 0xA5}, 1, 0, true, {},
       {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}, 0, 8, 0},
      {"std; rep movsb from the device", {0xF3, 0xA4}, 2, kDirection, true, {}, {0x11, 0x12}, 0, -2, 0},
      {"movsw to the device", {0x66, 0xA5}, 9, 0, false, {{kDevice, 2, 0xB2A1}}, {}, 0, 2, 9},
      {"rep movsd to the device", {0xF3, 0xA5}, 2, 0, false,
       {{kDevice, 4, 0xD4C3B2A1}, {kDevice + 4, 4, 0x08070605}}, {}, 0, 8, 0},
      {"rep stosq to the device", {0xF3, 0x48, 0xAB}, 2, 0, false,
       {{kDevice, 8, 0x0123456789ABCDEF}, {kDevice + 8, 8, 0x0123456789ABCDEF}}, {}, 0x0123456789ABCDEF, 16, 0},
      {"rep stosb with RCX 0", {0xF3, 0xAA}, 0, 0, false, {}, {}, 0x0123456789ABCDEF, 0, 0},
      {"lodsd from the device", {0xAD}, 5, 0, true, {}, {}, 0x44332211, 4, 5},
      {"lodsq from the device", {0x48, 0xAD}, 5, 0, true, {}, {}, 0x8877665544332211, 8, 5},
  };
  for (const StringCase &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    MmioLog &Log = ClaimTestMmio();
    uint8_t Buffer[16] = {0xA1, 0xB2, 0xC3, 0xD4, 5, 6, 7, 8};
    testbed::TrapRegisters R = {};
    R.Rax = 0x0123456789ABCDEF;
    R.Rcx = Case.Rcx;
    R.Rflags = Case.Rflags;
    R.Rip = 0x3000;
    const uint64_t BufferAt = reinterpret_cast<uint64_t>(Buffer) + ((Case.Rflags & kDirection) ? 1 : 0);
    const uint64_t DeviceAt = kDevice + ((Case.Rflags & kDirection) ? 1 : 0);
    (Case.SourceInDevice ? R.Rsi : R.Rdi) = DeviceAt;
    (Case.SourceInDevice ? R.Rdi : R.Rsi) = BufferAt;
    ASSERT_EQ(testbed::EmulateMmioAccess(R, Case.Code.data(), Case.Code.size(), DeviceAt),
              testbed::TrapAction::Emulated);
    EXPECT_EQ(R.Rip, 0x3000 + Case.Code.size());
    EXPECT_EQ(R.Rcx, Case.RcxAfter);
    EXPECT_EQ((Case.SourceInDevice ? R.Rsi : R.Rdi) - DeviceAt, static_cast<uint64_t>(Case.Advance));
    EXPECT_EQ(Log.Writes, Case.Writes);
    for (size_t Index = 0; Index < Case.Buffer.size(); Index++) {
      EXPECT_EQ(Buffer[Index], Case.Buffer[Index]) << Index;
    }
    if (Case.Rax != 0) {
      EXPECT_EQ(R.Rax, Case.Rax);
    }
  }
  // A rep prefix on a plain move is no instruction the testbed knows.
  const uint8_t RepMov[] = {0xF3, 0x8B, 0x01};
  testbed::TrapRegisters R = {};
  EXPECT_EQ(testbed::EmulateMmioAccess(R, RepMov, sizeof(RepMov), kDevice), testbed::TrapAction::NotHandled);
  dev::UnregisterMmio(kDevice);
}

// Real instructions run from a page of the arena, as image code does.
class TrappedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testbed::MachineConfig Config;
    Config.MemoryBytes = 32ull << 20;
    ASSERT_EQ(testbed::CreateMachine(Config), EFI_SUCCESS);
    ASSERT_EQ(testbed::BootServices()->AllocatePages(AllocateAnyPages, EfiLoaderCode, 1, &Page), EFI_SUCCESS);
  }
  // Copies the code to the page and calls it (the Microsoft convention, as images use).
  uint64_t Run(const std::vector<uint8_t> &Code, uint64_t Argument = 0) {
    std::memcpy(reinterpret_cast<void *>(Page), Code.data(), Code.size());
    auto *Fn = reinterpret_cast<uint64_t(__attribute__((ms_abi)) *)(uint64_t)>(Page);
    return Fn(Argument);
  }
  EFI_PHYSICAL_ADDRESS Page = 0;
};

TEST_F(TrappedTest, OutToTheDebugPortIsEmulated) {
  dev::ClearDebugPortText();
  uint64_t Before = testbed::EmulatedInstructionCount();
  // mov dx, 0x402; mov al, 'Q'; out dx, al; mov al, '\n'; out dx, al; mov eax, 7; ret
  Run({0x66, 0xBA, 0x02, 0x04, 0xB0, 'Q', 0xEE, 0xB0, '\n', 0xEE, 0xB8, 7, 0, 0, 0, 0xC3});
  EXPECT_EQ(dev::DebugPortText(), "Q\n");
  EXPECT_EQ(testbed::EmulatedInstructionCount(), Before + 2);
}

TEST_F(TrappedTest, RepOutsbAndInFromAModel) {
  PortLog &Log = ClaimTestPorts();
  const char Text[] = "port";
  // rep outsb to 0x83 from RCX(argument) = text, 4 bytes; then in eax, 0x90; ret
  // mov rsi, rcx; mov ecx, 4; mov dx, 0x83; rep outsb; in eax, 0x90; ret
  uint64_t Result = Run({0x48, 0x89, 0xCE, 0xB9, 4, 0, 0, 0, 0x66, 0xBA, 0x83, 0x00, 0xF3, 0x6E, 0xE5, 0x90, 0xC3},
                        reinterpret_cast<uint64_t>(Text));
  ASSERT_EQ(Log.Writes.size(), 4u);
  EXPECT_EQ(std::get<2>(Log.Writes[3]), static_cast<uint32_t>('t'));
  EXPECT_EQ(Result, 0x12345678u);
}

TEST_F(TrappedTest, BreakpointAndHaltRunTheirHooksOutsideTheHandler) {
  int Breakpoints = 0, Halts = 0;
  auto PreviousBreakpoint = dev::SetBreakpointHandler([&] { Breakpoints++; });
  auto PreviousHalt = dev::SetHaltHandler([&] { Halts++; });
  // int3; hlt; sti; cli; mov eax, 5; ret: the hooks run and the code goes on.
  uint64_t Result = Run({0xCC, 0xF4, 0xFB, 0xFA, 0xB8, 5, 0, 0, 0, 0xC3});
  dev::SetBreakpointHandler(PreviousBreakpoint);
  dev::SetHaltHandler(PreviousHalt);
  EXPECT_EQ(Result, 5u);
  EXPECT_EQ(Breakpoints, 1);
  EXPECT_EQ(Halts, 1);
  EXPECT_FALSE(dev::InterruptsEnabled());
}

TEST_F(TrappedTest, DeviceMemoryIsEmulatedAtItsAddress) {
  MmioLog &Log = ClaimTestMmio();
  // mov dword [rcx+0x10], 0xCAFE; mov eax, [rcx+0x20]; ret
  uint64_t Result = Run({0xC7, 0x41, 0x10, 0xFE, 0xCA, 0, 0, 0x8B, 0x41, 0x20, 0xC3}, 0x7F000000);
  dev::UnregisterMmio(0x7F000000);
  ASSERT_EQ(Log.Writes.size(), 1u);
  EXPECT_EQ(std::get<0>(Log.Writes[0]), 0x7F000010u);
  EXPECT_EQ(std::get<2>(Log.Writes[0]), 0xCAFEu);
  EXPECT_EQ(Result, (0x8877665544332211ull + 0x20) & 0xFFFFFFFF);
}

TEST_F(TrappedTest, MsrAccessFromCode) {
  // mov ecx, 0x1B; rdmsr; or eax, 0x800; wrmsr; rdmsr; ret
  dev::WriteMsr(0x1B, 0xFEE00100);
  uint64_t Result = Run({0xB9, 0x1B, 0, 0, 0, 0x0F, 0x32, 0x0D, 0x00, 0x08, 0, 0, 0x0F, 0x30, 0x0F, 0x32, 0xC3});
  EXPECT_EQ(Result, 0xFEE00900u);
  EXPECT_EQ(dev::ReadMsr(0x1B), 0xFEE00900u);
}

TEST_F(TrappedTest, EarlyPhaseInstructionsFromCode) {
  // The services slot through sidt's fixed answer: a table in the arena, loaded with lidt, then
  // read below the base sidt reports; mov cr3 and monitor/mwait (SIGILL) on the way.
  alignas(16) static uint64_t Idt[1 + 32] = {};
  Idt[0] = 0x5E5E5E5E;
  struct [[gnu::packed]] {
    uint16_t Limit;
    uint64_t Base;
  } Descriptor = {0xFF, reinterpret_cast<uint64_t>(&Idt[1])};
  int Halts = 0;
  auto PreviousHalt = dev::SetHaltHandler([&] { Halts++; });
  // lidt [rcx]; sidt [rsp-16]; mov rax, [rsp-14]; mov rdx, 0x9000; mov cr3, rdx;
  // xor eax... keep rax: mov r8, [rax-8]; mov qword [rax-8], 0x77; monitor; mwait; mov rax, r8; ret
  uint64_t Result = Run({0x0F, 0x01, 0x19,                          // lidt [rcx]
                         0x0F, 0x01, 0x4C, 0x24, 0xF0,              // sidt [rsp-16]
                         0x48, 0x8B, 0x44, 0x24, 0xF2,              // mov rax, [rsp-14]
                         0x48, 0xC7, 0xC2, 0x00, 0x90, 0, 0,        // mov rdx, 0x9000
                         0x0F, 0x22, 0xDA,                          // mov cr3, rdx
                         0x4C, 0x8B, 0x40, 0xF8,                    // mov r8, [rax-8]
                         0x48, 0xC7, 0x40, 0xF8, 0x77, 0, 0, 0,     // mov qword [rax-8], 0x77
                         0x31, 0xC9, 0x31, 0xD2,                    // xor ecx, ecx; xor edx, edx
                         0x0F, 0x01, 0xC8, 0x0F, 0x01, 0xC9,        // monitor; mwait
                         0x4C, 0x89, 0xC0, 0xC3},                   // mov rax, r8; ret
                        reinterpret_cast<uint64_t>(&Descriptor));
  dev::SetHaltHandler(PreviousHalt);
  EXPECT_EQ(Result, 0x5E5E5E5Eu);
  EXPECT_EQ(Idt[0], 0x77u);
  EXPECT_EQ(dev::Idtr().Base, reinterpret_cast<uint64_t>(&Idt[1]));
  EXPECT_EQ(dev::ControlRegister(3), 0x9000u);
  EXPECT_EQ(Halts, 1);
}

TEST_F(TrappedTest, StringMovesThroughTheSidtWindow) {
  // The foundation's own move of the services slot and the table: the bytes below and at the
  // base sidt reports are copied out with rep movsb, two quadwords go back in with rep movsq, and
  // lodsq with the direction flag set reads the first descriptor.
  alignas(16) static uint64_t Idt[1 + 32], Copy[1 + 32];
  for (uint64_t Index = 0; Index < 33; Index++) {
    Idt[Index] = 0x1000 + Index;
    Copy[Index] = 0;
  }
  static const uint64_t Source[2] = {0x5107, 0xD35C};
  struct [[gnu::packed]] {
    uint16_t Limit;
    uint64_t Base, Destination, Source;
  } Descriptor = {0xFF, reinterpret_cast<uint64_t>(&Idt[1]), reinterpret_cast<uint64_t>(Copy),
                  reinterpret_cast<uint64_t>(Source)};
  uint64_t Result = Run({0x0F, 0x01, 0x19,                // lidt [rcx]
                         0x49, 0x89, 0xC8,                // mov r8, rcx
                         0x49, 0x8B, 0x78, 0x0A,          // mov rdi, [r8+10]
                         0x0F, 0x01, 0x4C, 0x24, 0xF0,    // sidt [rsp-16]
                         0x48, 0x8B, 0x74, 0x24, 0xF2,    // mov rsi, [rsp-14]
                         0x48, 0x83, 0xEE, 0x08,          // sub rsi, 8
                         0xB9, 0x08, 0x01, 0, 0,          // mov ecx, 0x108
                         0xF3, 0xA4,                      // rep movsb
                         0x49, 0x8B, 0x70, 0x12,          // mov rsi, [r8+18]
                         0x48, 0x8B, 0x7C, 0x24, 0xF2,    // mov rdi, [rsp-14]
                         0x48, 0x83, 0xEF, 0x08,          // sub rdi, 8
                         0xB9, 0x02, 0, 0, 0,             // mov ecx, 2
                         0xF3, 0x48, 0xA5,                // rep movsq
                         0xFD,                            // std
                         0x48, 0x8B, 0x74, 0x24, 0xF2,    // mov rsi, [rsp-14]
                         0x48, 0xAD,                      // lodsq
                         0xFC, 0xC3},                     // cld; ret
                        reinterpret_cast<uint64_t>(&Descriptor));
  for (uint64_t Index = 0; Index < 33; Index++) {
    EXPECT_EQ(Copy[Index], 0x1000 + Index) << Index;
  }
  EXPECT_EQ(Idt[0], 0x5107u);
  EXPECT_EQ(Idt[1], 0xD35Cu);
  EXPECT_EQ(Idt[2], 0x1002u);
  EXPECT_EQ(Result, 0xD35Cu);
}

// Erased memory filled on first touch: only the pages touched, by image code or the testbed's, are
// filled (the access then runs on the filled page), with the range's protection; the rest keep
// what they held until touched.
TEST_F(TrappedTest, ErasedPagesAreFilledWhereTouched) {
  void *Mapped = mmap(nullptr, 4 * 0x1000, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(Mapped, MAP_FAILED);
  auto *Bytes = static_cast<uint8_t *>(Mapped);
  std::memset(Bytes, 0x5A, 4 * 0x1000);
  const uint64_t Base = reinterpret_cast<uint64_t>(Bytes);
  ASSERT_TRUE(testbed::FillOnFirstTouch(Base, 4 * 0x1000, 0xFF, PROT_READ | PROT_WRITE));
  const uint64_t Before = testbed::EmulatedInstructionCount();
  EXPECT_EQ(Bytes[0x10], 0xFF);                       // a load by the testbed
  Bytes[0x1000 + 7] = 0x12;                           // a store
  // mov al, [rcx]; ret: a load by image code
  EXPECT_EQ(Run({0x8A, 0x01, 0xC3}, Base + 0x2FFF) & 0xFF, 0xFFu);
  EXPECT_EQ(testbed::EmulatedInstructionCount(), Before) << "a fill is no emulated instruction";
  EXPECT_EQ(Bytes[0x1000 + 7], 0x12);
  EXPECT_EQ(Bytes[0x1000 + 8], 0xFF);
  testbed::ForgetFillOnFirstTouch(Base, 4 * 0x1000);
  mprotect(Bytes + 0x3000, 0x1000, PROT_READ);
  EXPECT_EQ(Bytes[0x3000], 0x5A) << "an untouched page is not filled";
  EXPECT_FALSE(testbed::FillOnFirstTouch(Base + 1, 0x1000, 0xFF, PROT_READ)) << "whole pages only";
  munmap(Mapped, 4 * 0x1000);
}

}  // namespace
