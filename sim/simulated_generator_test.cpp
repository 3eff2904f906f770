#include "sim/simulated_generator.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sim {
namespace {

// The command with the program's handshake around it.
std::string AsSent(const std::string& command) {
  return "*CLS;*ESE 61;*SRE 48;" + command + ";*OPC\n";
}

GeneratorScenario Model(const char* model, std::vector<std::string> options = {}) {
  GeneratorScenario scenario;
  scenario.model = model;
  scenario.options = std::move(options);
  return scenario;
}

// Each model takes the command set that the program's table gives it (and the program's default
// commands where it speaks SCPI), and refuses the others as unknown headers.
TEST(SimulatedGeneratorTest, EachModelTakesItsCommandSet) {
  const struct {
    const char* model;
    std::vector<std::string> commands;
    bool accepted;
    bool externalReference;
  } cases[] = {
      {"GVX31KA",
       {":SOUR:FREQ 1500000000", ":SOUR:POW -20.000", ":OUTP:STAT ON", ":SOUR:ROSC:SOUR EXT",
        ":SOUR:ROSC:FREQ 10MHz"},
       true,
       true},
      {"GTW500C",
       {":SOUR:FREQ 1500000000", ":SOUR:POW -20.000", ":OUTP:STAT ON", "ROSC:SOUR EXT",
        "ROSC:EXT:FREQ 10MHz"},
       true,
       true},
      {"GLP20",
       {"FREQ 1500000000", "POW -20.000", "OUTP:STAT ON", ":SOUR:ROSC:SOUR EXT"},
       true,
       true},
      {"GNZ6", {"FREQ 1500000000", "POW -20.000", "OUTP:STAT ON"}, true, false},
      {"GYR", {":SOUR:FREQ 1500000000", ":SOUR:POW -20.000", ":OUTP:STAT ON"}, true, false},
      {"GDR714", {"RF 1500000000", "LEVEL:RF -20.000", "LEVEL:RF:ON"}, true, false},
      // The program's default commands on a generator of the older syntax, and a reference
      // command on a model without reference input.
      {"GDR714", {"FREQ 1500000000"}, false, false},
      {"GNZ6", {"ROSC:SOUR EXT"}, false, false},
  };
  for (const auto& c : cases) {
    Bench bench;
    SimulatedGenerator generator(Model(c.model), bench, nullptr);
    for (const std::string& command : c.commands) generator.Receive(AsSent(command));
    const GeneratorOutput output = bench.Output();
    if (c.accepted) {
      EXPECT_TRUE(generator.Errors().empty()) << c.model << ": " << generator.Errors().front();
      EXPECT_EQ(output.frequency, 1.5e9) << c.model;
      EXPECT_EQ(output.level, -20.0) << c.model;
      EXPECT_TRUE(output.rfOn) << c.model;
    } else {
      ASSERT_EQ(generator.Errors().size(), 1u) << c.model;
      EXPECT_EQ(generator.Errors().front(), "-113,\"Undefined header\"") << c.model;
      EXPECT_EQ(generator.EventStatusRegister(),
                bus::kEventCommandError | bus::kEventOperationComplete)
          << c.model;
    }
    EXPECT_EQ(output.externalReference, c.externalReference) << c.model;
  }
}

// A frequency beyond the model's limits is refused and changes nothing: the analyzer then does
// not see what the program believes it set.
TEST(SimulatedGeneratorTest, FrequencyLimitsFollowTheModelAndItsOptions) {
  const struct {
    const char* model;
    std::vector<std::string> options;
    double min;
    double max;
    const char* optionAnswer;
  } cases[] = {
      {"GVX31KA", {}, 3e5, 3.3e9, "0"},      {"GLP20", {}, 1e7, 2e10, "0"},
      {"GTW500C", {}, 1e5, 4e9, "GTW-K704"}, {"GTW500C", {"GTW-K702"}, 1e5, 2.2e9, "GTW-K702"},
      {"GEL300", {}, 1e5, 6e9, "GEL-K706"},
  };
  for (const auto& c : cases) {
    Bench bench;
    SimulatedGenerator generator(Model(c.model, c.options), bench, nullptr);
    EXPECT_EQ(generator.minFrequency(), c.min) << c.model;
    EXPECT_EQ(generator.maxFrequency(), c.max) << c.model;
    generator.Receive("*OPT?");
    EXPECT_EQ(generator.TakeOutput(), std::string(c.optionAnswer) + "\n") << c.model;
    generator.Receive(AsSent("FREQ " + std::to_string(static_cast<long long>(c.max))));
    EXPECT_EQ(bench.Output().frequency, c.max) << c.model;
    generator.Receive(AsSent("FREQ " + std::to_string(static_cast<long long>(c.max) + 1)));
    EXPECT_EQ(bench.Output().frequency, c.max) << c.model;
    EXPECT_EQ(generator.Errors().back(), "-222,\"Data out of range;frequency\"") << c.model;
  }
}

TEST(SimulatedGeneratorTest, IdentifiesAndResetsItsOutput) {
  Bench bench;
  GeneratorScenario scenario = Model("GVX61KA");
  scenario.serialNumber = "123456";
  SimulatedGenerator generator(scenario, bench, nullptr);
  generator.Receive("*ESE 60;*SRE 48;*IDN?\n");
  EXPECT_EQ(generator.TakeOutput(), "Kalvenhoff,GVX61KA,123456,3.10\n");
  generator.Receive(AsSent("POW 25"));  // beyond every model's level
  generator.Receive(AsSent("OUTP ON"));
  EXPECT_EQ(bench.Output().level, -30.0);
  EXPECT_TRUE(bench.Output().rfOn);
  generator.Receive("*RST;*CLS");
  EXPECT_FALSE(bench.Output().rfOn);
  generator.Receive("FREQ?;POW?;OUTP?");
  EXPECT_EQ(generator.TakeOutput(), "1000000000;-30.00;0\n");
}

}  // namespace
}  // namespace sim
