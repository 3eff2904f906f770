// The settings that graphical mode keeps between runs: text values in one key of the current user,
// loaded once at start-up (before the command line, which overrides them) and saved by the main
// window when it closes and by the parameters dialog when it is confirmed. Console mode never
// touches them. Used on the user interface thread only, never while an acquisition runs.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace app {

// The key under the current user's root that holds every value.
inline constexpr const char* kSettingsKey = "Software\\Kalvenhoff\\DXQ\\DXQ-Varudavozuvezerizazeve";

// The store's error codes (the numbers the registry uses for them).
inline constexpr int kSettingsNotFound = 2;  // no such key, or no store in this build
inline constexpr int kSettingsAccessDenied = 5;
inline constexpr int kSettingsInvalidData = 13;

// Names and texts longer than this are not read (the store's 1024-byte fields).
inline constexpr std::size_t kMaxSettingsText = 1023;

// The values of the key as text. The graphical mode provides it (graphical_mode.h).
class SettingsStore {
 public:
  virtual ~SettingsStore() = default;
  // Every value of the key as its name and its text.
  virtual std::vector<std::pair<std::string, std::string>> ReadValues() = 0;
  virtual void WriteValue(const std::string& name, const std::string& text) = 0;
  // Makes the written values durable: 0, or an error code.
  virtual int Commit() = 0;
};

struct SettingsState {
  // The VISA library named in the settings; shown by the parameters dialog. Start-up loads its
  // own library whatever this holds.
  std::string visaLibraryName;
  // The stored values that the last load did not take as they were, by name, with the text the
  // program held instead; saving leaves them in the key while the program still holds that text.
  std::map<std::string, std::string> untakenTexts;
};

SettingsState& GetSettingsState();
// Back to the state at process start (tests).
void ResetSettingsState();

// Loads the stored settings into the run options, the instruments and the chart scale. Returns 0,
// or the store's error code when the key cannot be opened (nothing changes then). The analyzer's
// service passwords are taken from the key when it holds them and are never written back.
int LoadSettings();
// Writes every setting into the key, creating it when missing, but for a stored text that the
// last load did not take while the program still holds what it took instead. Returns 0, or the
// store's error code (nothing is written when the key cannot be had).
int SaveSettings();

// Store the frequency and mark it as given, so that the acquisition no longer chooses it.
void SetStartFrequency(double frequency);
void SetStopFrequency(double frequency);

}  // namespace app
