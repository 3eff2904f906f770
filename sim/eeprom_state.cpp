/*
 * Saves and loads the simulated EEPROM image as one JSON document per serial number. ToJson and
 * FromJson handle one module each; NumberMap and ReadNumberMap turn integer-keyed maps into JSON
 * objects with decimal-string keys and back. Loading is strict: an unknown key, a wrong type or a
 * non-integer key fails the whole load and clears the image. Saving creates the directory and
 * writes the document through platform::WriteFileWhole.
 */
#include "sim/eeprom_state.h"

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/file_system.h"

namespace sim {
namespace {

using nlohmann::json;

std::string StatePath(const std::string& directory, const std::string& serialNumber) {
  return directory + "/" + StateFileName(serialNumber);
}

template <class Key>
std::optional<Key> KeyNumber(const std::string& text) {
  Key value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole key must be a number: "12x", " 12" and "+12" are rejected, while "-3" is accepted
  // for signed keys.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

template <class Key>
json NumberMap(const std::map<Key, double>& values) {
  json object = json::object();
  for (const auto& [key, value] : values) object[std::to_string(key)] = value;
  return object;
}

// Reads {"<integer>": number, ...}; false when anything else is there.
template <class Key>
bool ReadNumberMap(const json& object, std::map<Key, double>* values) {
  if (!object.is_object()) return false;
  for (const auto& [key, value] : object.items()) {
    const std::optional<Key> number = KeyNumber<Key>(key);
    if (!number || !value.is_number()) return false;
    (*values)[*number] = value.template get<double>();
  }
  return true;
}

json ToJson(const CorrectionStore& store) {
  json module = json::object();
  // Empty members are left out, and FromJson leaves absent ones empty, so a saved store loads back
  // equal.
  if (!store.corrections.empty()) {
    json corrections = json::object();
    for (const auto& [table, points] : store.corrections)
      corrections[std::to_string(table)] = NumberMap(points);
    module["corrections"] = corrections;
  }
  if (!store.calFrequencyErrors.empty())
    module["calFrequencyErrors"] = NumberMap(store.calFrequencyErrors);
  if (!store.calSignalErrors.empty()) module["calSignalErrors"] = NumberMap(store.calSignalErrors);
  if (!store.temperatureCoefficients.empty()) {
    module["temperatureCoefficients"] = NumberMap(store.temperatureCoefficients);
  }
  if (store.tcxoDac) module["tcxoDac"] = *store.tcxoDac;
  if (store.tgLevelError) module["tgLevelError"] = *store.tgLevelError;
  if (!store.fmCalibration.empty()) {
    json fm = json::object();
    for (const auto& [function, points] : store.fmCalibration) fm[function] = NumberMap(points);
    module["fmCalibration"] = fm;
  }
  return module;
}

bool FromJson(const json& module, CorrectionStore* store) {
  if (!module.is_object()) return false;
  for (const auto& [key, value] : module.items()) {
    bool ok = true;
    // A "corrections" value that is not an object falls through to the final else and fails.
    if (key == "corrections" && value.is_object()) {
      for (const auto& [table, points] : value.items()) {
        const std::optional<int> id = KeyNumber<int>(table);
        // The id is checked before operator[] creates the table entry.
        ok = ok && id && ReadNumberMap(points, &store->corrections[*id]);
      }
    } else if (key == "calFrequencyErrors") {
      ok = ReadNumberMap(value, &store->calFrequencyErrors);
    } else if (key == "calSignalErrors") {
      ok = ReadNumberMap(value, &store->calSignalErrors);
    } else if (key == "temperatureCoefficients") {
      ok = ReadNumberMap(value, &store->temperatureCoefficients);
    } else if (key == "tcxoDac" && value.is_number_integer()) {
      store->tcxoDac = value.get<int>();
    } else if (key == "tgLevelError" && value.is_number()) {
      store->tgLevelError = value.get<double>();
    } else if (key == "fmCalibration" && value.is_object()) {
      for (const auto& [function, points] : value.items()) {
        ok = ok && ReadNumberMap(points, &store->fmCalibration[function]);
      }
    } else {
      // Any other key makes the module malformed.
      ok = false;
    }
    if (!ok) return false;
  }
  return true;
}

}  // namespace

std::string StateFileName(const std::string& serialNumber) {
  std::string name = serialNumber;
  for (char& c : name) {
    // Example: "101234/003" becomes "101234_003". Serials that differ only in such characters map
    // to the same file.
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '_') c = '_';
  }
  return name + ".json";
}

bool LoadEepromImage(const std::string& directory, const std::string& serialNumber,
                     EepromImage* image, std::string* error) {
  image->clear();
  const std::string path = StatePath(directory, serialNumber);
  std::ifstream file(path, std::ios::binary);
  // A file that cannot be opened is treated as nothing saved.
  if (!file) return true;  // nothing saved yet
  std::ostringstream text;
  text << file.rdbuf();
  // Parsing runs with exceptions off; a syntax error yields a discarded value instead.
  const json document = json::parse(text.str(), nullptr, false);
  if (document.is_discarded() || !document.is_object()) {
    *error = path + ": not a JSON object";
    return false;
  }
  for (const auto& [key, value] : document.items()) {
    // The stored serial is skipped, not checked against the requested one.
    if (key == "serialNumber") continue;
    if (!FromJson(value, &(*image)[key])) {
      *error = path + ": malformed module \"" + key + "\"";
      // Modules already read are dropped, so the caller never sees a partial image.
      image->clear();
      return false;
    }
  }
  return true;
}

bool SaveEepromImage(const std::string& directory, const std::string& serialNumber,
                     const EepromImage& image, std::string* error) {
  std::error_code made;
  // Only the last directory level is created; an existing directory is no error, but a missing
  // parent is.
  std::filesystem::create_directory(directory, made);
  if (made) {
    *error = "cannot create " + directory + ": " + made.message();
    return false;
  }
  json document = json::object();
  document["serialNumber"] = serialNumber;
  for (const auto& [module, store] : image) document[module] = ToJson(store);
  const std::string path = StatePath(directory, serialNumber);
  if (!platform::WriteFileWhole(path, document.dump(2) + "\n")) {
    *error = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace sim
