#include "ui/status_line.h"

#include "platform/env.h"
#include "platform/number_text.h"

namespace ui {

std::optional<std::string> StatusLine::PointerMoved(bool working, const PixelRect& client, int x,
                                                    int y) {
  const std::uint32_t now = platform::GetEnv().GetTickCount();
  if (now - lastTitleUpdate_ <= kTitleUpdateInterval) return std::nullopt;  // wraps like the clock
  lastTitleUpdate_ = now;

  const char* base =
      working ? "DXQ Correction data acquisition - working ..." : "DXQ Correction data acquisition";
  double megahertz = 0.0;
  double decibel = 0.0;
  if (!ChartHitTest(client, x, y, &megahertz, &decibel)) return std::string(base);
  return platform::FormatText("%s - Frequency: %.0f MHz / Correction data: %.3f dB", base,
                              megahertz, decibel);
}

}  // namespace ui
