// The utilities protocol: sizes, copies, appends and instance walking on small paths.
#include <gtest/gtest.h>

#include "DevicePathTestSupport.h"
#include "TestbedDevicePathText.h"

namespace {

using namespace dptest;

// These tests call the testbed's utilities protocol record directly on small hand-built paths and
// compare whole byte strings. Expected values come from the same node builders as the inputs, so
// layout, end nodes and lengths are all checked at once. Results the calls allocate go through a
// helper that copies and then frees them; inputs stay owned by the test's own buffers.
EFI_DEVICE_PATH_PROTOCOL *Dp(Bytes &B) { return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(B.data()); }

// The size is taken and the bytes copied before the free, as the buffer is gone afterwards. A null
// result becomes an empty vector, so a failed call shows up as a mismatch with the expected path
// instead of a crash.
Bytes Take(EFI_DEVICE_PATH_PROTOCOL *Path) {
  if (Path == nullptr) {
    return {};
  }
  UINTN Size = testbed::gDevicePathUtilities.GetDevicePathSize(Path);
  auto *Raw = reinterpret_cast<uint8_t *>(Path);
  Bytes Result(Raw, Raw + Size);
  testbed::DevicePathTextFree(Path);
  return Result;
}

const Bytes kA = Node(1, 1, {U8(0), U8(1)});
const Bytes kB = Node(3, 5, {U8(2), U8(0)});

TEST(DevicePathUtilities, SizeAndCopies) {
  auto &U = testbed::gDevicePathUtilities;
  Bytes P = Path({kA, kB});
  EXPECT_EQ(U.GetDevicePathSize(Dp(P)), 6u + 6u + 4u);
  EXPECT_EQ(U.GetDevicePathSize(nullptr), 0u);
  // The first node gives its length as 0, less than its own 4-byte header, so a walk that trusted
  // it would never advance.
  Bytes Broken = {1, 1, 0, 0, 0x7F, 0xFF, 4, 0};
  EXPECT_EQ(U.GetDevicePathSize(Dp(Broken)), 0u);
  EXPECT_EQ(U.DuplicateDevicePath(Dp(Broken)), nullptr);
  EXPECT_EQ(Take(U.DuplicateDevicePath(Dp(P))), P);
  EXPECT_EQ(U.DuplicateDevicePath(nullptr), nullptr);
}

TEST(DevicePathUtilities, Appends) {
  auto &U = testbed::gDevicePathUtilities;
  Bytes P1 = Path({kA});
  Bytes P2 = Path({kB});
  // Dp takes a mutable reference, so the const node needs a copy.
  Bytes NodeB = kB;
  EXPECT_EQ(Take(U.AppendDevicePath(Dp(P1), Dp(P2))), Path({kA, kB}));
  EXPECT_EQ(Take(U.AppendDevicePath(nullptr, Dp(P2))), P2);
  EXPECT_EQ(Take(U.AppendDevicePath(nullptr, nullptr)), End());
  EXPECT_EQ(Take(U.AppendDeviceNode(Dp(P1), Dp(NodeB))), Path({kA, kB}));
  EXPECT_EQ(Take(U.AppendDeviceNode(nullptr, Dp(NodeB))), Path({kB}));
  EXPECT_EQ(Take(U.AppendDeviceNode(Dp(P1), nullptr)), P1);
  EXPECT_EQ(Take(U.AppendDevicePathInstance(Dp(P1), Dp(P2))), Path({kA, EndInstance(), kB}));
  EXPECT_EQ(U.AppendDevicePathInstance(Dp(P1), nullptr), nullptr);
}

TEST(DevicePathUtilities, Instances) {
  auto &U = testbed::gDevicePathUtilities;
  Bytes Multi = Path({kA, kB, EndInstance(), kB});
  EXPECT_TRUE(U.IsDevicePathMultiInstance(Dp(Multi)));
  Bytes Single = Path({kA});
  EXPECT_FALSE(U.IsDevicePathMultiInstance(Dp(Single)));

  EFI_DEVICE_PATH_PROTOCOL *Cursor = Dp(Multi);
  UINTN Size = 99;
  EXPECT_EQ(Take(U.GetNextDevicePathInstance(&Cursor, &Size)), Path({kA, kB}));
  // 6 + 6 + 4: the size counts the end node that closes the returned copy.
  EXPECT_EQ(Size, 16u);
  ASSERT_NE(Cursor, nullptr);
  EXPECT_EQ(Take(U.GetNextDevicePathInstance(&Cursor, &Size)), Path({kB}));
  EXPECT_EQ(Size, 10u);
  EXPECT_EQ(Cursor, nullptr);
  EXPECT_EQ(U.GetNextDevicePathInstance(&Cursor, &Size), nullptr);
  EXPECT_EQ(Size, 0u);
}

TEST(DevicePathUtilities, CreateNode) {
  auto &U = testbed::gDevicePathUtilities;
  // A length of 3 cannot hold the 4-byte node header.
  EXPECT_EQ(U.CreateDeviceNode(1, 1, 3), nullptr);
  auto *Node = reinterpret_cast<uint8_t *>(U.CreateDeviceNode(4, 4, 8));
  ASSERT_NE(Node, nullptr);
  EXPECT_EQ(Bytes(Node, Node + 8), Raw({4, 4, 8, 0, 0, 0, 0, 0}));
  testbed::DevicePathTextFree(Node);
}

}  // namespace
