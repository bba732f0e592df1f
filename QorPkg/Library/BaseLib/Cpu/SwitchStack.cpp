// Calling an entry point on a new stack, and the 64-bit paging switch that cannot happen here.
#include "../BaseLibInternals.h"

// Switches the stack pointer to NewStack minus the callee's 32-byte register save area and calls
// EntryPoint (Context1, Context2) with the Microsoft x64 convention. The stack switch is ordinary
// code, not a privileged instruction, so it is the same in images and natively.
VOID EFIAPI SwitchStack(SWITCH_STACK_ENTRY_POINT EntryPoint, VOID *Context1, VOID *Context2, VOID *NewStack) {
  ASSERT (EntryPoint != NULL);
  ASSERT (NewStack != NULL);
  ASSERT (((UINTN)NewStack & (16 - 1)) == 0);
  UINT8 *Top = (UINT8 *)NewStack - 32;
  // The callee may change every register the convention lets it: rax, rcx, rdx, r8-r11 and
  // xmm0-xmm5. rbx keeps the old stack pointer across the call.
  __asm__ volatile(
      "mov %%rsp, %%rbx\n\t"
      "mov %[Top], %%rsp\n\t"
      "call *%[Entry]\n\t"
      "mov %%rbx, %%rsp"
      : "+c"(Context1), "+d"(Context2)
      : [Top] "r"(Top), [Entry] "r"(EntryPoint)
      : "rbx", "rax", "r8", "r9", "r10", "r11", "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "memory", "cc");
  // The entry point must never come back.
  ASSERT (FALSE);
}

// Entering 64-bit paging is a step of 32-bit code; a 64-bit caller has nothing to switch.
VOID EFIAPI EnablePaging64(UINT16 Cs, UINT64 EntryPoint, UINT64 Context1, UINT64 Context2, UINT64 NewStack) {
  ASSERT (EntryPoint != 0);
  ASSERT (NewStack != 0);
  ASSERT (FALSE);
}
