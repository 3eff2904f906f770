/*
 * Builds the simulated bench's Scenario from one of four built-in presets, or from JSON text that
 * names a preset and overrides its analyzer and generator fields. ParseScenario parses the text
 * and copies the preset as a base. It then passes the "analyzer" and "generator" objects to
 * ReadAnalyzer and ReadGenerator, which walk them with ObjectReader. Each nested object gets its
 * own reader, and that reader's failure is passed up with the parent's Fail. All reads write into
 * the copy, which reaches the caller only when every read succeeds. HardwareInformation and
 * PreselectorInformation turn an analyzer scenario into two query answers.
 */
#include "sim/scenario.h"

#include <fstream>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

namespace sim {
namespace {

using nlohmann::json;

// Only the options differ from the AnalyzerScenario and GeneratorScenario defaults.
Scenario Dxq3n() {
  Scenario scenario;
  scenario.analyzer.options = {"B9"};
  return scenario;
}

Scenario Dxq18() {
  Scenario scenario;
  scenario.analyzer.model = "DXQ-18";
  scenario.analyzer.serialNumber = "101877";
  scenario.analyzer.options = {"B4", "B9"};
  // An 18 GHz generator that also takes the program's 1 MHz minimum frequency (a GLP starts at
  // 10 MHz and would refuse it).
  scenario.generator.model = "GNZ20";
  return scenario;
}

Scenario Preselector() {
  Scenario scenario;
  scenario.analyzer.model = "DXQ-6";
  scenario.analyzer.serialNumber = "102310";
  scenario.analyzer.options = {"B4"};
  scenario.analyzer.preselector = true;
  scenario.generator.model = "GVX61KA";
  return scenario;
}

Scenario PreselectorFm() {
  // Model, preselector flag and generator carry over from the preselector preset, and the two
  // extra module flags add two records to HardwareInformation.
  Scenario scenario = Preselector();
  scenario.analyzer.serialNumber = "102455";
  scenario.analyzer.options = {"B4", "B9"};
  scenario.analyzer.fmFrontend = true;
  scenario.analyzer.extensionBoard = true;
  return scenario;
}

// Reads the keys of one JSON object into fields, and refuses keys it was not asked for.
class ObjectReader {
 public:
  // where names the object in messages, e.g. "analyzer.link". A non-object fails at once, and from
  // then on Find returns null, so every later read leaves its field untouched.
  ObjectReader(const json& object, std::string where, std::string* error)
      : object_(object), where_(std::move(where)), error_(error) {
    if (!object_.is_object()) Fail(where_ + " must be an object");
  }

  bool ok() const { return ok_; }

