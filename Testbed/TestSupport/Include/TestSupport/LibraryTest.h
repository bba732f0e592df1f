// The library-test machine: a testbed machine with a list of library constructors run on it and
// the pool guard, which fails a test that leaks pool. Host test code (header only; the test links
// TestbedCore).
//
//   class HiiLibTest : public testbed::test::LibraryTest {
//    protected:
//     void SetUp() override {
//       ASSERT_TRUE(StartMachine({UefiBootServicesTableLibConstructor, UefiHiiServicesLibConstructor}));
//     }
//   };
#pragma once

#include <gtest/gtest.h>

#include <Uefi.h>

#include <TestSupport/LibraryMachine.h>
#include <TestSupport/PoolGuard.h>

#include <initializer_list>
#include <vector>

namespace testbed::test {

// Builds Config's machine and runs Constructors in order on it, with the firmware's image handle.
inline ::testing::AssertionResult StartLibraryMachine(const MachineConfig &Config,
                                                      std::initializer_list<LibraryConstructor> Constructors) {
  EFI_STATUS Status = CreateMachine(Config);
  if (EFI_ERROR(Status)) {
    return ::testing::AssertionFailure() << "the machine was not built: status 0x" << std::hex << Status;
  }
  size_t Index = 0;
  for (LibraryConstructor Constructor : Constructors) {
    Status = Constructor(FirmwareImageHandle(), SystemTable());
    if (EFI_ERROR(Status)) {
      return ::testing::AssertionFailure() << "library constructor " << Index << " returned status 0x" << std::hex
                                           << Status;
    }
    Index++;
  }
  return ::testing::AssertionSuccess();
}

class LibraryTest : public ::testing::Test {
 protected:
  // Builds the machine, runs Constructors, then starts the pool guard.
  ::testing::AssertionResult StartMachine(std::initializer_list<LibraryConstructor> Constructors,
                                          const MachineConfig &Config = LibraryMachineConfig()) {
    ::testing::AssertionResult Started = StartLibraryMachine(Config, Constructors);
    if (Started) {
      PoolGuard::Install(BootServices());
      Guarded_ = true;
    }
    return Started;
  }

  // Runs a library constructor whose pool the guard counts; its Destructor (when given) runs at
  // TearDown, newest first, before the leak check.
  ::testing::AssertionResult ConstructGuarded(LibraryConstructor Constructor, LibraryConstructor Destructor = nullptr) {
    EFI_STATUS Status = Constructor(FirmwareImageHandle(), SystemTable());
    if (EFI_ERROR(Status)) {
      return ::testing::AssertionFailure() << "library constructor returned status 0x" << std::hex << Status;
    }
    if (Destructor != nullptr) {
      Destructors_.push_back(Destructor);
    }
    return ::testing::AssertionSuccess();
  }

  void TearDown() override {
    for (auto At = Destructors_.rbegin(); At != Destructors_.rend(); ++At) {
      EXPECT_EQ((*At)(FirmwareImageHandle(), SystemTable()), EFI_SUCCESS);
    }
    Destructors_.clear();
    if (Guarded_) {
      EXPECT_TRUE(PoolGuard::NothingLeaked());
      PoolGuard::Uninstall(BootServices());
      Guarded_ = false;
    }
  }

 private:
  std::vector<LibraryConstructor> Destructors_;
  bool Guarded_ = false;
};

}  // namespace testbed::test
