// The spectrum analyzer under alignment: its identity, hardware modules, limits, frequency ranges
// per signal path and the grids of settings measured on them. One instance per process
// (GetAnalyzer); used by one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "instruments/device_control.h"
#include "instruments/setting_grids.h"

namespace instruments {

// The firmware that this software expects.
inline constexpr const char* kExpectedFirmware = "WQT_2.40_00";

// The analyzer's two service passwords. They are settings (with these texts as their defaults)
// and are never printed, logged or written into a file by this program.
struct ServicePasswords {
  std::string first = "58190264";
  std::string second = "73604518";
};

class AnalyzerControl : public DeviceControl {
 public:
  const char* InstrumentName() const override { return "analyzer"; }
  AnalyzerControl();
  ~AnalyzerControl() override = default;

  // Identifies the analyzer and reads its limits; prints warnings unless quiet. False when the
  // identification query failed or a limit could not be read.
  bool Identify(bool quiet);
  // One step of the fixed setup sequence (0..10); 11 or more does nothing. True except when the
  // identification query (step 4) failed on the bus.
  bool ExecuteSetupStep(std::uint32_t step);
  // Sets the model's limits and frequency ranges from an identification text, then builds the
  // setting grids.
  void ConfigureModel(const std::string& identification);
  // The same for an analyzer known only from what it wrote (a value file): the preselector is
  // fitted or not as given instead of as the instrument answered; nothing is asked of it.
  void ConfigureModel(const std::string& identification, bool preselector);
  void BuildSettingGrids();

  // True only when the analyzer reports a preselector and its model has the preselector paths;
  // every path, grid and step of the sequence follows this one answer.
  bool HasPreselector() const;
  bool IsNewFrontendHardware() const;
  bool HasFmFrontend() const;
  bool HasExtensionBoard() const;
  // Switches the preselector to the band; returns the last answer.
  std::string SelectPreselectorBand(int band);
  std::string ResetPreselectorBand();

  std::uint32_t GetPathCount() const;
  std::uint32_t GetRangeCount(std::uint32_t path) const;
  // {0, 0} beyond the path's ranges.
  FrequencyRange GetRange(std::uint32_t range, std::uint32_t path) const;
  // The settings of (path, range); null beyond the grid.
  const SettingList* GetSettings(std::uint32_t range, std::uint32_t path) const;

  const std::string& GetIdentification() const { return identification_; }
  const std::string& GetModel() const { return model_; }
  const std::string& GetSerialNumber() const { return serialNumber_; }
  const std::string& GetFrontendSerial() const { return frontendSerial_; }
  const std::string& GetFirmwareVersion() const { return firmwareVersion_; }
  const std::string& GetHardwareInfo() const { return hardwareInfo_; }
  double GetMinFrequency() const { return minFrequency_; }
  double GetMaxFrequency() const { return maxFrequency_; }
  const ValueRecord& GetAttenuator() const { return attenuator_; }
  const ValueRecord& GetAdditionalAttenuator() const { return additionalAttenuator_; }
  double GetMaxPreampAttenuation() const { return maxPreampAttenuation_; }

  void SetServicePasswords(const ServicePasswords& passwords) { passwords_ = passwords; }
  const ServicePasswords& GetServicePasswords() const { return passwords_; }

  // Command 1 prints the "Scanning for devices" banner; others print "cmd unknown".
  static void PrintScanBanner(int command);

 private:
  friend class AnalyzerControlTestPeer;

  void TakeIdentity();  // model, serial number and firmware from the identification
  void TakeFrontendSerial();
  // What the preselector query answered, whatever the model.
  bool ReportsPreselector() const;
  // The settings of a range without preselector, cut to the attenuator's limits.
  SettingList AttenuatorSettings(std::size_t range) const;
  void SendServicePassword(const std::string& password);
  std::string QueryAnswer(const char* query, std::size_t size);

  std::string firmwareVersion_;
  std::string identification_;
  std::string options_;
  std::string hardwareInfo_;
  std::string model_;
  std::string preselectorInfo_;
  std::string serialNumber_;
  std::string frontendSerial_;
  double minFrequency_ = 1e7;
  double maxFrequency_ = 3e9;
  std::vector<std::vector<FrequencyRange>> rangeLists_;
  double frequencyExtension_ = 0.0;
  ValueRecord attenuator_;
  ValueRecord additionalAttenuator_;
  double maxPreampAttenuation_ = 0.0;
  std::vector<std::vector<SettingList>> settingLists_;
  std::vector<std::uint32_t> rangeCounts_;
  ServicePasswords passwords_;
};

// The process's one analyzer.
AnalyzerControl& GetAnalyzer();
// Puts the one analyzer back into its state at process start (tests).
void ResetAnalyzer();

}  // namespace instruments