  // An absent key keeps the field's earlier value, e.g. the preset's. A present key of the wrong
  // type fails with the full path, e.g. "analyzer.model must be a text". Boolean, Integer,
  // Unsigned and Number follow the same pattern.
  void String(const char* key, std::string* field) {
    if (const json* value = Find(key)) {
      if (value->is_string()) {
        *field = value->get<std::string>();
      } else {
        Fail(Name(key) + " must be a text");
      }
    }
  }
  // The lookup comes first so that an absent key does not reset the field. The field takes the
  // text only if String succeeded.
  void OptionalString(const char* key, std::optional<std::string>* field) {
    std::string text;
    if (Find(key) == nullptr) return;
    String(key, &text);
    if (ok_) *field = text;
  }
  void Boolean(const char* key, bool* field) {
    if (const json* value = Find(key)) {
      if (value->is_boolean()) {
        *field = value->get<bool>();
      } else {
        Fail(Name(key) + " must be true or false");
      }
    }
  }
  void Integer(const char* key, int* field) {
    if (const json* value = Find(key)) {
      // nlohmann counts non-negative integers, stored as unsigned, as integers too, while 12.5 is
      // a float and is refused.
      if (value->is_number_integer()) {
        *field = value->get<int>();
      } else {
        Fail(Name(key) + " must be a whole number");
      }
    }
  }
  void Unsigned(const char* key, unsigned* field) {
    if (const json* value = Find(key)) {
      // A JSON -1 is a signed integer, so "seed": -1 is refused while 0 and up pass.
      if (value->is_number_unsigned()) {
        *field = value->get<unsigned>();
      } else {
        Fail(Name(key) + " must be a whole number, 0 or more");
      }
    }
  }
  void Number(const char* key, double* field) {
    if (const json* value = Find(key)) {
      if (value->is_number()) {
        *field = value->get<double>();
      } else {
        Fail(Name(key) + " must be a number");
      }
    }
  }
  void OptionalNumber(const char* key, std::optional<double>* field) {
    double number = 0.0;
    if (Find(key) == nullptr) return;
    Number(key, &number);
    if (ok_) *field = number;
  }
  // Replaces the whole list rather than appending, so options given in JSON drop the preset's. A
  // non-text item midway leaves the list partly filled, but only in ParseScenario's discarded
  // copy.
  void Strings(const char* key, std::vector<std::string>* field) {
    const json* value = Find(key);
    if (value == nullptr) return;
    if (!value->is_array()) return Fail(Name(key) + " must be a list of texts");
    field->clear();
    for (const json& item : *value) {
      if (!item.is_string()) return Fail(Name(key) + " must be a list of texts");
      field->push_back(item.get<std::string>());
    }
  }
  // Unlike Strings, this merges: entries the JSON does not name are kept, and a named entry is
  // overwritten. The entry name goes into the message path, e.g.
  // "analyzer.serviceFunctionAnswers.2.0.5.0 must be a text".
  void StringMap(const char* key, std::map<std::string, std::string>* field) {
    const json* value = Find(key);
    if (value == nullptr) return;
    if (!value->is_object()) return Fail(Name(key) + " must be an object of texts");
    for (const auto& [name, item] : value->items()) {
      if (!item.is_string()) return Fail(Name(key) + "." + name + " must be a text");
      (*field)[name] = item.get<std::string>();
    }
  }
  // The value of a key that the caller reads itself; null when absent.
  const json* Child(const char* key) { return Find(key); }

  // Call last: refuses the keys that no call asked for.
  bool Finish() {
    if (!ok_) return false;
    // Every key looked up through Find counts as asked, whether or not it was found, so only keys
    // no call asked for, such as a typo like "modle", are caught here.
    for (const auto& [key, value] : object_.items()) {
      if (asked_.count(key) == 0) {
        Fail("unknown key " + Name(key.c_str()));
        return false;
      }
    }
    return true;
  }
  // Only the first failure is written, so later messages cannot replace the more specific one. A
  // null error_ only clears ok_.
  void Fail(const std::string& message) {
    if (ok_ && error_ != nullptr) *error_ = message;
    ok_ = false;
  }
  std::string Name(const char* key) const { return where_ + "." + key; }

 private:
  const json* Find(const char* key) {
    asked_.insert(key);
    if (!ok_) return nullptr;
    const auto found = object_.find(key);
    return found == object_.end() ? nullptr : &*found;
  }

