// The testbed's device and processor models: what the processor layer reaches in the native
// build, and what the testbed core calls when it traps an image's privileged instructions.
// Host code (may use the standard library). One machine per process; the buses serialise the
// processors' threads (Testbed/Processors.h), the processor state is each thread's processor's.
//
// Buses: port I/O (16-bit ports, widths 1, 2 and 4) and MMIO (64-bit addresses, widths 1, 2, 4
// and 8). A port no device claims reads as all ones and ignores writes; MMIO nobody claims is
// left to the caller (plain memory).
//
// Built-in devices: the debug port 0x402 (captured, optionally copied to a log file), a 16550
// UART at 0x3F8 (transmitter always empty, output captured, input from a queue) and the CMOS/RTC
// at 0x70/0x71. Further model files of this library add their devices by defining, in namespace
// testbed::devices and starting at the beginning of a line,
//     void InstallPciHostBridge() {
// (any name "Install<Device>", no parameters): it registers the device's ports or MMIO range and
// returns the device to its power-on state. The build collects these definitions; ResetDevices()
// (and the first bus access) calls every one, in file-name order.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace testbed::devices {

// ---- Port I/O bus ----
struct PortHandler {
  std::function<uint32_t(uint16_t Port, unsigned Width)> Read;               // nullptr: all ones
  std::function<void(uint16_t Port, unsigned Width, uint32_t Value)> Write;  // nullptr: ignored
};
// Claims ports [First, First + Count); a later registration of the same port replaces it.
void RegisterPorts(uint16_t First, uint16_t Count, PortHandler Handler);
void UnregisterPorts(uint16_t First, uint16_t Count);
uint32_t PortRead(uint16_t Port, unsigned Width);
void PortWrite(uint16_t Port, unsigned Width, uint32_t Value);
// String port I/O (rep ins / rep outs): Count units, each one PortRead/PortWrite of the port.
// Each call counts as one string transfer, so tests can tell it from single accesses.
void PortReadString(uint16_t Port, unsigned Width, uint64_t Count, void *Buffer);
void PortWriteString(uint16_t Port, unsigned Width, uint64_t Count, const void *Buffer);
uint64_t StringTransferCount();
// Trapped rep ins / rep outs of image code: Count units from or to Buffer, Step bytes apart
// (negative under the direction flag), each one access of the port as PortRead/PortWrite make
// it, with the port looked up and the machine locked once for the whole string. Not counted as
// string transfers (those are the processor layer's own calls).
void PortReadUnits(uint16_t Port, unsigned Width, uint64_t Count, uint8_t *Buffer, int64_t Step);
void PortWriteUnits(uint16_t Port, unsigned Width, uint64_t Count, const uint8_t *Buffer, int64_t Step);

// ---- MMIO bus ----
struct MmioHandler {
  std::function<uint64_t(uint64_t Address, unsigned Width)> Read;
  std::function<void(uint64_t Address, unsigned Width, uint64_t Value)> Write;
};
// Claims [Base, Base + Size); ranges must not overlap (a new one replaces any it overlaps).
void RegisterMmio(uint64_t Base, uint64_t Size, MmioHandler Handler);
void UnregisterMmio(uint64_t Base);
bool MmioClaims(uint64_t Address);
uint64_t MmioRead(uint64_t Address, unsigned Width);  // claimed addresses only (else all ones)
void MmioWrite(uint64_t Address, unsigned Width, uint64_t Value);

// ---- Reset ----
// Drops every registration and state (captures, registers, hooks, CMOS) and installs the
// built-in devices again, then every model file's installer.
void ResetDevices();
// Gives back the machine lock that the calling thread still holds from device handlers it left
// without returning (an early-phase run ended by a port write: the debug-exit port, a sleep
// request), so that the processors' other threads can reach the devices again.
void ReleaseMachineLockHeld();

// ---- Debug port 0x402 ----
const std::string &DebugPortText();   // every byte written since the last clear
void ClearDebugPortText();
void SetDebugLogFile(const std::string &Path);  // also append each byte there; empty: stop

// ---- 16550 UARTs: COM1 at 0x3F8 (Com 0), COM2 0x2F8, COM3 0x3E8, COM4 0x2E8 ----
constexpr unsigned kUartCount = 4;
inline constexpr uint16_t kUartBases[kUartCount] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
const std::string &SerialText(unsigned Com = 0);  // bytes the transmitter sent
void ClearSerialText(unsigned Com = 0);
void PushSerialInput(const std::string &Bytes, unsigned Com = 0);  // bytes the receiver will deliver
void SetSerialLogFile(const std::string &Path);  // COM1's bytes
struct UartRegisters {                 // what software last programmed
  uint8_t Ier, Lcr, Mcr, Fcr, Scratch;
  uint16_t Divisor;                    // DLM:DLL
};
UartRegisters SerialRegisters(unsigned Com = 0);

