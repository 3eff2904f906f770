// The bus layer bound to the fake GPIB and VISA libraries, for tests of what travels over the bus.
// The test target passes the libraries' paths as FAKE_GPIB and FAKE_VISA.
#pragma once

#include <cstdlib>

#include "bus/bus.h"
#include "bus/bus_libraries.h"
#include "gtest/gtest.h"
#include "platform/process_state.h"
#include "tests/fake_gpib/fake_gpib_control.h"
#include "tests/fake_visa/fake_visa_control.h"
#include "tests/support/environment.h"

namespace testing_support {

class FakeBusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(gpib_.IsLoaded()) << FAKE_GPIB;
    ASSERT_TRUE(visa_.IsLoaded()) << FAKE_VISA;
    testing_support::SetEnvironment("DXQ_GPIB_LIBRARY", FAKE_GPIB);
    testing_support::SetEnvironment("DXQ_VISA_LIBRARY", FAKE_VISA);
    platform::ResetProcessState();
    bus::LoadBusLibraries(bus::kVisaLibraryName);
    gpib_.Reset();
    visa_.Reset();
    bus::ResetStatusWords();
  }
  void TearDown() override {
    platform::ResetProcessState();
    testing_support::UnsetEnvironment("DXQ_GPIB_LIBRARY");
    testing_support::UnsetEnvironment("DXQ_VISA_LIBRARY");
  }

  FakeGpibControl gpib_{FAKE_GPIB};
  FakeVisaControl visa_{FAKE_VISA};
};

}  // namespace testing_support
