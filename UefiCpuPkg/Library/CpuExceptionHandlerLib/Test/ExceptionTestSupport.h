// What the exception-handler tests share: the foundation's services with a 32-gate IDT of the
// test's own (the services slot below it), the PM timer for the spin locks, and the handler
// data the library left in its HOB.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include <Library/BaseLib.h>
#include <Library/HobLib.h>
#include <Testbed/Devices.h>
#include <Testbed/Processors.h>

#include "../CpuExceptionCommon.h"
#include "ModuleServices.h"

EFI_STATUS EFIAPI AcpiTimerLibConstructor(EFI_PEI_FILE_HANDLE FileHandle, CONST EFI_PEI_SERVICES **PeiServices);

class ExceptionTest : public EarlyModule {
 protected:
  static constexpr uint64_t kSecHandler = 0x0000123456789ABCull;

  void SetUp() override {
    testbed::devices::ResetDevices();
    EarlyModule::SetUp();
    AcpiTimerLibConstructor(nullptr, Services());
    UseIdt(32);
  }

  // An IDT of Gates gates, each as SEC left it (kSecHandler + vector, type 0x8F, selector 8).
  void UseIdt(unsigned Gates) {
    Idt_.assign(1 + 2 * Gates, 0);
    Idt_[0] = reinterpret_cast<uint64_t>(Services());
    for (unsigned Vector = 0; Vector < Gates; Vector++) {
      IA32_IDT_GATE_DESCRIPTOR &G = Gate(Vector);
      uint64_t Handler = kSecHandler + Vector;
      G.OffsetLow = uint16_t(Handler);
      G.OffsetHigh = uint16_t(Handler >> 16);
      G.OffsetUpper = uint32_t(Handler >> 32);
      G.Selector = 8;
      G.GateType = 0x8F;
    }
    testbed::devices::SetIdtr({uint16_t(Gates * 16 - 1), reinterpret_cast<uint64_t>(&Idt_[1])});
  }

  IA32_IDT_GATE_DESCRIPTOR &Gate(unsigned Vector) {
    return reinterpret_cast<IA32_IDT_GATE_DESCRIPTOR *>(&Idt_[1])[Vector];
  }

  EXCEPTION_HANDLER_DATA *HandlerData() {
    std::vector<EFI_HOB_GUID_TYPE *> Hobs = GuidHobs(gCpuExceptionHandlerDataHobGuid);
    return Hobs.size() == 1 ? *reinterpret_cast<EXCEPTION_HANDLER_DATA **>(Hobs[0] + 1) : nullptr;
  }

 private:
  std::vector<uint64_t> Idt_;
};
