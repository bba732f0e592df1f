// The router natively on the foundation's services: its entry's PPIs, and one table of
// registration steps, each followed by a report whose handler calls are compared in order.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "../ReportStatusCodeRouterPei.h"
#include "FoundationServices.h"

namespace {

// Drives the router through its installed PPIs and checks which handlers a report calls, and in
// what order. Each handler appends its own number to one shared list, which Report empties before
// it sends a code and returns afterwards. The fixture starts the foundation, runs the router's
// entry and locates the registration PPI before each test, so no registration carries over from
// one test to the next.
std::vector<int> gCalls;
// Counts Reporter's calls within one Report, which sets it back to 0.
int gReentries = 0;

// The router tells handlers apart by address, so each number needs a function of its own.
template <int N>
EFI_STATUS EFIAPI Handler(CONST EFI_PEI_SERVICES **, EFI_STATUS_CODE_TYPE, EFI_STATUS_CODE_VALUE, UINT32,
                          CONST EFI_GUID *, CONST EFI_STATUS_CODE_DATA *) {
  gCalls.push_back(N);
  return EFI_DEVICE_ERROR;  // ignored by the router
}

// A handler that reports a code of its own once, re-entering the dispatcher.
EFI_STATUS EFIAPI Reporter(CONST EFI_PEI_SERVICES **PeiServices, EFI_STATUS_CODE_TYPE, EFI_STATUS_CODE_VALUE Value,
                           UINT32, CONST EFI_GUID *, CONST EFI_STATUS_CODE_DATA *) {
  // Recorded before the nested report, so this -1 comes ahead of the calls that report causes.
  gCalls.push_back(-1);
  // The first call sees 0 and reports; the nested call sees 1 and doesn't, which ends the
  // recursion.
  if (gReentries++ == 0) {
    (*PeiServices)->ReportStatusCode(PeiServices, EFI_PROGRESS_CODE, Value + 1, 0, nullptr, nullptr);
  }
  return EFI_SUCCESS;
}

// Expands to Handler<0>, Handler<1> and so on, so a handler's index is also the number it records.
template <int... N>
std::vector<EFI_PEI_RSC_HANDLER_CALLBACK> MakeHandlers(std::integer_sequence<int, N...>) {
  return {Handler<N>...};
}
const std::vector<EFI_PEI_RSC_HANDLER_CALLBACK> &Handlers() {
  // More than the 64 slots of one packet, so that the steps can spill into a second one.
  static const std::vector<EFI_PEI_RSC_HANDLER_CALLBACK> All = MakeHandlers(std::make_integer_sequence<int, 70>());
  return All;
}

// Both ends are included: Range(0, 4) is 0, 1, 2, 3, 4, and a First above Last gives an empty
// list.
std::vector<int> Range(int First, int Last) {
  std::vector<int> Out;
  for (int N = First; N <= Last; N++) Out.push_back(N);
  return Out;
}
std::vector<int> Join(std::initializer_list<std::vector<int>> Parts) {
  std::vector<int> Out;
  for (const auto &Part : Parts) Out.insert(Out.end(), Part.begin(), Part.end());
  return Out;
}

class Router : public FoundationModule {
 protected:
  void SetUp() override {
    // The foundation has to run first, since the entry installs its PPIs through the foundation's
    // services.
    FoundationModule::SetUp();
    ASSERT_EQ(GenericStatusCodePeiEntry(nullptr, Services()), EFI_SUCCESS);
    ASSERT_EQ(PeiServicesLocatePpi(&gEfiPeiRscHandlerPpiGuid, 0, nullptr, reinterpret_cast<VOID **>(&Rsc)), EFI_SUCCESS);
  }
  std::vector<int> Report() {
    gCalls.clear();
    gReentries = 0;
    // Goes through the services table instead of calling ReportDispatcher, so the route through
    // the installed status-code PPI is tested as well.
    EXPECT_EQ((*Services())->ReportStatusCode(Services(), EFI_PROGRESS_CODE, 0x03020000, 0, nullptr, nullptr), EFI_SUCCESS);
    return gCalls;
  }
  EFI_PEI_RSC_HANDLER_PPI *Rsc = nullptr;
};

TEST_F(Router, TheEntryRoutesEveryReportThroughTheRouter) {
  EFI_PEI_STATUS_CODE_PPI *StatusCode = nullptr;
  ASSERT_EQ(PeiServicesLocatePpi(&gEfiPeiStatusCodePpiGuid, 0, nullptr, reinterpret_cast<VOID **>(&StatusCode)),
            EFI_SUCCESS);
  EXPECT_EQ(StatusCode->ReportStatusCode, ReportDispatcher);
  EXPECT_EQ(Rsc->Register, RscHandlerRegister);
  EXPECT_EQ(Rsc->Unregister, RscHandlerUnregister);
  ASSERT_EQ(GuidHobs(gStatusCodeCallbackGuid).size(), 1u);
  // 8 bytes of count and 64 slots of 8 bytes.
  EXPECT_EQ(GET_GUID_HOB_DATA_SIZE(GuidHobs(gStatusCodeCallbackGuid)[0]), 520u);

  // An earlier status-code PPI is replaced, not joined.
  StartFoundation();
  // Static because the PPI database keeps pointers to the descriptor and its interface. If this
  // handler were still reached, it would record a 0, which the empty report at the end of the test
  // rules out.
  static const EFI_PEI_STATUS_CODE_PPI Earlier = {Handler<0>};
  static const EFI_PEI_PPI_DESCRIPTOR EarlierList = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                                                     &gEfiPeiStatusCodePpiGuid, const_cast<EFI_PEI_STATUS_CODE_PPI *>(&Earlier)};
  ASSERT_EQ(PeiServicesInstallPpi(&EarlierList), EFI_SUCCESS);
  ASSERT_EQ(GenericStatusCodePeiEntry(nullptr, Services()), EFI_SUCCESS);
  ASSERT_EQ(PeiServicesLocatePpi(&gEfiPeiStatusCodePpiGuid, 0, nullptr, reinterpret_cast<VOID **>(&StatusCode)),
            EFI_SUCCESS);
  EXPECT_EQ(StatusCode->ReportStatusCode, ReportDispatcher);
  // With the earlier PPI replaced there is no second instance; an added one would be found here.
  EXPECT_EQ(PeiServicesLocatePpi(&gEfiPeiStatusCodePpiGuid, 1, nullptr, reinterpret_cast<VOID **>(&StatusCode)),
            EFI_NOT_FOUND);
  EXPECT_TRUE(Report().empty());
}

