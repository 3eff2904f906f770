/*
 * Tests the binding of the GPIB and VISA libraries against fake libraries that record their calls
 * and can be told to fail. The library files are chosen through DXQ_GPIB_LIBRARY and
 * DXQ_VISA_LIBRARY. Each test starts from ResetProcessState and clears both variables afterwards.
 * StderrCapture sends descriptor 2 into a temporary file, so that perror messages can be compared
 * line by line by their text before ": ".
 */
#include "bus/bus_libraries.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bus/bus.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/process_state.h"
#include "tests/fake_gpib/fake_gpib_control.h"
#include "tests/fake_visa/fake_visa_control.h"
#include "tests/support/environment.h"

namespace bus {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A path that the loader cannot open, so that a bind returns 0.
constexpr const char* kMissingFile = "/nonexistent/libmissing.so";
constexpr const char* kVariablesMissing = "Fatal: Konnte Benutzer-Variablen nicht importieren!";
constexpr const char* kFunctionsMissing = "Fatal: Konnte Funktionen nicht importieren!";
constexpr const char* kResourceManagerFailed =
    "Fatal: Konnte keine Verbindung zum VISA Resource Manager herstellen!";
// The close message as explicit bytes. The literal is split because a hex escape takes every
// following hex digit, and the next letter "e" is one.
constexpr const char* kCloseFailed =
    "Konnte Verbindungen nicht korrekt schlie\xC3\x9F"
    "en!";

// Collects what the process writes to its error output (file descriptor 2) while it lives.
class StderrCapture {
 public:
  StderrCapture() {
    // Flushing first keeps earlier buffered output out of the capture.
    std::fflush(stderr);
    file_ = std::tmpfile();
    // dup keeps the real error output for Restore; dup2 then points descriptor 2 at the temporary
    // file.
    saved_ = dup(2);
    dup2(fileno(file_), 2);
  }
  ~StderrCapture() {
    // Restores the descriptor if Lines was never called. The tmpfile file is removed when it is
    // closed.
    Restore();
    std::fclose(file_);
  }
  // The lines written so far; stops capturing.
  std::vector<std::string> Lines() {
    // Restore flushes stderr, so everything written is in the file before it is read back.
    Restore();
    std::vector<std::string> lines;
    std::rewind(file_);
    std::string line;
    for (int c; (c = std::fgetc(file_)) != EOF;) {
      if (c == '\n') {
        lines.push_back(line);
        line.clear();
      } else {
        line += static_cast<char>(c);
      }
    }
    // A last line without a newline is kept as well.
    if (!line.empty()) lines.push_back(line);
    return lines;
  }

 private:
  void Restore() {
    // saved_ at -1 marks the capture as ended, so the Restore in Lines and the one in the
    // destructor run only once.
    if (saved_ < 0) return;
    std::fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
    saved_ = -1;
  }
  std::FILE* file_ = nullptr;
  int saved_ = -1;
};

// A binding message as perror writes it: the text, ": " and the system's text for errno.
::testing::Matcher<std::string> Message(const char* text) {
  // Only the start is compared, because the text for errno differs between systems.
  return ::testing::StartsWith(std::string(text) + ": ");
}

class BindingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(gpib_.IsLoaded());
    ASSERT_TRUE(visa_.IsLoaded());
    gpib_.Reset();
    visa_.Reset();
    // The fakes are reset before the process state, so each test sees only its own calls.
    platform::ResetProcessState();
  }
  void TearDown() override {
    platform::ResetProcessState();
    testing_support::UnsetEnvironment("DXQ_GPIB_LIBRARY");
    testing_support::UnsetEnvironment("DXQ_VISA_LIBRARY");
  }
  static void UseLibraries(const char* gpibFile, const char* visaFile) {
    testing_support::SetEnvironment("DXQ_GPIB_LIBRARY", gpibFile);
    testing_support::SetEnvironment("DXQ_VISA_LIBRARY", visaFile);
  }

  testing_support::FakeGpibControl gpib_{FAKE_GPIB};
  testing_support::FakeVisaControl visa_{FAKE_VISA};
};

