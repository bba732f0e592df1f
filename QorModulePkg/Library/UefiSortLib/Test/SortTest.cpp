// The quick sort against std::sort, its edge cases, and the three comparison functions over the
// testbed's collation and device-path text services.
#include <gtest/gtest.h>

#include <TestSupport/LibraryTest.h>

#include <Uefi.h>

#include <Library/MemoryAllocationLib.h>
#include <Library/SortLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/DevicePathFromText.h>
#include <Testbed/Core.h>

#include <pthread.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// Checks QuickSortBuffer for correct order, bounded stack use, number of comparisons,
// whole-element swaps and trivial input, and then the string and device-path comparisons through
// it. The fixture starts a testbed machine before each test, which gives the tests boot services
// and the protocols found through them. Integer tests share CompareInts and its global call
// counter, so a test that checks the count resets it first. String and device-path tests sort
// arrays of pointers, and the objects behind them stay where they are.
class SortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testbed::MachineConfig Config;
    Config.MemoryBytes = 64ull << 20;
    ASSERT_TRUE(testbed::test::StartLibraryMachine(Config, {UefiBootServicesTableLibConstructor}));
  }
};

// Grows with each CompareInts call and carries over between sorts, so it must be set to 0 before a
// measured one.
int gCompares;
INTN EFIAPI CompareInts(CONST VOID *A, CONST VOID *B) {
  gCompares++;
  int X = *static_cast<const int *>(A), Y = *static_cast<const int *>(B);
  return X < Y ? -1 : (X > Y ? 1 : 0);
}

// Records of 12 bytes sorted by their key, so that whole elements (not words) are swapped.
struct Record {
  uint32_t Key;
  uint32_t Tag;
  uint32_t Check;
};
// The keys are unsigned, so they are converted to INTN before subtracting to let the result go
// negative: keys 3 and 5 give -2.
INTN EFIAPI CompareRecords(CONST VOID *A, CONST VOID *B) {
  return INTN(static_cast<const Record *>(A)->Key) - INTN(static_cast<const Record *>(B)->Key);
}

TEST_F(SortTest, MatchesStdSortOnRandomArrays) {
  std::mt19937 Random(20261226);
  for (size_t Count : {2u, 3u, 7u, 64u, 1000u}) {
    for (int Range : {3, 1000000}) {  // many equal keys, and nearly distinct ones
      std::vector<int> Values(Count);
      for (int &Value : Values) {
        // Centres the values on zero so that negative numbers are sorted too: a Range of 3 gives
        // -1, 0 and 1.
        Value = int(Random() % Range) - Range / 2;
      }
      std::vector<int> Expected = Values;
      std::sort(Expected.begin(), Expected.end());
      QuickSortBuffer(Values.data(), Values.size(), sizeof(int), CompareInts);
      EXPECT_EQ(Values, Expected) << Count << " values below " << Range;
    }
  }
  std::vector<int> Sorted(200), Reversed(200);
  for (int Index = 0; Index < 200; Index++) {
    Sorted[Index] = Index;
    Reversed[Index] = 200 - Index;
  }
  std::vector<int> Expected = Reversed;
  std::sort(Expected.begin(), Expected.end());
  QuickSortBuffer(Reversed.data(), Reversed.size(), sizeof(int), CompareInts);
  EXPECT_EQ(Reversed, Expected);
  // Input already in order must come back unchanged, so the copy taken before the sort is the
  // expected result.
  std::vector<int> Copy = Sorted;
  QuickSortBuffer(Sorted.data(), Sorted.size(), sizeof(int), CompareInts);
  EXPECT_EQ(Sorted, Copy);
}

// Arrays already in order (or in reverse) are sorted on a stack of firmware size: the recursion
// does not grow with the element count.
void *SortInOrderArrays(void *) {
  // The elements of both vectors live on the heap, which leaves the small thread stack to the
  // sort's own calls.
  std::vector<int> Ascending(6000), Descending(6000);
  for (int Index = 0; Index < 6000; Index++) {
    Ascending[Index] = Index;
    Descending[Index] = 6000 - Index;
  }
  QuickSortBuffer(Ascending.data(), Ascending.size(), sizeof(int), CompareInts);
  QuickSortBuffer(Descending.data(), Descending.size(), sizeof(int), CompareInts);
  bool Sorted = std::is_sorted(Ascending.begin(), Ascending.end()) && std::is_sorted(Descending.begin(), Descending.end());
  // The verdict travels as the thread's result, and the test reads non-null as sorted.
  return Sorted ? reinterpret_cast<void *>(1) : nullptr;
}