// ---- CMOS / RTC at 0x70 (index, bit 7 masks NMI) and 0x71 (data) ----
struct RtcTime {
  uint16_t Year;   // 1900-2099
  uint8_t Month, Day, Hour, Minute, Second;  // 24-hour binary values
};
void SetRtcTime(const RtcTime &Time);
RtcTime GetRtcTime();
uint8_t CmosByte(uint8_t Index);          // raw register, as the data port would read it
void SetCmosByte(uint8_t Index, uint8_t Value);

// The emulator's memory-size registers, as it fills them from the machine's RAM: 0x34/0x35 the
// RAM between 16 MiB and LowRamTop, 0x5B-0x5D the RAM above 4 GiB, both in 64 KiB units (the
// 16-bit field is saturated). 0x0F (the shutdown status, 0xFE for an S3 resume) is an ordinary
// register that SetCmosByte sets.
void SetCmosMemorySizes(uint64_t LowRamTop, uint64_t HighRamBytes);

// ---- System control port A at 0x92 ----
uint8_t SystemControlPortA();  // bit 1: A20 enabled (0 at power-on)
unsigned FastResetCount();     // writes with bit 0 set

// ---- Processor state ----
struct CpuidResult {
  uint32_t Eax, Ebx, Ecx, Edx;
};
// Leaves nobody set are the host processor's own answer.
void SetCpuid(uint32_t Leaf, uint32_t SubLeaf, CpuidResult Result);
CpuidResult Cpuid(uint32_t Leaf, uint32_t SubLeaf);
// MSRs read as what was last written (0 if never); a handler, when set, sees every access first
// and returns true when it handled it.
using MsrHandler = std::function<bool(uint32_t Index, bool IsWrite, uint64_t &Value)>;
void SetMsrHandler(MsrHandler Handler);
uint64_t ReadMsr(uint32_t Index);
void WriteMsr(uint32_t Index, uint64_t Value);
uint64_t ReadTsc();                      // advances on every read

// The processor back at power-on (registers, MSRs, CPUID overrides); devices keep their state.
void ResetProcessor();
bool InterruptsEnabled();
void SetInterruptsEnabled(bool Enabled);
uint64_t ControlRegister(unsigned Index);          // 0, 2, 3 or 4
void SetControlRegister(unsigned Index, uint64_t Value);
uint64_t DebugRegister(unsigned Index);            // 0-3, 6, 7
void SetDebugRegister(unsigned Index, uint64_t Value);
struct DescriptorRegister {
  uint16_t Limit;
  uint64_t Base;
};
DescriptorRegister Idtr();
void SetIdtr(DescriptorRegister Value);
DescriptorRegister Gdtr();
void SetGdtr(DescriptorRegister Value);
// Where the IDTR model keeps its base: SEC's temporary-RAM migration (an assembly leaf) moves it
// there without a call.
uint64_t *IdtrBaseCell();
// Segment registers by their encoding number (0 ES, 1 CS, 2 SS, 3 DS, 4 FS, 5 GS), as the
// firmware last loaded them; they change nothing else.
uint16_t SegmentRegister(unsigned Index);
void SetSegmentRegister(unsigned Index, uint16_t Selector);
// wbinvd (WriteBack) and invd: counted, since the caches are the host's.
void NoteCacheInvalidation(bool WriteBack);
uint64_t CacheInvalidationCount(bool WriteBack);

// ---- Memory-type-range registers (in ReadMsr/WriteMsr) ----
// MtrrCap 0xFE (VCNT, the fixed-range bit; read-only, the same on every processor), and on each
// processor its own MtrrDefType 0x2FF, variable pairs 0x200 + 2i / 0x201 + 2i for i below VCNT
// (at most 32 modelled) and eleven fixed-range registers; all 0 at power-on, kept across INIT. A write with reserved bits set (the address bits above CPUID
// 0x80000008's width included) or an undefined type, to MtrrCap or to a register the processor
// does not have is a fault: recorded, and the register keeps its value.
constexpr unsigned kFixedMtrrCount = 11, kMaximumVariableMtrrs = 32;
struct MtrrCapability {
  unsigned VariableCount = 8;  // VCNT, bits 0-7 of MtrrCap
  bool FixedRanges = true;     // bit 8
};
void SetMtrrCapability(MtrrCapability Capability);
MtrrCapability GetMtrrCapability();
struct MtrrWrite {             // one accepted write, with the processor's state at that moment
  uint32_t Msr;
  uint64_t Value;
  bool CacheDisabled;          // CR0.CD
  bool GlobalPages;            // CR4.PGE
  bool InterruptsEnabled;
  uint64_t WriteBackInvalidations;  // wbinvd count so far (on that processor)
  unsigned Processor;          // the writing processor's index
};
const std::vector<MtrrWrite> &MtrrWrites();
unsigned MtrrWriteCount(uint32_t Msr);
const std::vector<std::string> &MtrrFaults();  // "wrmsr 0x200, 0x...: reserved bits", ...
void ClearMtrrLog();                           // writes, counts and faults

