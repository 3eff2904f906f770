#include "instruments/device_control.h"

namespace instruments {
namespace {

std::string Limited(const std::string& text) {
  return text.substr(0, DeviceControl::kMaxAddressLength);
}

}  // namespace

void DeviceControl::SetAddress(const std::string& address, const std::string& gpibAddress) {
  address_ = Limited(address);
  gpibAddress_ = Limited(gpibAddress);
}

void DeviceControl::SetAddress(const std::string& prefix, const std::string& rest,
                               const std::string& gpibAddress) {
  SetAddress(prefix + rest, gpibAddress);
}

// Opening, resetting and releasing the instrument go through the bus layer, which arrives with
// the instrument-bus work; until then these are the calls that start-up and the acquisition use.
void DeviceControl::Connect() {}

void DeviceControl::Disconnect() {}

}  // namespace instruments