TEST_F(BindingTest, BindsBothLibrariesAndStartsFromTheGpibStatusVariables) {
  UseLibraries(FAKE_GPIB, FAKE_VISA);
  gpib_.SetStatusVariables(0x0100, 3, 7, 8);
  StderrCapture errors;
  // DXQ_VISA_LIBRARY overrides this name, so the fake is loaded.
  LoadBusLibraries(kVisaLibraryName);
  EXPECT_THAT(errors.Lines(), IsEmpty());

  const BindingState& state = GetBindingState();
  EXPECT_EQ(state.gpibBound, 1);
  EXPECT_EQ(state.visaBound, 1);
  // The fake's resource manager 1 is also the handle that viClose receives at unload.
  EXPECT_EQ(state.resourceManager, 1u);
  // The values set in the fake's variables reach the status words through CopyGpibStatus during
  // binding.
  EXPECT_EQ(GetStatusWords().ibsta, 0x0100);
  EXPECT_EQ(GetStatusWords().iberr, 3);
  EXPECT_EQ(GetStatusWords().ibcnt, 7);
  EXPECT_EQ(GetStatusWords().ibcntl, 8);
  EXPECT_THAT(visa_.Calls(), ElementsAre("viOpenDefaultRM()"));

  UnloadBusLibraries();
  EXPECT_THAT(visa_.Calls(), ElementsAre("viOpenDefaultRM()", "viClose(1)"));
  EXPECT_FALSE(state.gpibModule.IsLoaded());
  EXPECT_FALSE(state.visaModule.IsLoaded());
  EXPECT_EQ(state.gpib.ibrd, nullptr);
  EXPECT_EQ(state.visa.viClose, nullptr);
}

// No GPIB or VISA library on this computer: nothing is said, LAN instruments still work.
TEST_F(BindingTest, ALibraryThatCannotBeLoadedIsNotReported) {
  UseLibraries(kMissingFile, kMissingFile);
  StderrCapture errors;
  EXPECT_EQ(BindGpibLibrary(), 0);
  EXPECT_EQ(BindVisaLibrary(kVisaLibraryName), 0);
  // Nothing is bound, so viClose is null: the resource-manager close is skipped and nothing is
  // reported.
  UnloadBusLibraries();
  EXPECT_THAT(errors.Lines(), IsEmpty());
  EXPECT_EQ(GetBindingState().gpibBound, 0);
  EXPECT_EQ(GetBindingState().visaBound, 0);
}

TEST_F(BindingTest, WithoutTheVariableTheDefaultFileNamesAreLoaded) {
  testing_support::UnsetEnvironment("DXQ_GPIB_LIBRARY");
  // Because the empty value counts as unset, the name passed to BindVisaLibrary is the one loaded.
  testing_support::SetEnvironment("DXQ_VISA_LIBRARY", "");  // empty: not set
  EXPECT_EQ(BindVisaLibrary(FAKE_VISA), 1);
  EXPECT_EQ(GetBindingState().visaBound, 1);
  // This machine has no GPIB library under the default name.
  EXPECT_EQ(BindGpibLibrary(), 0);
}

TEST_F(BindingTest, AGpibLibraryWithoutAFunctionIsReportedOnceAndNotUsed) {
  UseLibraries(FAKE_GPIB_WITHOUT_IBDEV, kMissingFile);
  testing_support::FakeGpibControl incomplete(FAKE_GPIB_WITHOUT_IBDEV);
  incomplete.Reset();
  incomplete.SetStatusVariables(0x0100, 0, 2, 2);
  StderrCapture errors;
  EXPECT_EQ(BindGpibLibrary(), 1);
  EXPECT_THAT(errors.Lines(), ElementsAre(Message(kFunctionsMissing)));
  EXPECT_EQ(GetBindingState().gpibBound, 0);
  EXPECT_TRUE(GetBindingState().gpibModule.IsLoaded());
  EXPECT_EQ(GetStatusWords().ibcntl, 2);  // the variables were there

  // The entry is still taken and handle 0 returned, but the unbound GPIB branch reaches no library
  // function.
  EXPECT_EQ(BusOpen("device://iec/dev1"), 0);
  EXPECT_EQ(BusWrite(0, "X", 1), 0);
  EXPECT_THAT(incomplete.Calls(), IsEmpty());
}

TEST_F(BindingTest, AGpibLibraryWithoutAStatusVariableIsReportedOnceAndNotUsed) {
  UseLibraries(FAKE_GPIB_WITHOUT_USER_IBCNTL, kMissingFile);
  testing_support::FakeGpibControl incomplete(FAKE_GPIB_WITHOUT_USER_IBCNTL);
  incomplete.Reset();
  incomplete.SetStatusVariables(0x0100, 0, 2, 2);
  // Preset words show that a failed variable lookup copies nothing into them.
  GetStatusWords() = {0x1234, 1, 2, 3};
  StderrCapture errors;
  EXPECT_EQ(BindGpibLibrary(), 1);
  EXPECT_THAT(errors.Lines(), ElementsAre(Message(kVariablesMissing)));
  EXPECT_EQ(GetBindingState().gpibBound, 0);
  EXPECT_EQ(GetStatusWords().ibsta, 0x1234);  // nothing copied from an incomplete set
  EXPECT_EQ(BusOpen("device://iec/dev1"), 0);
  EXPECT_THAT(incomplete.Calls(), IsEmpty());
}