TEST_F(Router, RegistrationsFillPacketsAndReuseFreedSlots) {
  enum Action { None, Register, Unregister };
  // Both lie below the handler indexes 0 to 69, and kReporter equals the number Reporter records.
  constexpr int kNull = -2, kReporter = -1;
  // The steps build on each other: each starts from the registrations the ones before it left, so
  // moving or dropping one changes what later ones must expect.
  struct Step {
    const char *What;
    Action Do;
    int First, Last;         // handlers First..Last (kNull: NULL, kReporter: the re-entering one)
    EFI_STATUS Expected;     // for each of them
    std::vector<int> Calls;  // the next report's handler calls, in order
    size_t Packets;
  };
  // Handlers 0 to 63 fill the first packet, and 64 takes slot 0 of the second.
  const std::vector<int> Full = Range(0, 64);
  // Calls follow slots, not the time of registration: 65 took the freed slot 5 and so runs between
  // 4 and 6, while 66 follows 64 in the second packet.
  const std::vector<int> Reused = Join({Range(0, 4), {65}, Range(6, 64), {66}});
  // In the last step Reporter sits behind all the others. The outer report runs the 66 numbered
  // handlers and then Reporter, whose nested report runs the same 67 again, which gives 134 calls.
  const Step Steps[] = {
      {"a report with no handler", None, 0, 0, EFI_SUCCESS, {}, 1},
      {"the first handler", Register, 0, 0, EFI_SUCCESS, {0}, 1},
      {"the same handler again", Register, 0, 0, EFI_ALREADY_STARTED, {0}, 1},
      {"NULL", Register, kNull, kNull, EFI_INVALID_PARAMETER, {0}, 1},
      {"the rest of the first packet", Register, 1, 63, EFI_SUCCESS, Range(0, 63), 1},
      {"the 65th opens a packet", Register, 64, 64, EFI_SUCCESS, Full, 2},
      {"unregister frees a slot", Unregister, 5, 5, EFI_SUCCESS, Join({Range(0, 4), Range(6, 64)}), 2},
      {"unregister again", Unregister, 5, 5, EFI_NOT_FOUND, Join({Range(0, 4), Range(6, 64)}), 2},
      {"a handler of the later packet, with a free slot before it", Register, 64, 64, EFI_ALREADY_STARTED,
       Join({Range(0, 4), Range(6, 64)}), 2},
      {"the freed slot is taken before room in the later packet", Register, 65, 65, EFI_SUCCESS,
       Join({Range(0, 4), {65}, Range(6, 64)}), 2},
      {"then the later packet's end", Register, 66, 66, EFI_SUCCESS, Reused, 2},
      {"unregister NULL", Unregister, kNull, kNull, EFI_INVALID_PARAMETER, Reused, 2},
      {"a handler that reports re-enters the dispatcher", Register, kReporter, kReporter, EFI_SUCCESS,
       Join({Reused, {-1}, Reused, {-1}}), 2},
  };
  for (const Step &S : Steps) {
    SCOPED_TRACE(S.What);
    // First to Last inclusive; a None step registers nothing and only reports.
    for (int N = S.First; S.Do != None && N <= S.Last; N++) {
      EFI_PEI_RSC_HANDLER_CALLBACK Callback = N == kNull ? nullptr : N == kReporter ? Reporter : Handlers()[N];
      EXPECT_EQ(S.Do == Register ? Rsc->Register(Callback) : Rsc->Unregister(Callback), S.Expected) << N;
    }
    // One report after the whole range, not one for each handler.
    EXPECT_EQ(Report(), S.Calls);
    EXPECT_EQ(GuidHobs(gStatusCodeCallbackGuid).size(), S.Packets);
  }
  // Freed slots stay inside NumberOfEntries; it never shrinks.
  auto *First = static_cast<STATUS_CODE_CALLBACK_PACKET *>(GET_GUID_HOB_DATA(GuidHobs(gStatusCodeCallbackGuid)[0]));
  auto *Second = static_cast<STATUS_CODE_CALLBACK_PACKET *>(GET_GUID_HOB_DATA(GuidHobs(gStatusCodeCallbackGuid)[1]));
  // Still 64 after slot 5 was freed and taken again.
  EXPECT_EQ(First->NumberOfEntries, 64u);
  // Handlers 64 and 66 and Reporter.
  EXPECT_EQ(Second->NumberOfEntries, 3u);
}

}  // namespace