// ---- The Vyr hypervisor's CPUID range (native runs: images see the host's CPUID) ----
// Leaf: 0x40000000 + n x 0x100; its EBX, ECX, EDX spell "VyrVMMVyrVMM", Leaf + 1 gives the
// version (major in EAX bits 16-31), Leaf + 2 the hypercall page count (EAX) and the MSR that
// registers each page (EBX), whose writes are recorded. Until ResetProcessor.
struct VyrHypervisor {
  uint32_t Leaf = 0x40000000;
  uint16_t Major = 1, Minor = 0;
  uint32_t HypercallPages = 1;
  uint32_t HypercallMsr = 0x40000000;
};
void SetVyrHypervisor(const VyrHypervisor &Hypervisor);
const std::vector<uint64_t> &VyrHypercallMsrWrites();

// Linux answers a user-mode sidt itself (UMIP emulation): base kUmipIdtBase, limit 0, no
// signal. Loads and stores within kUmipIdtWindow bytes below or above that base fault; this model
// claims them and serves them from the table the IDTR model points at (the services slot just
// below its base, the descriptors above).
constexpr uint64_t kUmipIdtBase = 0xFFFFFFFFFFFF0000ull;
constexpr uint64_t kUmipIdtWindow = 0x1000;

// ---- Debug-exit port 0xF4 (4 ports) ----
// Writing v ends the run with exit code (v << 1) | 1, as the emulator's device does. The handler
// (default: flush and std::exit) receives that code; tests replace it.
constexpr uint16_t kDebugExitPort = 0xF4;
using DebugExitHandler = std::function<void(int ExitCode)>;
DebugExitHandler SetDebugExitHandler(DebugExitHandler Handler);  // returns the previous one

// ---- Breakpoint, halt and dead loop ----
// The default breakpoint and dead-loop handlers treat the stop as a failed assertion: they
// record the last "ASSERT ..." line of the debug port (or "breakpoint"/"dead loop" when there is
// none) and report it through the stop reporter: a line on stderr unless one is set (the
// test-support library's main sets one that fails the running test). Both return: a native dead
// loop never loops.
using StopHandler = std::function<void()>;
using StopReporter = void (*)(const std::string &Text);
StopReporter SetStopReporter(StopReporter Reporter);  // returns the previous one
StopHandler SetBreakpointHandler(StopHandler Handler);  // returns the previous one
StopHandler SetDeadLoopHandler(StopHandler Handler);
StopHandler SetHaltHandler(StopHandler Handler);       // default: returns at once
void Breakpoint();
void DeadLoop();
// On an AP (Testbed/Processors.h) a halt parks the processor until its next INIT-SIPI-SIPI.
void Halt();
// pause, monitor and mwait: on an AP a pending INIT is taken at a pause, and mwait waits until
// the monitored 32-bit word changes; on the BSP mwait is a halt.
void Pause();
void Monitor(uint64_t Address);
void Mwait();
uint64_t HaltCount();
const std::vector<std::string> &RecordedAssertions();  // texts the default handlers recorded
void ClearRecordedAssertions();

// Lets a test expect assertions: while alive, breakpoints and dead loops are counted and their
// assertion texts kept here instead of failing the test.
class AssertionCatcher {
 public:
  AssertionCatcher();
  ~AssertionCatcher();
  AssertionCatcher(const AssertionCatcher &) = delete;
  AssertionCatcher &operator=(const AssertionCatcher &) = delete;
  unsigned Count() const { return static_cast<unsigned>(Texts_.size()); }
  const std::vector<std::string> &Texts() const { return Texts_; }  // "ASSERT file(line): expr"

 private:
  std::vector<std::string> Texts_;
  StopHandler PreviousBreakpoint_, PreviousDeadLoop_;
};

}  // namespace testbed::devices
