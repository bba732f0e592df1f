// Address tests and conversions, the ones'-complement sum and the seed.
#include "NetTestSupport.h"

#include <cstring>

namespace nettest {
namespace {

// Lets a single test body carry the expectations of both releases where their behaviour differs;
// tests for functions found in only one release are selected by the preprocessor instead.
constexpr bool kOlder = QOR_RELEASE_OLDER != 0;

// Builds an address in host byte order with the first part on top: Ip(10, 0, 0, 1) is 0x0A000001.
// Widening before the shift keeps a first part of 128 or more out of the sign bit of an int.
IP4_ADDR Ip(UINT8 A, UINT8 B, UINT8 C, UINT8 D) { return IP4_ADDR(A) << 24 | IP4_ADDR(B) << 16 | IP4_ADDR(C) << 8 | D; }

TEST(NetAddress, MaskLengthsAndClasses) {
  EXPECT_EQ(NetGetMaskLength(0xFFFFFF00), 24);
  EXPECT_EQ(NetGetMaskLength(0), 0);
  EXPECT_EQ(NetGetMaskLength(0xFFFFFFFF), 32);
  // The one bits of 0xFF00FF00 are not contiguous, so it is no valid mask. The answer for that is
  // 33, one past the longest real length, while 0 stays a valid length for the empty mask.
  EXPECT_EQ(NetGetMaskLength(0xFF00FF00), 33);
  for (INTN Length = 0; Length <= 32; Length++) {
    EXPECT_EQ(NetGetMaskLength(gIp4AllMasks[Length]), Length);
  }
  // The class follows from the leading bits of the first byte: 10 starts with 0, 172 with 10, 192
  // with 110, 224 with 1110 and 240 with 1111.
  EXPECT_EQ(NetGetIpClass(Ip(10, 0, 0, 1)), IP4_ADDR_CLASSA);
  EXPECT_EQ(NetGetIpClass(Ip(172, 16, 0, 1)), IP4_ADDR_CLASSB);
  EXPECT_EQ(NetGetIpClass(Ip(192, 168, 1, 1)), IP4_ADDR_CLASSC);
  EXPECT_EQ(NetGetIpClass(Ip(224, 0, 0, 1)), IP4_ADDR_CLASSD);
  EXPECT_EQ(NetGetIpClass(Ip(240, 0, 0, 1)), IP4_ADDR_CLASSE);
}

TEST(NetAddress, UnicastNeedsAHostPartThatIsNeitherZeroNorAllOnes) {
  struct Case {
    IP4_ADDR Address, Mask;
    bool Current, Older;
  } const Cases[] = {
      {Ip(192, 168, 1, 0), Ip(255, 255, 255, 0), false, false},
      {Ip(192, 168, 1, 1), Ip(255, 255, 255, 0), true, true},
      {Ip(192, 168, 1, 255), Ip(255, 255, 255, 0), false, false},
      {0, Ip(255, 0, 0, 0), false, false},
      {0xFFFFFFFF, Ip(255, 0, 0, 0), false, false},
      {Ip(224, 0, 0, 1), Ip(255, 0, 0, 0), true, false},  // class D: only the older release refuses it
      {Ip(10, 1, 2, 3), 0, false, true},                  // older: mask 0 means the class mask
      {Ip(10, 0, 0, 0), 0, false, false},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Address);
    // Rows with mask 0 are skipped here, so their Current column is never compared.
    if (!kOlder && C.Mask == 0) {
      continue;  // the current release asserts a mask
    }
    EXPECT_EQ(NetIp4IsUnicast(C.Address, C.Mask), kOlder ? C.Older : C.Current);
  }
}

TEST(NetAddress, Ip6Tests) {
  EFI_IPv6_ADDRESS Zero = {};
  EXPECT_TRUE(NetIp6IsUnspecified(&Zero));
  EFI_IPv6_ADDRESS LinkLocal = {{0xFE, 0x80, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8}};
  EXPECT_TRUE(NetIp6IsLinkLocal(&LinkLocal));
  EXPECT_FALSE(NetIp6IsUnspecified(&LinkLocal));
  // Only byte 7 is set beyond the prefix, which shows that the rest of the first eight bytes must
  // be zero. The address accepted above has its nonzero bytes in the last eight.
  EFI_IPv6_ADDRESS NotLinkLocal = {{0xFE, 0x80, 0, 0, 0, 0, 0, 1}};
  EXPECT_FALSE(NetIp6IsLinkLocal(&NotLinkLocal));
  // The second byte is 0xC0 where link-local has 0x80, so the two prefixes differ in the tenth
  // bit.
  EFI_IPv6_ADDRESS SiteLocal = {{0xFE, 0xC0}};
  EXPECT_FALSE(NetIp6IsLinkLocal(&SiteLocal));
}

#if QOR_RELEASE_OLDER
// Rows marked false leave Addr at zero and it is not compared. The rejected IPv4 texts cover a
// trailing space, too few and too many parts, a part above 255 and an empty part. The rejected
// IPv6 texts cover a second "::", nine groups, a five-digit group, too few groups without "::" and
// a digit that is not hexadecimal.
TEST(NetAddress, OlderTextConversionsTakeAsciiAndTheWholeText) {
  struct Case4 {
    const char *Text;
    bool Ok;
    UINT8 Addr[4];
  } const Cases4[] = {
      {"10.0.0.1", true, {10, 0, 0, 1}}, {"255.255.255.255", true, {255, 255, 255, 255}},
      {"10.0.0.1 ", false}, {"10.0.0", false}, {"10.0.0.256", false}, {"10..0.1", false}, {"10.0.0.1.2", false},
  };
  for (const Case4 &C : Cases4) {
    SCOPED_TRACE(C.Text);
    EFI_IPv4_ADDRESS Address = {};
    EXPECT_EQ(NetLibAsciiStrToIp4(C.Text, &Address), C.Ok ? EFI_SUCCESS : EFI_INVALID_PARAMETER);
    if (C.Ok) {
      EXPECT_EQ(std::memcmp(Address.Addr, C.Addr, 4), 0);
    }
  }
  struct Case6 {
    const char *Text;
    bool Ok;
    UINT8 Addr[16];
  } const Cases6[] = {
      {"fe80::1", true, {0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
      {"::", true, {}},
      {"1:2:3:4:5:6:7:8", true, {0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 8}},
      {"1::2::3", false}, {"1:2:3:4:5:6:7:8:9", false}, {"12345::", false}, {"1:2", false}, {"g::1", false},
  };
  for (const Case6 &C : Cases6) {
    SCOPED_TRACE(C.Text);
    EFI_IPv6_ADDRESS Address = {};
    EXPECT_EQ(NetLibAsciiStrToIp6(C.Text, &Address), C.Ok ? EFI_SUCCESS : EFI_INVALID_PARAMETER);
    if (C.Ok) {
      EXPECT_EQ(std::memcmp(Address.Addr, C.Addr, 16), 0);
    }
  }
}
#else
TEST(NetAddress, TextConversionsMustConsumeTheWholeText) {
  EFI_IPv4_ADDRESS Ip4 = {};
  EXPECT_EQ(NetStrToIp4(u"10.0.0.1", &Ip4), EFI_SUCCESS);
  EXPECT_EQ(Ip4.Addr[0], 10);
  EXPECT_EQ(Ip4.Addr[3], 1);
  // The trailing space alone makes the text invalid, although the address before it is complete.
  EXPECT_EQ(NetStrToIp4(u"10.0.0.1 ", &Ip4), EFI_INVALID_PARAMETER);
  EXPECT_EQ(NetStrToIp4(u"300.0.0.1", &Ip4), EFI_INVALID_PARAMETER);
  EFI_IPv6_ADDRESS Ip6 = {};
  EXPECT_EQ(NetStrToIp6(u"fe80::1", &Ip6), EFI_SUCCESS);
  EXPECT_EQ(Ip6.Addr[0], 0xFE);
  EXPECT_EQ(Ip6.Addr[15], 1);
  EXPECT_EQ(NetStrToIp6(u"fe80::1 x", &Ip6), EFI_INVALID_PARAMETER);
}
#endif

TEST(NetAddress, ChecksumAddsTheCarryBack) {
  // The sum is 0x10000; the carry out of 16 bits is added to the low half, 0x0000 + 1. In the last
  // case 0x1FFFE folds to 0xFFFE + 1, which is 0xFFFF, so one folding step is enough.
  EXPECT_EQ(NetAddChecksum(0xFFFF, 0x0001), 0x0001);
  EXPECT_EQ(NetAddChecksum(0x1234, 0x0001), 0x1235);
  EXPECT_EQ(NetAddChecksum(0x8000, 0x8000), 0x0001);
  EXPECT_EQ(NetAddChecksum(0xFFFF, 0xFFFF), 0xFFFF);
}

class NetSeedTest : public NetTest {};

TEST_F(NetSeedTest, TheSeedFollowsTheClockAndTheMonotonicCount) {
  EFI_TIME Time;
  ASSERT_EQ(gRT->GetTime(&Time, nullptr), EFI_SUCCESS);
  UINT64 Count = 0;
  ASSERT_EQ(gBS->GetNextMonotonicCount(&Count), EFI_SUCCESS);
  // The cast to UINT8 matters: ~ works on a promoted int, and without it the upper bits would be
  // set too. For hour 0 the top byte becomes 0xFF.
  UINT32 Expected = (UINT32(UINT8(~Time.Hour)) << 24 | UINT32(Time.Day) << 16 | UINT32(Time.Minute) << 8 | Time.Second);
  Expected ^= Time.Nanosecond;
  Expected ^= UINT32(Time.Year) << 7;
  // Reading the count above used up one value, so the seed function draws the next one, Count + 1.
  Expected += UINT32(Count + 1);
  // The virtual clock stands still between the two readings.
  EXPECT_EQ(NetRandomSeed(), Expected);
  EXPECT_NE(NetRandomSeed(), Expected);  // the count moved on
}

}  // namespace
}  // namespace nettest
