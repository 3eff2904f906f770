// The codes that every bus and every instrument speak, each defined here once: the bits of the
// status word `ibsta`, the status byte and the standard event status register of an IEEE 488.2
// instrument, the time-out codes of BusSetTimeout, and the address prefixes that choose a bus.
#pragma once

#include <cstdint>
#include <string_view>

namespace bus {

// Status bits of `ibsta` (on LAN the transport's 16-bit status carries the same bits).
inline constexpr std::int32_t kErr = 0x8000;
inline constexpr std::int32_t kTimo = 0x4000;
inline constexpr std::int32_t kEnd = 0x2000;
inline constexpr std::int32_t kSrqi = 0x1000;
inline constexpr std::int32_t kRqs = 0x0800;
inline constexpr std::int32_t kCmpl = 0x0100;

// The status byte of an instrument (serial poll, device_readstb, "*STB?").
inline constexpr std::uint8_t kStatusErrorQueue = 0x04;        // the error queue is not empty
inline constexpr std::uint8_t kStatusMessageAvailable = 0x10;  // MAV: an answer waits
inline constexpr std::uint8_t kStatusEventSummary = 0x20;      // ESB: (ESR & ESE) is not zero
inline constexpr std::uint8_t kStatusRequest = 0x40;           // RQS: a service request

// The standard event status register ("*ESR?").
inline constexpr std::uint8_t kEventOperationComplete = 0x01;
inline constexpr std::uint8_t kEventQueryError = 0x04;
inline constexpr std::uint8_t kEventDeviceError = 0x08;
inline constexpr std::uint8_t kEventExecutionError = 0x10;
inline constexpr std::uint8_t kEventCommandError = 0x20;

// Time-out codes of BusSetTimeout (the GPIB library's: 0 no limit, 11 1 s ... 17 1000 s).
inline constexpr int kTimeoutNone = 0;
inline constexpr int kTimeout1s = 11;
inline constexpr int kTimeout3s = 12;
inline constexpr int kTimeout10s = 13;
inline constexpr int kTimeout30s = 14;
inline constexpr int kTimeout1000s = 17;

// The address prefixes; the remainder names the device on its bus (bus/bus.h).
inline constexpr std::string_view kGpibPrefix = "device://iec/";
inline constexpr std::string_view kLanPrefix = "device://lan/";
inline constexpr std::string_view kVisaPrefix = "device://visa/";

}  // namespace bus