TEST_F(SortTest, InOrderArraysFitASmallStack) {
  pthread_attr_t Attributes;
  pthread_attr_init(&Attributes);
  // 128 KiB is 131072 bytes, about 21 for each of the 6000 elements, so a recursion one level deep
  // per element would not fit.
  pthread_attr_setstacksize(&Attributes, 128 * 1024);
  pthread_t Thread;
  ASSERT_EQ(pthread_create(&Thread, &Attributes, SortInOrderArrays, nullptr), 0);
  void *Result = nullptr;
  // Waits for the sorts to finish; Result is valid only after this.
  pthread_join(Thread, &Result);
  pthread_attr_destroy(&Attributes);
  EXPECT_NE(Result, nullptr);
}

// Input in order, in reverse or shaped as an organ pipe splits near the middle: the comparisons
// grow as n log n, far below the n * n / 2 of a pivot taken from one end.
TEST_F(SortTest, OrderedInputTakesNLogNComparisons) {
  constexpr int kCount = 10000;
  std::vector<std::vector<int>> Inputs(3, std::vector<int>(kCount));
  for (int Index = 0; Index < kCount; Index++) {
    Inputs[0][Index] = Index;
    Inputs[1][Index] = kCount - Index;
    // The organ pipe rises from 0 to 5000 at the middle and falls back to 1, so most values occur
    // twice.
    Inputs[2][Index] = Index < kCount / 2 ? Index : kCount - Index;
  }
  for (std::vector<int> &Values : Inputs) {
    gCompares = 0;
    QuickSortBuffer(Values.data(), Values.size(), sizeof(int), CompareInts);
    EXPECT_TRUE(std::is_sorted(Values.begin(), Values.end()));
    // The bound is 5,600,000 comparisons, while n * n / 2 would be 50,000,000. The factor 40
    // leaves room for the sort's constant costs.
    EXPECT_LT(gCompares, 40 * kCount * 14);  // 14 ~ log2(10000)
  }
}

TEST_F(SortTest, SwapsWholeElements) {
  std::mt19937 Random(7);
  std::vector<Record> Records(300);
  for (uint32_t Index = 0; Index < Records.size(); Index++) {
    // Check is derived from the unique Tag, so a record put together from parts of two others no
    // longer matches. Only 50 different keys for 300 records also force ties.
    Records[Index] = {uint32_t(Random() % 50), Index, Index ^ 0xA5A5A5A5u};
  }
  QuickSortBuffer(Records.data(), Records.size(), sizeof(Record), CompareRecords);
  for (size_t Index = 0; Index < Records.size(); Index++) {
    EXPECT_EQ(Records[Index].Check, Records[Index].Tag ^ 0xA5A5A5A5u);
    if (Index > 0) {
      // Equal keys are allowed, and the order of their tags is not checked, so the test does not
      // demand a stable sort.
      EXPECT_LE(Records[Index - 1].Key, Records[Index].Key);
    }
  }
}

TEST_F(SortTest, OneElementOrEmptyElementsAreLeftAloneWithoutComparing) {
  gCompares = 0;
  int One = 5;
  QuickSortBuffer(&One, 1, sizeof(int), CompareInts);
  int Two[2] = {2, 1};
  // The pair is out of order on purpose: with an element size of 0 it must stay {2, 1}.
  QuickSortBuffer(Two, 2, 0, CompareInts);
  QuickSortBuffer(Two, 0, sizeof(int), CompareInts);
  EXPECT_EQ(gCompares, 0);
  EXPECT_EQ(One, 5);
  EXPECT_EQ(Two[0], 2);
  EXPECT_EQ(Two[1], 1);
}

