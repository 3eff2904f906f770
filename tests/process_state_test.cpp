// Every module's process-wide state goes back to how the process started in one call: each piece
// is changed here, then the one reset must undo all of them.
#include "platform/process_state.h"

#include "acquisition/acquisition_state.h"
#include "acquisition/run_options.h"
#include "app/chart_scale.h"
#include "app/entry.h"
#include "app/settings.h"
#include "bus/bus.h"
#include "bus/bus_libraries.h"
#include "gtest/gtest.h"
#include "instruments/analyzer_control.h"
#include "instruments/frequency_sweep.h"
#include "instruments/generator_control.h"
#include "output/result_log.h"
#include "results/run_recorder.h"

namespace {

// The addresses and chart scale are read before anything changes, so each check compares against
// whatever the process started with rather than against a fixed value.
TEST(ProcessResetTest, OneResetPutsEveryModulesStateBack) {
  const std::string analyzerAddress = instruments::GetAnalyzer().GetAddress();
  const std::string generatorAddress = instruments::GetGenerator().GetAddress();
  // Held as a copy, so the later StoreChartScale call cannot change what it is compared against.
  const app::ChartScale scale = app::GetChartScale();

  acquisition::GetRunOptions().maxAbs = 99.0;
  acquisition::GetAcquisitionState().verdict.saved = true;
  acquisition::GetAcquisitionState().analyzerOptions = "B4";
  instruments::GetAnalyzer().SetAddress("device://lan/192.0.2.1", "");
  instruments::GetGenerator().SetAddress("device://lan/192.0.2.2", "");
  instruments::SkipRange() = true;
  bus::GetStatusWords().ibsta = bus::kErr;
  bus::GetBusState().visaTimeout = 1;
  app::StoreChartScale(1e9, 2e9, -50.0, 50.0);
  app::GetSettingsState().visaLibraryName = "other.so";
  app::GetStartupState().workerThread = 7;
  results::SetChosenLocation("/nowhere/results.sqlite");

  platform::ResetProcessState();

  // Run options and bus state are compared against a default-constructed struct, so these checks
  // follow any change to those defaults.
  EXPECT_EQ(acquisition::GetRunOptions().maxAbs, acquisition::RunOptions{}.maxAbs);
  EXPECT_FALSE(acquisition::GetAcquisitionState().verdict.saved);
  EXPECT_EQ(acquisition::GetAcquisitionState().analyzerOptions, "");
  EXPECT_EQ(instruments::GetAnalyzer().GetAddress(), analyzerAddress);
  EXPECT_EQ(instruments::GetGenerator().GetAddress(), generatorAddress);
  EXPECT_FALSE(instruments::SkipRange());
  // The status word was set to bus::kErr above; after the reset it must read zero.
  EXPECT_EQ(bus::GetStatusWords().ibsta, 0);
  EXPECT_EQ(bus::GetBusState().visaTimeout, bus::BusState{}.visaTimeout);
  EXPECT_EQ(app::GetChartScale().maxValue, scale.maxValue);
  // The library name is refilled with bus::kVisaLibraryName rather than emptied, so a plain clear
  // of the settings would fail here.
  EXPECT_EQ(app::GetSettingsState().visaLibraryName, bus::kVisaLibraryName);
  EXPECT_EQ(app::GetStartupState().workerThread, 0u);
  EXPECT_EQ(results::ChosenLocation(), "");
}

// ResetRunState clears only the results of one run, the verdict's saved flag and the failure
// reason, and keeps the run options and analyzer options the process has set.
TEST(ProcessResetTest, ARunsResetLeavesTheProcessStateAlone) {
  // Starts from a known state, since an earlier test in the same process may have left changes
  // behind.
  platform::ResetProcessState();
  acquisition::GetRunOptions().maxAbs = 99.0;
  acquisition::GetAcquisitionState().analyzerOptions = "B4";
  acquisition::GetAcquisitionState().verdict.saved = true;
  acquisition::GetAcquisitionState().failureReason = "Reason: earlier";

  platform::ResetRunState();

  EXPECT_EQ(acquisition::GetRunOptions().maxAbs, 99.0);
  EXPECT_EQ(acquisition::GetAcquisitionState().analyzerOptions, "B4");
  EXPECT_FALSE(acquisition::GetAcquisitionState().verdict.saved);
  EXPECT_EQ(acquisition::GetAcquisitionState().failureReason, "");
  // Resets again so the 99.0 and "B4" left by this test do not leak into later tests.
  platform::ResetProcessState();
}

}  // namespace
