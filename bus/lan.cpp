#include "bus/lan.h"

// Placeholder until the VXI-11 client lands: every operation fails as "no listener".
namespace bus::lan {
namespace {
void Fail(LanStatus* out) {
  if (out == nullptr) return;
  out->status = static_cast<std::int16_t>(0x8000);
  out->error = kErrorNoListener;
  out->count = 0;
}
}  // namespace

std::int16_t LanOpen(const char*, LanStatus* out) {
  Fail(out);
  return -1;
}
void LanOnline(std::int16_t, std::int16_t, LanStatus* out) { Fail(out); }
void LanRead(std::int16_t, char*, std::uint32_t, LanStatus* out) { Fail(out); }
void LanReadToFile(std::int16_t, const char*, LanStatus* out) { Fail(out); }
void LanSerialPoll(std::int16_t, std::uint8_t*, LanStatus* out) { Fail(out); }
void LanSetTimeout(std::int16_t, std::int16_t, LanStatus* out) { Fail(out); }
void LanWrite(std::int16_t, const char*, std::uint32_t, LanStatus* out) { Fail(out); }
void LanWriteFromFile(std::int16_t, const char*, LanStatus* out) { Fail(out); }
void LanSetEot(std::int16_t, std::int16_t, LanStatus* out) { Fail(out); }
void LanWaitForSrq(std::int16_t, std::int16_t*, LanStatus* out) { Fail(out); }
void LanLocal(std::int16_t, LanStatus* out) { Fail(out); }
void LanCloseAll() {}

}  // namespace bus::lan
