/*
 * Builds a simulated signal generator from a scenario. The model name picks a row of a fixed
 * table, and that row fixes the frequency limits, the command syntax and whether the reference
 * oscillator commands exist; the option list may then narrow the limits. Each program unit goes
 * through ExecuteUnit to the SCPI or the older-syntax dispatcher. Their setters parse and check
 * the argument, queue an error on bad input and otherwise write to the shared Bench. SCPI queries
 * answer from a snapshot of the bench output taken at the start of each unit.
 */
#include "sim/simulated_generator.h"

#include "platform/number_text.h"

namespace sim {
namespace {

// One row per model family. FindModel takes the first row whose name occurs anywhere in the
// scenario's model string, so table order decides between rows whose names overlap.
struct GeneratorModel {
  const char* name;
  double lowerLimit;   // Hz
  double upperLimit;   // Hz; 0: from the name or the options
  bool limitFromName;  // the number after the name is the upper limit in GHz
  bool limitFromOptions;
  bool scpi;                 // else the older command syntax
  bool referenceOscillator;  // an external reference input
  const char* usualOptions;
};

// The models of the program's generator table, as the instruments themselves behave.
constexpr GeneratorModel kModels[] = {
    {"GVX21KA", 3e5, 2.2e9, false, false, true, true, ""},
    {"GVX31KA", 3e5, 3.3e9, false, false, true, true, ""},
    {"GVX41KA", 3e5, 4.4e9, false, false, true, true, ""},
    {"GVX61KA", 3e5, 6.4e9, false, false, true, true, ""},
    {"GTW500C", 1e5, 2e9, false, true, true, true, "GTW-K704"},
    {"GDR714", 1e5, 4.32e9, false, false, false, false, ""},
    {"GLP", 1e7, 0, true, false, true, true, ""},
    {"GNZ", 5e3, 0, true, false, true, false, ""},
    {"GOK", 5e3, 0, true, false, true, false, ""},
    {"GBFY", 1e5, 2.16e9, false, false, false, false, ""},
    {"GWD", 1e5, 2e9, false, false, false, false, ""},
    {"GCJT", 5, 2.72e9, false, false, false, false, ""},
    {"GHQ", 1e5, 1e9, false, false, false, false, ""},
    {"GAV", 1e7, 0, true, false, true, true, ""},
    {"GEL300", 1e5, 2e9, false, true, true, false, "GEL-K706"},
    {"GYR", 3e5, 3e9, false, false, true, false, ""},
};
// A model that is in no row: a plain SCPI generator.
constexpr GeneratorModel kOtherModel = {"", 1e5, 3e9, false, false, true, true, ""};

struct FrequencyOption {
  const char* name;
  double lowerLimit;
  double upperLimit;
};

// The constructor searches these rows in table order, and only for models with limitFromOptions.
// The first row named in the option list sets both limits, so with two fitted options the earlier
// row here wins.
constexpr FrequencyOption kFrequencyOptions[] = {
    {"GTW-K702", 1e5, 2.2e9}, {"GTW-K703", 1e5, 3e9}, {"GTW-K704", 1e5, 4e9},
    {"GTW-K706", 1e5, 6e9},   {"GEL-K706", 1e5, 6e9},
};

// A linear search. *position receives the offset of the match, which the constructor needs to read
// the number after the name. With no match, position is left at npos, and the fallback row has
// limitFromName false, so that offset is never used.
const GeneratorModel& FindModel(const std::string& model, std::size_t* position) {
  for (const GeneratorModel& row : kModels) {
    *position = model.find(row.name);
    if (*position != std::string::npos) return row;
  }
  return kOtherModel;
}

// Splits a comma-separated list and drops empty pieces, so "" gives an empty vector and "A,,B"
// gives {"A","B"}. The loop ends only at the terminator, so the text must be NUL-terminated.
std::vector<std::string> SplitOptions(const char* text) {
  std::vector<std::string> options;
  std::string option;
  for (const char* c = text;; ++c) {
    if (*c == ',' || *c == '\0') {
      if (!option.empty()) options.push_back(option);
      option.clear();
      if (*c == '\0') return options;
    } else {
      option += *c;
    }
  }
}

}  // namespace

SimulatedGenerator::SimulatedGenerator(const GeneratorScenario& scenario, Bench& bench,
                                       MessageLog* log)
    : Ieee488Instrument("generator", log), scenario_(scenario), bench_(bench) {
  std::size_t position = 0;
  const GeneratorModel& model = FindModel(scenario.model, &position);
  // Options given by the scenario replace the model's usual ones entirely; only an empty scenario
  // list falls back to them.
  options_ = scenario.options.empty() ? SplitOptions(model.usualOptions) : scenario.options;
  minFrequency_ = model.lowerLimit;
  maxFrequency_ = model.upperLimit;
  if (model.limitFromName) {
    // Everything after the matched row name is read as the upper limit in GHz. A model string made
    // of the name followed by "20" gives 20 × 1e9 = 2e10 Hz, while the lower limit stays the
    // row's.
    const std::string number = scenario.model.substr(position + std::string(model.name).size());
    maxFrequency_ = platform::TextToDouble(number.c_str()) * 1e9;
  }
  // Overrides both limits, including a limit taken from the name. When no listed option is fitted,
  // the row's own limits stay, e.g. 1e5 to 2e9 Hz for the first such row.
  if (model.limitFromOptions) {
    for (const FrequencyOption& option : kFrequencyOptions) {
      bool fitted = false;
      for (const std::string& name : options_) fitted = fitted || name == option.name;
      if (!fitted) continue;
      minFrequency_ = option.lowerLimit;
      maxFrequency_ = option.upperLimit;
      break;
    }
  }
  scpi_ = model.scpi;
  referenceOscillator_ = model.referenceOscillator;
  // Resets the bench's generator output, so constructing a second generator on one bench clears
  // what the first one set.
  bench_.ResetGenerator();
}

std::string SimulatedGenerator::Identification() const {
  return scenario_.manufacturer + "," + scenario_.model + "," + scenario_.serialNumber + "," +
         scenario_.firmware;
}

// The answer to *OPT? is "0" when there are no options, otherwise the options joined by commas in
// list order.
std::string SimulatedGenerator::Options() const {
  if (options_.empty()) return "0";
  std::string text;
  for (const std::string& option : options_) text += (text.empty() ? "" : ",") + option;
  return text;
}

// Leaves the limits and options as they are and resets only the bench's output.
void SimulatedGenerator::Reset() { bench_.ResetGenerator(); }

bool SimulatedGenerator::ExecuteUnit(const scpi::ProgramUnit& unit, std::string* answer) {
  // Older-syntax models take no queries. A query returns false at once, the same result as an
  // unknown header, and never reaches the older dispatcher.
  return scpi_ ? ExecuteScpi(unit, answer) : !unit.query && ExecuteOlderSyntax(unit);
}

// Shared by both syntaxes. The limits are inclusive: with a maximum of 3.3e9, "3300000000" is set,
// while "3300000001" is refused with -222 and leaves the bench frequency unchanged. An empty
// argument counts as missing; any other unparsable text counts as the wrong data type.
void SimulatedGenerator::SetFrequency(std::string_view text) {
  const auto frequency = scpi::ParseFrequency(text);
  if (!frequency) {
    AddError(text.empty() ? kMissingParameter : kDataTypeError);
  } else if (*frequency < minFrequency_ || *frequency > maxFrequency_) {
    AddError(kDataOutOfRange, "frequency");
  } else {
    bench_.SetFrequency(*frequency);
  }
}

// The same checks against the fixed range kMinLevel to kMaxLevel, -140 to 20 dBm for every model.
// 25 dBm is refused and the previous level stays.
void SimulatedGenerator::SetLevel(std::string_view text) {
  const auto level = scpi::ParseLevel(text);
  if (!level) {
    AddError(text.empty() ? kMissingParameter : kDataTypeError);
  } else if (*level < kMinLevel || *level > kMaxLevel) {
    AddError(kDataOutOfRange, "level");
  } else {
    bench_.SetLevel(*level);
  }
}

// Any text that ParseBoolean rejects becomes an illegal parameter value, unless it is empty, which
// counts as a missing parameter.
void SimulatedGenerator::SetRf(const scpi::ProgramUnit& unit) {
  const auto on = scpi::ParseBoolean(unit.arguments);
  if (on) {
    bench_.SetRf(*on);
  } else {
    AddError(unit.arguments.empty() ? kMissingParameter : kIllegalParameterValue);
  }
}

bool SimulatedGenerator::ExecuteScpi(const scpi::ProgramUnit& unit, std::string* answer) {
  // Taken once per unit, before any setter runs, so every query answer below reads this snapshot.
  const GeneratorOutput output = bench_.Output();
  const auto is = [&](const char* pattern) { return scpi::HeaderMatches(pattern, unit.header); };
  // The patterns have optional parts, so both ":SOUR:FREQ" and "FREQ" match this header.
  if (is("[SOURce]:FREQuency[:CW]")) {
    if (!unit.query) {
      SetFrequency(unit.arguments);
    } else if (NoParameter(unit)) {
      *answer = platform::FormatText("%.0f", output.frequency);
    }
  } else if (is("[SOURce]:POWer[:LEVel][:IMMediate][:AMPLitude]")) {
    if (!unit.query) {
      SetLevel(unit.arguments);
    } else if (NoParameter(unit)) {
      *answer = platform::FormatText("%.2f", output.level);
    }
  } else if (is("OUTPut[:STATe]")) {
    if (!unit.query) {
      SetRf(unit);
    } else if (NoParameter(unit)) {
      *answer = output.rfOn ? "1" : "0";
    }
  } else if (referenceOscillator_ && is("[SOURce]:ROSCillator:SOURce")) {
    // Reached only on models with a reference input. On the other models this header falls through
    // to return false like any unknown one.
    if (unit.query) {
      if (NoParameter(unit)) *answer = output.externalReference ? "EXT" : "INT";
    } else if (scpi::HeaderMatches("EXTernal", unit.arguments) ||
               scpi::HeaderMatches("INTernal", unit.arguments)) {
      // Both keywords are matched with HeaderMatches, so short and long forms are taken. An
      // argument that matches EXTernal selects the external reference, INTernal the internal one.
      bench_.SetReference(scpi::HeaderMatches("EXTernal", unit.arguments));
    } else {
      AddError(unit.arguments.empty() ? kMissingParameter : kIllegalParameterValue);
    }
  } else if (referenceOscillator_ && is("[SOURce]:ROSCillator[:EXTernal]:FREQuency")) {
    if (unit.query) {
      if (NoParameter(unit)) *answer = platform::FormatText("%.0f", output.referenceFrequency);
    } else if (const auto frequency = scpi::ParseFrequency(unit.arguments)) {
      // Unlike the output frequency, this value is not range-checked; any parsable frequency goes
      // to the bench.
      bench_.SetReferenceFrequency(*frequency);
    } else {
      AddError(unit.arguments.empty() ? kMissingParameter : kDataTypeError);
    }
  } else {
    // False means the header is not one this model knows.
    return false;
  }
  return true;
}

bool SimulatedGenerator::ExecuteOlderSyntax(const scpi::ProgramUnit& unit) {
  const auto is = [&](const char* header) { return scpi::HeaderMatches(header, unit.header); };
  // Only set commands arrive here. LEVEL:RF:ON and LEVEL:RF:OFF take no argument and switch the
  // output only when NoParameter accepts the unit.
  if (is("RF")) {
    SetFrequency(unit.arguments);
  } else if (is("LEVEL:RF")) {
    SetLevel(unit.arguments);
  } else if (is("LEVEL:RF:ON") || is("LEVEL:RF:OFF")) {
    if (NoParameter(unit)) bench_.SetRf(is("LEVEL:RF:ON"));
  } else {
    return false;
  }
  return true;
}

}  // namespace sim