  const json& object_;
  const std::string where_;
  std::string* error_;
  bool ok_ = true;
  std::set<std::string> asked_;
};

// Child and parent share error. The child writes the message, and parent.Fail(*error) only marks
// the parent failed, leaving the message as it is. The range check runs after Finish, so type and
// key errors are reported before a negative delay.
void ReadLink(ObjectReader& parent, LinkFaults* link, std::string* error) {
  const json* value = parent.Child("link");
  if (value == nullptr || !parent.ok()) return;
  ObjectReader reader(*value, parent.Name("link"), error);
  reader.Integer("closeAfterMessages", &link->closeAfterMessages);
  reader.Integer("silentAfterMessages", &link->silentAfterMessages);
  reader.Integer("answerDelayMs", &link->answerDelayMs);
  if (reader.Finish() && link->answerDelayMs < 0)
    reader.Fail(parent.Name("link.answerDelayMs") + " must be 0 or more");
  if (!reader.ok()) parent.Fail(*error);
}

// "fault": {"kind": ..., "afterMessages": N | "at": TEXT, "delayMs": N}
void ReadFault(ObjectReader& parent, vxi11::Vxi11Fault* fault, std::string* error) {
  const json* value = parent.Child("fault");
  if (value == nullptr || !parent.ok()) return;
  ObjectReader reader(*value, parent.Name("fault"), error);
  vxi11::Vxi11Fault read;
  std::string kind;
  // Presence is taken before reading, because a field's default cannot tell an absent key from one
  // that holds that value. These calls also mark all four keys as asked.
  const bool hasKind = reader.Child("kind") != nullptr;
  const bool hasAfter = reader.Child("afterMessages") != nullptr;
  const bool hasAt = reader.Child("at") != nullptr;
  const bool hasDelay = reader.Child("delayMs") != nullptr;
  reader.String("kind", &kind);
  reader.Integer("afterMessages", &read.afterMessages);
  reader.String("at", &read.at);
  reader.Integer("delayMs", &read.delayMs);
  // The checks stop at the first failure in this order. For example, {"kind": "timeout", "at":
  // "*OPT?", "delayMs": 5} passes every check up to the last one.
  if (reader.Finish()) {
    using Kind = vxi11::Vxi11Fault::Kind;
    const std::optional<Kind> known = vxi11::FaultKindFromName(kind);
    if (!hasKind) {
      reader.Fail(reader.Name("kind") + " is missing");
    } else if (!known) {
      reader.Fail(reader.Name("kind") + " must be one of " + std::string(vxi11::FaultKindNames()));
    } else if (!hasAfter && !hasAt) {
      reader.Fail(parent.Name("fault") + " needs \"afterMessages\" or \"at\"");
    } else if (hasAfter && hasAt) {
      reader.Fail(parent.Name("fault") + " takes \"afterMessages\" or \"at\", not both");
    } else if (hasAfter && read.afterMessages < 0) {
      reader.Fail(reader.Name("afterMessages") + " must be 0 or more");
    } else if (hasAt && read.at.empty()) {
      reader.Fail(reader.Name("at") + " must not be empty");
    } else if (read.delayMs < 0) {
      reader.Fail(reader.Name("delayMs") + " must be 0 or more");
    } else if (hasDelay && *known != Kind::kLate && *known != Kind::kSlow) {
      reader.Fail(reader.Name("delayMs") + " is only for \"late\" and \"slow\"");
    } else {
      read.kind = *known;
    }
  }
  // The fault is built locally and assigned whole. A given fault therefore replaces the earlier
  // one entirely, and a refused one leaves it untouched.
  if (!reader.ok()) return parent.Fail(*error);
  *fault = read;
}

void ReadValueFaults(ObjectReader& parent, std::vector<ValueFault>* faults, std::string* error) {
  const json* value = parent.Child("valueFaults");
  if (value == nullptr || !parent.ok()) return;
  // The list replaces any earlier one, and each element's reader is named by index, e.g.
  // "analyzer.valueFaults[0]". The first bad element ends the loop with its message.
  if (!value->is_array()) return parent.Fail(parent.Name("valueFaults") + " must be a list");
  faults->clear();
  for (std::size_t i = 0; i < value->size(); ++i) {
    ObjectReader reader((*value)[i], parent.Name("valueFaults") + "[" + std::to_string(i) + "]",
                        error);
    ValueFault fault;
    std::string kind;
    reader.Number("frequency", &fault.frequency);
    reader.Integer("table", &fault.table);
    reader.String("kind", &kind);
    reader.OptionalNumber("value", &fault.value);
    if (reader.Finish()) {
      // A missing "kind" leaves kind empty and gets the same message as an unknown name.
      if (kind == "tolerance") {
        fault.kind = ValueFaultKind::kTolerance;
      } else if (kind == "absolute") {
        fault.kind = ValueFaultKind::kAbsolute;
      } else if (kind == "gradient") {
        fault.kind = ValueFaultKind::kGradient;
      } else {
        reader.Fail(reader.Name("kind") + " must be \"tolerance\", \"absolute\" or \"gradient\"");
      }
    }
    if (!reader.ok()) return parent.Fail(*error);
    faults->push_back(fault);
  }
}

void ReadPasswords(ObjectReader& parent, AnalyzerScenario* analyzer, std::string* error) {
  const json* value = parent.Child("passwords");
  if (value == nullptr || !parent.ok()) return;
  ObjectReader reader(*value, parent.Name("passwords"), error);
  reader.String("first", &analyzer->firstPassword);
  reader.String("second", &analyzer->secondPassword);
  if (!reader.Finish()) parent.Fail(*error);
}

bool ReadAnalyzer(const json& object, AnalyzerScenario* analyzer, std::string* error) {
  ObjectReader reader(object, "analyzer", error);
  reader.String("manufacturer", &analyzer->manufacturer);
  reader.String("model", &analyzer->model);
  reader.String("serialNumber", &analyzer->serialNumber);
  reader.String("firmware", &analyzer->firmware);
  reader.Strings("options", &analyzer->options);
  reader.Boolean("preselector", &analyzer->preselector);
  reader.Boolean("newFrontend", &analyzer->newFrontend);
  reader.Boolean("fmFrontend", &analyzer->fmFrontend);
  reader.Boolean("extensionBoard", &analyzer->extensionBoard);
  reader.String("frontendSerial", &analyzer->frontendSerial);
  reader.OptionalString("hardwareInfo", &analyzer->hardwareInfo);
  reader.OptionalString("preselectorInfo", &analyzer->preselectorInfo);
  // Each nested reader calls Child on this reader, which marks its key as asked, so Finish does
  // not report "passwords", "valueFaults", "link" or "fault" as unknown.
  ReadPasswords(reader, analyzer, error);
  reader.Unsigned("seed", &analyzer->seed);
  reader.Boolean("powerMeter", &analyzer->powerMeter);
  reader.Boolean("externalReference", &analyzer->externalReference);
  reader.Integer("dacValue", &analyzer->dacValue);
  reader.OptionalNumber("tgLevelError", &analyzer->tgLevelError);
  reader.StringMap("serviceFunctionAnswers", &analyzer->serviceFunctionAnswers);
  ReadValueFaults(reader, &analyzer->valueFaults, error);
  ReadLink(reader, &analyzer->link, error);
  ReadFault(reader, &analyzer->fault, error);
  // The checks below run on the merged values, so they also cover values kept from the preset.
  // Because they come after Finish, key and type errors are reported first.
  if (!reader.Finish()) return false;
  // The serial number names the state file and the frontend serial is six characters in the
  // hardware information: neither may be empty.
  if (analyzer->serialNumber.empty()) reader.Fail("analyzer.serialNumber must not be empty");
  if (analyzer->frontendSerial.size() != 6)
    reader.Fail("analyzer.frontendSerial must be 6 characters");
  return reader.ok();
}

bool ReadGenerator(const json& object, GeneratorScenario* generator, std::string* error) {
  ObjectReader reader(object, "generator", error);
  reader.String("manufacturer", &generator->manufacturer);
  reader.String("model", &generator->model);
  reader.String("serialNumber", &generator->serialNumber);
  reader.String("firmware", &generator->firmware);
  reader.Strings("options", &generator->options);
  ReadLink(reader, &generator->link, error);
  ReadFault(reader, &generator->fault, error);
  return reader.Finish();
}

// The separator goes only between parts: {"a", "b", "c"} with "," gives "a,b,c", and an empty list
// gives "".
std::string Join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string text;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) text += separator;
    text += parts[i];
  }
  return text;
}

}  // namespace

