/*
 * Checks the scenario code end to end. It covers each preset against a table, how
 * HardwareInformation and PreselectorInformation build their texts or pass given ones through, and
 * the loading of the example file with every kind of field. It also reads every fault kind for
 * both instruments and refuses each kind of mistake with its exact message and place. The refusal
 * cases also confirm that a failed parse leaves the caller's scenario unchanged.
 */
#include "sim/scenario.h"

#include <gtest/gtest.h>

#include <string>

namespace sim {
namespace {

TEST(ScenarioTest, PresetsDescribeTheirBenches) {
  const struct {
    const char* name;
    const char* model;
    bool preselector;
    // Also the expected extensionBoard value: the preselector-fm preset sets both flags, and the
    // others set neither.
    bool fm;
    const char* generator;
  } cases[] = {
      {"dxq-3n", "DXQ-3N", false, false, "GVX31KA"},
      {"dxq-18", "DXQ-18", false, false, "GNZ20"},
      {"preselector", "DXQ-6", true, false, "GVX61KA"},
      {"preselector-fm", "DXQ-6", true, true, "GVX61KA"},
  };
  // A preset added to PresetNames without a row here fails this count before the loop runs.
  ASSERT_EQ(PresetNames().size(), std::size(cases));
  for (const auto& c : cases) {
    const std::optional<Scenario> scenario = PresetScenario(c.name);
    ASSERT_TRUE(scenario) << c.name;
    EXPECT_EQ(scenario->analyzer.model, c.model);
    EXPECT_EQ(scenario->analyzer.preselector, c.preselector) << c.name;
    EXPECT_EQ(scenario->analyzer.fmFrontend, c.fm) << c.name;
    EXPECT_EQ(scenario->analyzer.extensionBoard, c.fm) << c.name;
    EXPECT_EQ(scenario->generator.model, c.generator) << c.name;
    const std::string hardware = HardwareInformation(scenario->analyzer);
    // Each optional record appears only for the fm preset, while the preselector is checked
    // through PreselectorInformation instead.
    EXPECT_EQ(hardware.find("6284.7100") != std::string::npos, c.fm) << c.name;
    EXPECT_EQ(hardware.find("6284.7175|03") != std::string::npos, c.fm) << c.name;
    // The preselector is there when its information has more than 3 characters from the ':' on.
    const std::string preselector = PreselectorInformation(scenario->analyzer);
    // Without a preselector the text is "1:", so its size of 2 minus the ':' index of 1 leaves 1.
    // With one, far more follows the ':'.
    EXPECT_EQ(preselector.size() - preselector.find(':') > 3, c.preselector) << c.name;
  }
  EXPECT_FALSE(PresetScenario("dxq-99"));
}

TEST(ScenarioTest, FrontendHardwareStateIsTheThirdFieldAfterItsNumber) {
  AnalyzerScenario analyzer;
  // A default AnalyzerScenario has newFrontend true and serial 100345, so the frontend record
  // carries state 05.
  EXPECT_NE(HardwareInformation(analyzer).find("FRONTEND 100345 6284.7000|02|03|05|00"),
            std::string::npos);
  // Clearing newFrontend turns the third field after the number into 04, and the new serial goes
  // in as given.
  analyzer.newFrontend = false;
  analyzer.frontendSerial = "123456";
  EXPECT_NE(HardwareInformation(analyzer).find("FRONTEND 123456 6284.7000|02|03|04|00"),
            std::string::npos);
  // Given texts win over the fields just set and are returned exactly as given.
  analyzer.hardwareInfo = "GIVEN";
  analyzer.preselectorInfo = "1:XYZW";
  EXPECT_EQ(HardwareInformation(analyzer), "GIVEN");
  EXPECT_EQ(PreselectorInformation(analyzer), "1:XYZW");
}

// The example file of the README: every kind of field and fault.
TEST(ScenarioTest, ExampleFileLoads) {
  Scenario scenario;
  std::string error;
  // Streaming error shows the loader's message, with the file path as its prefix, when loading
  // fails.
  ASSERT_TRUE(LoadScenarioFile(DXQ_SCENARIO_EXAMPLE, &scenario, &error)) << error;
  const AnalyzerScenario& analyzer = scenario.analyzer;
  EXPECT_EQ(analyzer.model, "DXQ-18");  // from the preset
  EXPECT_EQ(analyzer.serialNumber, "109999/001");
  EXPECT_EQ(analyzer.firmware, "2.41");
  EXPECT_EQ(analyzer.options, std::vector<std::string>{"B9"});
  EXPECT_EQ(analyzer.seed, 7u);
  EXPECT_EQ(analyzer.dacValue, 201);
  EXPECT_EQ(analyzer.tgLevelError, -17.5);
  EXPECT_TRUE(analyzer.externalReference);
  EXPECT_EQ(analyzer.serviceFunctionAnswers.at("2.0.5.2.*"), "1");
  // Of the four value faults, index 1 applies at 2 GHz to every table, and index 3 sets its own
  // value.
  ASSERT_EQ(analyzer.valueFaults.size(), 4u);
  EXPECT_EQ(analyzer.valueFaults[1].frequency, 2e9);
  EXPECT_EQ(analyzer.valueFaults[1].table, 0);
  EXPECT_EQ(analyzer.valueFaults[1].kind, ValueFaultKind::kAbsolute);
  EXPECT_EQ(analyzer.valueFaults[2].kind, ValueFaultKind::kGradient);
  EXPECT_EQ(analyzer.valueFaults[3].value, -12.0);
  EXPECT_EQ(analyzer.link.answerDelayMs, 2);
  // Keys the link object leaves out keep their default of -1, never.
  EXPECT_EQ(analyzer.link.closeAfterMessages, -1);
  EXPECT_EQ(scenario.generator.model, "GTW500C");
  EXPECT_EQ(scenario.generator.options, std::vector<std::string>{"GTW-K706"});
  EXPECT_EQ(scenario.generator.link.silentAfterMessages, 500);
  EXPECT_EQ(scenario.generator.fault.kind, vxi11::Vxi11Fault::Kind::kLate);
  EXPECT_EQ(scenario.generator.fault.at, "*OPT?");
  // The generator's fault triggers on "*OPT?", so afterMessages keeps its default.
  EXPECT_EQ(scenario.generator.fault.afterMessages, -1);
  EXPECT_EQ(scenario.generator.fault.delayMs, 40);
  // The file gives the analyzer no fault object, so its kind stays kNone.
  EXPECT_EQ(analyzer.fault.kind, vxi11::Vxi11Fault::Kind::kNone);
}

// An instrument's "fault": its kind, one trigger and the delay, for the analyzer and the generator
// alike; a scenario without one has none.
TEST(ScenarioTest, FaultObjectsAreRead) {
  using Kind = vxi11::Vxi11Fault::Kind;
  const struct {
    const char* json;
    Kind kind;
    int afterMessages;
    const char* at;
    int delayMs;
  } cases[] = {
      {R"({"kind": "timeout", "at": "*OPT?"})", Kind::kTimeout, -1, "*OPT?", 0},
      {R"({"kind": "late", "afterMessages": 3, "delayMs": 1500})", Kind::kLate, 3, "", 1500},
      {R"({"kind": "slow", "afterMessages": 0, "delayMs": 5})", Kind::kSlow, 0, "", 5},
      {R"({"kind": "silent", "at": "SYST:PASS:RESET"})", Kind::kSilent, -1, "SYST:PASS:RESET", 0},
      {R"({"kind": "close", "afterMessages": 12})", Kind::kClose, 12, "", 0},
      {R"({"kind": "exit", "at": "3.3.1"})", Kind::kExit, -1, "3.3.1", 0},
      {R"({"kind": "garbage", "at": "2.0.5.2."})", Kind::kGarbage, -1, "2.0.5.2.", 0},
      {R"({"kind": "no-end", "afterMessages": 1})", Kind::kNoEnd, 1, "", 0},
      {R"({"kind": "flood-records", "at": "*IDN?"})", Kind::kFloodRecords, -1, "*IDN?", 0},
      {R"({"kind": "flood-srq", "afterMessages": 4})", Kind::kFloodSrq, 4, "", 0},
  };
  for (const auto& c : cases) {
    for (const char* instrument : {"analyzer", "generator"}) {
      SCOPED_TRACE(std::string(instrument) + ": " + c.json);
      Scenario scenario;
      std::string error;
      // Each fault object becomes the only key of one instrument, e.g. {"analyzer": {"fault":
      // {...}}}. With no "preset" key, the default preset is the base.
      ASSERT_TRUE(ParseScenario(
          std::string("{\"") + instrument + "\": {\"fault\": " + c.json + "}}", &scenario, &error))
          << error;
      const bool analyzer = std::string_view(instrument) == "analyzer";
      const vxi11::Vxi11Fault& fault =
          analyzer ? scenario.analyzer.fault : scenario.generator.fault;
      EXPECT_EQ(fault.kind, c.kind);
      // The expected -1 for "at" cases and 0 for cases without "delayMs" show that omitted fields
      // keep a default Vxi11Fault's values.
      EXPECT_EQ(fault.afterMessages, c.afterMessages);
      EXPECT_EQ(fault.at, c.at);
      EXPECT_EQ(fault.delayMs, c.delayMs);
      // The other instrument is untouched and keeps kind kNone.
      EXPECT_EQ((analyzer ? scenario.generator.fault : scenario.analyzer.fault).kind, Kind::kNone);
      // Every kind's name must map back to the same kind, so the names read from JSON agree with
      // FaultKindName.
      EXPECT_EQ(vxi11::FaultKindFromName(vxi11::FaultKindName(c.kind)), c.kind);
    }
  }
  EXPECT_EQ(PresetScenario("dxq-18")->analyzer.fault.kind, Kind::kNone);
  // "none" is not an accepted name, so a scenario gets kNone only by leaving out "fault".
  EXPECT_EQ(vxi11::FaultKindFromName("none"), std::nullopt);
}

TEST(ScenarioTest, MistakesAreRefusedWithTheirPlace) {
  const struct {
    const char* json;
    const char* error;
  } cases[] = {
      {"", "not valid JSON"},
      {"{\"analyzer\": {\"model\": \"DXQ-18\",}}", "not valid JSON"},
      {"[]", "scenario must be an object"},
      {"{\"preset\": \"dxq-99\"}", "unknown preset \"dxq-99\""},
      {"{\"analyser\": {}}", "unknown key scenario.analyser"},
      {"{\"analyzer\": {\"modle\": \"DXQ-18\"}}", "unknown key analyzer.modle"},
      {"{\"analyzer\": {\"model\": 18}}", "analyzer.model must be a text"},
      {"{\"analyzer\": {\"preselector\": \"yes\"}}", "analyzer.preselector must be true or false"},
      {"{\"analyzer\": {\"dacValue\": 12.5}}", "analyzer.dacValue must be a whole number"},
      {"{\"analyzer\": {\"seed\": -1}}", "analyzer.seed must be a whole number, 0 or more"},
      {"{\"analyzer\": {\"options\": [\"B4\", 9]}}", "analyzer.options must be a list of texts"},
      {"{\"analyzer\": {\"serviceFunctionAnswers\": {\"2.0.5.0\": 2}}}",
       "analyzer.serviceFunctionAnswers.2.0.5.0 must be a text"},
      {"{\"analyzer\": {\"valueFaults\": [{\"frequency\": 1e9, \"kind\": \"steep\"}]}}",
       "analyzer.valueFaults[0].kind must be \"tolerance\", \"absolute\" or \"gradient\""},
      {"{\"analyzer\": {\"valueFaults\": [{\"frequency\": 1e9, \"kind\": \"absolute\", \"tabel\": "
       "1}]}}",
       "unknown key analyzer.valueFaults[0].tabel"},
      {"{\"analyzer\": {\"valueFaults\": {}}}", "analyzer.valueFaults must be a list"},
      {"{\"analyzer\": {\"passwords\": {\"third\": \"x\"}}}",
       "unknown key analyzer.passwords.third"},
      {"{\"analyzer\": {\"link\": {\"answerDelayMs\": -5}}}",
       "analyzer.link.answerDelayMs must be 0 or more"},
      {"{\"analyzer\": {\"serialNumber\": \"\"}}", "analyzer.serialNumber must not be empty"},
      {"{\"analyzer\": {\"frontendSerial\": \"12345\"}}",
       "analyzer.frontendSerial must be 6 characters"},
      {"{\"generator\": {\"link\": {\"closeAfter\": 3}}}", "unknown key generator.link.closeAfter"},
      {"{\"analyzer\": {\"fault\": \"timeout\"}}", "analyzer.fault must be an object"},
      {"{\"analyzer\": {\"fault\": {\"at\": \"*OPT?\"}}}", "analyzer.fault.kind is missing"},
      {"{\"analyzer\": {\"fault\": {\"kind\": \"hang\", \"at\": \"*OPT?\"}}}",
       "analyzer.fault.kind must be one of \"timeout\", \"late\", \"slow\", \"silent\", \"close\", "
       "\"exit\", \"garbage\", \"no-end\", \"flood-records\", \"flood-srq\""},
      {"{\"analyzer\": {\"fault\": {\"kind\": \"timeout\"}}}",
       "analyzer.fault needs \"afterMessages\" or \"at\""},
      {"{\"generator\": {\"fault\": {\"kind\": \"close\", \"afterMessages\": 2, \"at\": \"RF\"}}}",
       "generator.fault takes \"afterMessages\" or \"at\", not both"},
      {"{\"analyzer\": {\"fault\": {\"kind\": \"late\", \"at\": \"3.3.1\", \"delayMs\": -1}}}",
       "analyzer.fault.delayMs must be 0 or more"},
      {"{\"analyzer\": {\"fault\": {\"kind\": \"slow\", \"at\": \"3.3.1\", \"delayMs\": 1.5}}}",
       "analyzer.fault.delayMs must be a whole number"},
      {"{\"analyzer\": {\"fault\": {\"kind\": \"exit\", \"afterMessages\": -1}}}",
       "analyzer.fault.afterMessages must be 0 or more"},
      {"{\"analyzer\": {\"fault\": {\"kind\": \"exit\", \"at\": \"\"}}}",
       "analyzer.fault.at must not be empty"},
      {"{\"analyzer\": {\"fault\": {\"kind\": \"timeout\", \"at\": \"*OPT?\", \"delayMs\": 5}}}",
       "analyzer.fault.delayMs is only for \"late\" and \"slow\""},
      {"{\"generator\": {\"fault\": {\"kind\": \"close\", \"after\": 2}}}",
       "unknown key generator.fault.after"},
  };
  for (const auto& c : cases) {
    Scenario scenario;
    // No preset uses this model, so any write that happened before a refusal would show.
    scenario.analyzer.model = "UNCHANGED";
    std::string error;
    EXPECT_FALSE(ParseScenario(c.json, &scenario, &error)) << c.json;
    // The message must match exactly, and it is the first failure's message, since ObjectReader
    // keeps only that one.
    EXPECT_EQ(error, c.error) << c.json;
    EXPECT_EQ(scenario.analyzer.model, "UNCHANGED")
        << "a refused scenario changes nothing: " << c.json;
  }
  Scenario scenario;
  std::string error;
  // Opening fails before any parsing, so this message has no "path: " prefix.
  EXPECT_FALSE(LoadScenarioFile("/nonexistent/scenario.json", &scenario, &error));
  EXPECT_EQ(error, "cannot read /nonexistent/scenario.json");
}

}  // namespace
}  // namespace sim
