// IPv4 and IPv6 text: the documented examples as a table, then random texts against inet_pton.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <array>
#include <random>
#include <string>

#include <Library/BaseLib.h>
#include <Testbed/Devices.h>

#include "StringTestSupport.h"

namespace dev = testbed::devices;
using basetest::U16;

namespace {

// End is the number of characters consumed. Address, Prefix and End are compared for accepted rows
// only, so refused rows leave them empty.
struct Ip4Case {
  const char *Text;
  RETURN_STATUS Status;
  std::array<UINT8, 4> Address;
  UINT8 Prefix;
  size_t End;
};

const Ip4Case kIp4Cases[] = {
    {"192.168.0.1/24", RETURN_SUCCESS, {192, 168, 0, 1}, 24, 14},
    {"1.2.3.4", RETURN_SUCCESS, {1, 2, 3, 4}, 0xFF, 7},
    {"10.0.0.255 rest", RETURN_SUCCESS, {10, 0, 0, 255}, 0xFF, 10},
    {"1.2.3.4/0", RETURN_SUCCESS, {1, 2, 3, 4}, 0, 9},
    {"1.2.3.4/", RETURN_SUCCESS, {1, 2, 3, 4}, 0xFF, 8},
    {"192.168.0", RETURN_UNSUPPORTED, {}, 0, 0},
    {"256.1.1.1", RETURN_UNSUPPORTED, {}, 0, 0},
    {"1.2.3.4/33", RETURN_UNSUPPORTED, {}, 0, 0},
    {"1..2.3", RETURN_UNSUPPORTED, {}, 0, 0},
    {"a.b.c.d", RETURN_UNSUPPORTED, {}, 0, 0},
    {"", RETURN_UNSUPPORTED, {}, 0, 0},
    {"99999999999999999999.1.1.1", RETURN_UNSUPPORTED, {}, 0, 0},
};

class Ip4 : public ::testing::TestWithParam<Ip4Case> {};

TEST_P(Ip4, Table) {
  const Ip4Case &C = GetParam();
  std::u16string Text = U16(C.Text);
  // The 9s and the 7 are marker values: a refused text must leave them in place, which the else
  // branch checks.
  IPv4_ADDRESS Address = {{9, 9, 9, 9}};
  UINT8 Prefix = 7;
  CHAR16 *End = nullptr;
  ASSERT_EQ(StrToIp4Address(Text.c_str(), &End, &Address, &Prefix), C.Status);
  if (C.Status == RETURN_SUCCESS) {
    EXPECT_EQ((std::array<UINT8, 4>{Address.Addr[0], Address.Addr[1], Address.Addr[2], Address.Addr[3]}), C.Address);
    EXPECT_EQ(Prefix, C.Prefix);
    EXPECT_EQ(size_t(End - Text.c_str()), C.End);
  } else {
    EXPECT_EQ(Address.Addr[0], 9);  // untouched
    EXPECT_EQ(Prefix, 7);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, Ip4, ::testing::ValuesIn(kIp4Cases));

// Has no End field, because the test expects accepted rows to be read up to their terminator.
struct Ip6Case {
  const char *Text;
  RETURN_STATUS Status;
  const char *Canonical;  // what inet_pton reads as the same address (NULL: refused)
  UINT8 Prefix;
};

// "1:2:3:4:5:6:7::" covers a "::" that stands for a single group, and "1:2:3:4::5:6:7:8" one that
// has no group left to stand for.
const Ip6Case kIp6Cases[] = {
    {"::1", RETURN_SUCCESS, "::1", 0xFF},
    {"::", RETURN_SUCCESS, "::", 0xFF},
    {"fe80::1:2/64", RETURN_SUCCESS, "fe80::1:2", 64},
    {"1:2:3:4:5:6:7:8", RETURN_SUCCESS, "1:2:3:4:5:6:7:8", 0xFF},
    {"1::", RETURN_SUCCESS, "1::", 0xFF},
    {"1:2:3:4:5:6:7::", RETURN_SUCCESS, "1:2:3:4:5:6:7:0", 0xFF},
    {"::/128", RETURN_SUCCESS, "::", 128},
    {"ABCD:ef01::", RETURN_SUCCESS, "abcd:ef01::", 0xFF},
    {"1::2::3", RETURN_UNSUPPORTED, nullptr, 0},
    {":1::2", RETURN_UNSUPPORTED, nullptr, 0},
    {"12345::1", RETURN_UNSUPPORTED, nullptr, 0},
    {"1:2:3:4::5:6:7:8", RETURN_UNSUPPORTED, nullptr, 0},
    {"1:2:3", RETURN_UNSUPPORTED, nullptr, 0},
    {"1::/129", RETURN_UNSUPPORTED, nullptr, 0},
    {"1:/64", RETURN_UNSUPPORTED, nullptr, 0},
    {"g::", RETURN_UNSUPPORTED, nullptr, 0},
};

class Ip6 : public ::testing::TestWithParam<Ip6Case> {};

TEST_P(Ip6, Table) {
  const Ip6Case &C = GetParam();
  std::u16string Text = U16(C.Text);
  IPv6_ADDRESS Address;
  // Filled with 0xEE rather than zeros, so that zero bytes in an accepted address must have been
  // written by the parser and a refused text can be seen to write nothing.
  memset(&Address, 0xEE, sizeof(Address));
  UINT8 Prefix = 7;
  CHAR16 *End = nullptr;
  dev::ResetDevices();
  ASSERT_EQ(StrToIp6Address(Text.c_str(), &End, &Address, &Prefix), C.Status) << C.Text;
  if (C.Status == RETURN_SUCCESS) {
    UINT8 Expected[16];
    // The expected bytes come from inet_pton, which keeps the table readable as text; the ASSERT
    // catches a mistyped Canonical.
    ASSERT_EQ(inet_pton(AF_INET6, C.Canonical, Expected), 1);
    EXPECT_EQ(memcmp(Address.Addr, Expected, 16), 0) << C.Text;
    EXPECT_EQ(Prefix, C.Prefix);
    EXPECT_EQ(*End, 0);
  } else {
    EXPECT_EQ(Address.Addr[0], 0xEE);
    EXPECT_EQ(Prefix, 7);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, Ip6, ::testing::ValuesIn(kIp6Cases));

// Eight digits and seven colons make 15 characters; the "::" behind them must be neither consumed
// nor treated as an error.
TEST(Ip6End, TextAfterAFullAddressIsLeftForTheCaller) {
  std::u16string Text = U16("1:2:3:4:5:6:7:8::");
  IPv6_ADDRESS Address;
  CHAR16 *End = nullptr;
  ASSERT_EQ(StrToIp6Address(Text.c_str(), &End, &Address, nullptr), RETURN_SUCCESS);
  EXPECT_EQ(End - Text.c_str(), 15);
  EXPECT_EQ(Address.Addr[15], 8);
}

// Lengths run from 0 to MaxLength inclusive. A character repeated in Alphabet is drawn more often,
// and Alphabet must not be empty because its size is the divisor.
std::string RandomText(std::mt19937_64 &Random, const std::string &Alphabet, size_t MaxLength) {
  std::string Text;
  size_t Length = Random() % (MaxLength + 1);
  for (size_t Index = 0; Index < Length; Index++) {
    Text.push_back(Alphabet[Random() % Alphabet.size()]);
  }
  return Text;
}

// A whole text is accepted exactly when inet_pton accepts it. Documented divergences left out:
// decimal octets may carry leading zeros here (inet_pton refuses them), and "/P" prefixes.
TEST(AddressesAgainstInetPton, RandomIpv4Texts) {
  dev::ResetDevices();
  // A fixed seed gives the same texts on each run, so a failure can be repeated.
  std::mt19937_64 Random(4);
  int Accepted = 0;
  for (int Round = 0; Round < 40000; Round++) {
    std::string Text = RandomText(Random, "1234567890255...", 16);
    // Purely random characters seldom form an address, so one round in four builds a well-formed
    // text. Its first octet runs up to 299, which keeps some of these refused.
    if (Round % 4 == 0) {
      char Built[32];
      snprintf(Built, sizeof(Built), "%u.%u.%u.%u", unsigned(Random() % 300), unsigned(Random() % 256),
               unsigned(Random() % 256), unsigned(Random() % 256));
      Text = Built;
    }
    bool LeadingZero = false;
    for (size_t Index = 0; Index + 1 < Text.size(); Index++) {
      if (Text[Index] == '0' && isdigit((unsigned char)Text[Index + 1]) && (Index == 0 || Text[Index - 1] == '.')) {
        LeadingZero = true;
      }
    }
    if (LeadingZero) {
      continue;
    }
    UINT8 Expected[4];
    bool Theirs = inet_pton(AF_INET, Text.c_str(), Expected) == 1;
    std::u16string Wide = U16(Text);
    IPv4_ADDRESS Address;
    CHAR16 *End = nullptr;
    // The parser stops after the address and leaves the rest to the caller, whereas inet_pton
    // judges the whole text, so the end must be tested too. End is still null after a refusal,
    // hence the order of the two conditions.
    bool Ours = StrToIp4Address(Wide.c_str(), &End, &Address, nullptr) == RETURN_SUCCESS && *End == 0;
    ASSERT_EQ(Ours, Theirs) << Text;
    if (Theirs) {
      Accepted++;
      ASSERT_EQ(memcmp(Address.Addr, Expected, 4), 0) << Text;
    }
  }
  // Had both sides refused everything, the loop would pass without comparing a single address;
  // this bound rules that out.
  EXPECT_GT(Accepted, 1000);
}

// Divergences left out: groups written with a "0x" prefix (read by the hexadecimal converter),
// and the dotted IPv4 tail form, which this parser does not take.
TEST(AddressesAgainstInetPton, RandomIpv6Texts) {
  dev::ResetDevices();
  std::mt19937_64 Random(6);
  int Accepted = 0;
  // Mixes valid groups with ones that must be refused: five digits, a letter outside a-f, and an
  // empty group that brings colons together.
  const char *Groups[] = {"0", "1", "ff", "abcd", "FFFF", "12345", "00000", "g", ""};
  for (int Round = 0; Round < 40000; Round++) {
    std::string Text;
    if (Round % 2 == 0) {
      Text = RandomText(Random, "0123456789abcdefABCDEF:::", 20);
    } else {
      // Up to nine groups, one more than an address can hold, so texts that are too long occur as
      // well.
      size_t Count = Random() % 10;
      for (size_t Index = 0; Index < Count; Index++) {
        Text += Groups[Random() % ARRAY_SIZE(Groups)];
        Text += Random() % 6 == 0 ? "::" : ":";
      }
      // Each group was followed by a colon; dropping the last character in about half of the texts
      // lets them end in a group.
      if (!Text.empty() && Random() % 2) {
        Text.pop_back();
      }
    }
    if (Text.find('x') != std::string::npos || Text.find('X') != std::string::npos) {
      continue;
    }
    UINT8 Expected[16];
    bool Theirs = inet_pton(AF_INET6, Text.c_str(), Expected) == 1;
    std::u16string Wide = U16(Text);
    IPv6_ADDRESS Address;
    CHAR16 *End = nullptr;
    // As in the IPv4 test, success counts only when the text was used up.
    bool Ours = StrToIp6Address(Wide.c_str(), &End, &Address, nullptr) == RETURN_SUCCESS && *End == 0;
    ASSERT_EQ(Ours, Theirs) << Text;
    if (Theirs) {
      Accepted++;
      ASSERT_EQ(memcmp(Address.Addr, Expected, 16), 0) << Text;
    }
  }
  // Fewer texts are valid by chance than in the IPv4 test, so the bound is lower.
  EXPECT_GT(Accepted, 100);
}

}  // namespace