// Must list exactly the names PresetScenario accepts; the test compares the counts.
std::vector<std::string> PresetNames() {
  return {"dxq-3n", "dxq-18", "preselector", "preselector-fm"};
}

std::optional<Scenario> PresetScenario(std::string_view name) {
  if (name == "dxq-3n") return Dxq3n();
  if (name == "dxq-18") return Dxq18();
  if (name == "preselector") return Preselector();
  if (name == "preselector-fm") return PreselectorFm();
  return std::nullopt;
}

bool ParseScenario(std::string_view text, Scenario* scenario, std::string* error) {
  // With exceptions off, nlohmann returns a discarded value for bad input, including empty text,
  // instead of throwing.
  const json document = json::parse(text.begin(), text.end(), nullptr, false);
  if (document.is_discarded()) {
    *error = "not valid JSON";
    return false;
  }
  ObjectReader reader(document, "scenario", error);
  std::string preset = "dxq-3n";
  reader.String("preset", &preset);
  // Child registers both keys for Finish without reading them. They are read only once the preset
  // is known, since their keys override it.
  const json* analyzer = reader.Child("analyzer");
  const json* generator = reader.Child("generator");
  // Unknown top-level keys, e.g. "analyser", are refused here, before the preset name is checked.
  if (!reader.Finish()) return false;
  const std::optional<Scenario> base = PresetScenario(preset);
  if (!base) {
    *error = "unknown preset \"" + preset + "\"";
    return false;
  }
  // Every read below writes into this copy, so a refused text leaves the caller's scenario as it
  // was.
  Scenario result = *base;
  if (analyzer != nullptr && !ReadAnalyzer(*analyzer, &result.analyzer, error)) return false;
  if (generator != nullptr && !ReadGenerator(*generator, &result.generator, error)) return false;
  *scenario = std::move(result);
  return true;
}

