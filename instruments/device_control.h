// One instrument's connection: its address and the SCPI traffic with it.
#pragma once

#include <cstdint>
#include <string>

namespace instruments {

// How an instrument is reached; the settings store the words "IEC", "LAN", "VISA".
enum ConnectionType : int { kConnectionIec = 0, kConnectionLan = 1, kConnectionVisa = 2 };

class DeviceControl {
 public:
  // Address fields hold at most this many characters.
  static constexpr std::size_t kMaxAddressLength = 1023;

  virtual ~DeviceControl() = default;  // releases nothing on the bus

  // Copies both texts, at most kMaxAddressLength characters each.
  void SetAddress(const std::string& address, const std::string& gpibAddress);
  // address := prefix + rest (the command line's form).
  void SetAddress(const std::string& prefix, const std::string& rest,
                  const std::string& gpibAddress);

  const std::string& GetAddress() const { return address_; }
  const std::string& GetGpibAddress() const { return gpibAddress_; }
  std::int32_t GetHandle() const { return handle_; }

  // Opens and resets the instrument.
  void Connect();
  // Returns the instrument to local operation and takes it offline; the handle keeps its value.
  void Disconnect();

 protected:
  DeviceControl() = default;

  std::int32_t handle_ = 0;
  std::string defaultAddress_;
  std::string address_;
  std::string gpibAddress_;
  std::string resetCommand_ = "*RST";
};

}  // namespace instruments
