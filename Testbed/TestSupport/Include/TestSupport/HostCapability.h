// Skips and required tools. A test may skip only for a host capability the machine may lack (user
// namespaces, a tap device, KVM), through QOR_SKIP_WITHOUT_HOST_CAPABILITY; the test-support main
// fails the program on any other skip. A tool that ./fw installs is required: a test that needs
// one asserts ToolsInstalled, which fails when the tool is missing. Host test code.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

namespace testbed::test {

// Every allowed skip message starts with this.
inline constexpr char kHostCapabilityMissing[] = "host capability missing: ";

// Whether Name is an executable file in a folder of PATH.
bool ProgramOnPath(const std::string &Name);

// Success when every tool is on PATH; otherwise a failure naming the missing ones.
::testing::AssertionResult ToolsInstalled(std::initializer_list<std::string> Names);

}  // namespace testbed::test

// Skips the running test for lack of a host capability: What says which and why.
#define QOR_SKIP_WITHOUT_HOST_CAPABILITY(What) GTEST_SKIP() << ::testbed::test::kHostCapabilityMissing << What