// A file that cannot be opened gets a message naming only the path. A parse error gets the path as
// a prefix, e.g. "x.json: unknown key scenario.analyser".
bool LoadScenarioFile(const std::string& path, Scenario* scenario, std::string* error) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    *error = "cannot read " + path;
    return false;
  }
  std::ostringstream text;
  text << file.rdbuf();
  if (!ParseScenario(text.str(), scenario, error)) {
    *error = path + ": " + *error;
    return false;
  }
  return true;
}

// A given hardwareInfo is returned verbatim, and the fields are then ignored. Otherwise three
// records are always present, and each of preselector, fmFrontend and extensionBoard appends one.
// The preselector preset thus gives four comma-joined records, with the frontend record ending
// "|05|00" because newFrontend defaults to true.
std::string HardwareInformation(const AnalyzerScenario& analyzer) {
  if (analyzer.hardwareInfo) return *analyzer.hardwareInfo;
  // One record per module: name, serial number, material number and its '|' fields, of which the
  // third is the hardware state.
  std::vector<std::string> modules = {
      "FRONTEND " + analyzer.frontendSerial + " 6284.7000|02|03|" +
          (analyzer.newFrontend ? "05" : "04") + "|00",
      "IF 100411 6284.8500|01|01|02|00",
      "PROCESSOR 100602 6284.9000|03|01|01|00",
  };
  if (analyzer.preselector) modules.push_back("PRESELECTOR 100520 1166.6004|02|01|03|00");
  if (analyzer.fmFrontend) modules.push_back("FMFE 100712 6284.7100|01|00|01|00");
  if (analyzer.extensionBoard) modules.push_back("X744 100801 6284.7175|03|01|00|00");
  return Join(modules, ",");
}

// Without a preselector nothing follows "1:", and the test tells the two cases apart by that
// length.
std::string PreselectorInformation(const AnalyzerScenario& analyzer) {
  if (analyzer.preselectorInfo) return *analyzer.preselectorInfo;
  // The module's material number and serial after the ':'; nothing there without one.
  return analyzer.preselector ? "1:1166.6004.02 100520" : "1:";
}

}  // namespace sim