// Sorts pointers into Input, which is held by value and so lives until the result is built. The
// sorted pointers are then copied back into strings, so the caller gets text that does not depend
// on Input.
std::vector<std::u16string> SortStrings(std::vector<std::u16string> Input, SORT_COMPARE Compare) {
  std::vector<const CHAR16 *> Pointers;
  for (const std::u16string &S : Input) {
    Pointers.push_back(S.c_str());
  }
  QuickSortBuffer(Pointers.data(), Pointers.size(), sizeof(CHAR16 *), Compare);
  std::vector<std::u16string> Out;
  for (const CHAR16 *P : Pointers) {
    Out.push_back(P);
  }
  return Out;
}

TEST_F(SortTest, StringsWithAndWithoutCase) {
  std::vector<std::u16string> NoCase = SortStrings({u"b", u"A", u"a"}, CompareStringsNoCase);
  ASSERT_EQ(NoCase.size(), 3u);
  EXPECT_EQ(NoCase[2], u"b");  // "A" and "a" (equal without case) before it
  // With case, the order is fully fixed by the character codes: A is 0x41, a is 0x61 and b is
  // 0x62.
  EXPECT_EQ(SortStrings({u"b", u"A", u"a"}, CompareStringsCase), (std::vector<std::u16string>{u"A", u"a", u"b"}));
  EXPECT_EQ(SortStrings({u"Zeta", u"alpha", u"Beta", u"gamma"}, CompareStringsNoCase),
            (std::vector<std::u16string>{u"alpha", u"Beta", u"gamma", u"Zeta"}));
  // Capitals have lower codes than small letters, so Zeta comes before alpha here but last without
  // case.
  EXPECT_EQ(SortStrings({u"Zeta", u"alpha", u"Beta", u"gamma"}, CompareStringsCase),
            (std::vector<std::u16string>{u"Beta", u"Zeta", u"alpha", u"gamma"}));
}

TEST_F(SortTest, DevicePathsSortByTextWithNullPathsFirst) {
  EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL *FromText = nullptr;
  ASSERT_EQ(gBS->LocateProtocol(&gEfiDevicePathFromTextProtocolGuid, nullptr, reinterpret_cast<VOID **>(&FromText)),
            EFI_SUCCESS);
  const char16_t *Texts[] = {u"PciRoot(0x0)/Pci(0x2,0x0)", u"PciRoot(0x0)/Pci(0x1,0x1)", u"MemoryMapped(0xB,0x0,0xFFF)",
                             u"PciRoot(0x1)"};
  // Null paths go before, between and after the four real ones, giving nine elements with the real
  // paths at the odd indexes 1, 3, 5 and 7.
  std::vector<EFI_DEVICE_PATH_PROTOCOL *> Paths = {nullptr};
  for (const char16_t *T : Texts) {
    Paths.push_back(FromText->ConvertTextToDevicePath(reinterpret_cast<const CHAR16 *>(T)));
    ASSERT_NE(Paths.back(), nullptr);
    Paths.push_back(nullptr);
  }
  // Must be built before the sort, while the indexes still name the original paths. By text,
  // MemoryMapped comes first, then PciRoot(0x0) with Pci(0x1,0x1) before Pci(0x2,0x0), then
  // PciRoot(0x1).
  std::vector<EFI_DEVICE_PATH_PROTOCOL *> Expected = {nullptr, nullptr, nullptr, nullptr, nullptr,
                                                      Paths[5], Paths[3], Paths[1], Paths[7]};
  QuickSortBuffer(Paths.data(), Paths.size(), sizeof(EFI_DEVICE_PATH_PROTOCOL *), CompareDevicePathsAsText);
  EXPECT_EQ(Paths, Expected);

  EFI_DEVICE_PATH_PROTOCOL *Null = nullptr;
  EXPECT_EQ(CompareDevicePathsAsText(&Null, &Null), 0);
  // Expected[5] is the first real path after the five nulls, so these calls check null against
  // non-null in both directions.
  EXPECT_EQ(CompareDevicePathsAsText(&Null, &Expected[5]), -1);
  EXPECT_EQ(CompareDevicePathsAsText(&Expected[5], &Null), 1);
  EXPECT_EQ(CompareDevicePathsAsText(&Expected[6], &Expected[6]), 0);
  for (EFI_DEVICE_PATH_PROTOCOL *Path : Paths) {
    if (Path != nullptr) {
      // The converted paths are pool memory owned by the caller. Sorting only reordered the
      // pointers, so walking Paths still reaches each one once.
      gBS->FreePool(Path);
    }
  }
}

}  // namespace
