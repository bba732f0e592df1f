// The program's machine drivers, in both releases: `--driver widget` loads the widget from the
// firmware volume (Fv(...)/FvFile(guid)) and starts it before the shell, which finds its binding
// and names its image (the current shell from the file's name section); a driver the volume
// lacks is a usage error.
#include <gtest/gtest.h>

#include <TestSupport/ShellRun.h>
#include <TestSupport/Transcript.h>

namespace {

using namespace testbed::test;

TEST(MachineDrivers, ADriverLineStartsTheImageFromTheFirmwareVolumeBeforeTheShell) {
  ShellRunRequest Request;
  Request.Release = QOR_TEST_RELEASE;
  Request.Command = "drivers";
  ShellRunResult Without = RunShell(Request);
  EXPECT_EQ(Without.Status, 0) << Without.Err;
  EXPECT_FALSE(Has(Without.Out, "Testbed Widget Bus Driver")) << Without.Out;

  Request.TestbedOptions = "--driver knobvault --driver widget";
  ShellRunResult With = RunShell(Request);
  EXPECT_EQ(With.Status, 0) << With.Err;
  EXPECT_TRUE(Has(With.Out, "Testbed Widget Bus Driver")) << With.Out;
  // The current shell names the image by its file's user-interface section, the older one by its
  // file path.
  std::string Image = std::string(QOR_TEST_RELEASE) == "older"
                          ? "Fv(5A1DF2C4-3E07-4B6C-9D41-278E60B315CA)/FvFile(1A03F832-8D68-4677-A4CA-7F05EEFFF3EF)"
                          : "Testbed Widget Bus Driver for the N widget";
  EXPECT_TRUE(Has(With.Out, Image + "\r\n")) << With.Out;
}

TEST(MachineDrivers, ADriverTheVolumeLacksIsAUsageError) {
  ShellRunRequest Request;
  Request.Release = QOR_TEST_RELEASE;
  Request.Command = "drivers";
  Request.TestbedOptions = "--driver NoSuchDriver";
  ShellRunResult Run = RunShell(Request);
  EXPECT_EQ(Run.Status, 2);
  EXPECT_TRUE(Has(Run.Err, "testbed: driver NoSuchDriver is not on the firmware volume")) << Run.Err;
}

}  // namespace