// The resource manager is opened even so, and closed again at the end.
TEST_F(BindingTest, AVisaLibraryWithoutAFunctionIsReportedOnceAndNotUsed) {
  UseLibraries(kMissingFile, FAKE_VISA_WITHOUT_VIWRITEFROMFILE);
  testing_support::FakeVisaControl incomplete(FAKE_VISA_WITHOUT_VIWRITEFROMFILE);
  incomplete.Reset();
  StderrCapture errors;
  LoadBusLibraries(kVisaLibraryName);
  EXPECT_THAT(errors.Lines(), ElementsAre(Message(kFunctionsMissing)));
  EXPECT_EQ(GetBindingState().visaBound, 0);

  const int h = BusOpen("device://visa/TCPIP0::host::INSTR");
  // Handle 0 is taken although VISA is unbound; the write then returns 0 without a call.
  EXPECT_EQ(h, 0);
  EXPECT_EQ(BusWrite(h, "X", 1), 0);
  UnloadBusLibraries();
  EXPECT_THAT(incomplete.Calls(), ElementsAre("viOpenDefaultRM()", "viClose(1)"));
}

TEST_F(BindingTest, AResourceManagerThatDoesNotOpenLeavesVisaUnbound) {
  UseLibraries(kMissingFile, FAKE_VISA);
  // A negative status from viOpenDefaultRM is what clears visaBound.
  visa_.Fail("viOpenDefaultRM", -1);
  StderrCapture errors;
  EXPECT_EQ(BindVisaLibrary(kVisaLibraryName), 1);
  EXPECT_THAT(errors.Lines(), ElementsAre(Message(kResourceManagerFailed)));
  EXPECT_EQ(GetBindingState().visaBound, 0);
  EXPECT_TRUE(GetBindingState().visaModule.IsLoaded());
}

TEST_F(BindingTest, AResourceManagerThatDoesNotCloseIsReportedInUtf8) {
  UseLibraries(kMissingFile, FAKE_VISA);
  LoadBusLibraries(kVisaLibraryName);
  // The failure is set only after loading, so only the close at unload returns -1.
  visa_.Fail("viClose", -1);
  StderrCapture errors;
  UnloadBusLibraries();
  EXPECT_THAT(errors.Lines(), ElementsAre(Message(kCloseFailed)));
  EXPECT_FALSE(GetBindingState().visaModule.IsLoaded());
}

TEST_F(BindingTest, LoadingAgainRebindsBothLibrariesAndClearsTheTable) {
  UseLibraries(FAKE_GPIB, FAKE_VISA);
  LoadBusLibraries(kVisaLibraryName);
  // Handles are table indexes handed out in order: 0, then 1.
  EXPECT_EQ(BusOpen("device://visa/A"), 0);
  EXPECT_EQ(BusOpen("device://iec/dev2"), 1);
  // The second load frees the table without closing the VISA session of "A"; the expected calls
  // below show no viClose for it.
  LoadBusLibraries(kVisaLibraryName);
  for (const DeviceEntry& entry : GetBusState().deviceTable) {
    EXPECT_TRUE(entry.IsFree());
    EXPECT_EQ(entry.address, "");
    EXPECT_EQ(entry.visaHandle, 0u);
  }
  EXPECT_EQ(GetBindingState().gpibBound, 1);
  EXPECT_EQ(GetBindingState().visaBound, 1);
  // After the table is freed, the same address gets index 0 again.
  EXPECT_EQ(BusOpen("device://iec/dev2"), 0);
  EXPECT_THAT(visa_.Calls(),
              ElementsAre("viOpenDefaultRM()", "viOpen(1, \"A\", 0, 100000)",
                          "viEnableEvent(100, 0x3FFF200B, 1, 0)", "viOpenDefaultRM()"));
  // ibfindA receives the remainder after the prefix, once for each open.
  EXPECT_THAT(gpib_.Calls(), ElementsAre("ibfindA(\"dev2\")", "ibfindA(\"dev2\")"));
}

}  // namespace
}  // namespace bus
