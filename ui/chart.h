// The correction-data chart: frequency across, correction value up, one curve per attenuation /
// preamplifier setting with a mark at every point, values beyond the shown range as arrows at the
// edge, and the limit lines of the tolerance mask. Drawn with QPainter into the window's client
// area at pixel coordinates; nothing is kept between paints but the chart scale.
//
// The chart never reads the live correction-point list or the analyzer: it draws ChartData, copies
// that the main window takes while the worker thread cannot change the originals (the worker waits
// inside a notification, or no acquisition runs). So a paint never meets a half-appended point.
#pragma once

#include <QColor>
#include <QFont>
#include <QPainter>
#include <QRect>
#include <QString>
#include <array>
#include <cstdint>
#include <vector>

#include "app/chart_scale.h"
#include "output/correction_point.h"

class QWidget;

namespace instruments {
class AnalyzerControl;
}

namespace ui {

inline constexpr int kPathCount = 4;
// The limit lines are drawn from the mask's rows up to the first that holds no limit.
inline constexpr int kLimitRows = 16;
inline constexpr double kNoLimit = -9999.0;

// What the chart needs of one setting of the analyzer's grid.
struct ChartSetting {
  double rfAttenuation = 0.0;  // dB
  std::uint32_t preampOn = 0;
  bool operator==(const ChartSetting&) const = default;
};
// The settings of every range of every path: grid[path][range][setting].
using SettingGrid = std::array<std::vector<std::vector<ChartSetting>>, kPathCount>;

struct ChartData {
  // Copies of the list's nodes in list order, links cleared.
  std::vector<output::CorrectionPoint> points;
  SettingGrid grid;
};

SettingGrid CopySettingGrid(const instruments::AnalyzerControl& analyzer);
// Appends copies of the nodes of the list that `list` heads, skipping as many as `points` already
// holds (the list only grows between two calls). Nothing for a null or fresh head.
void CopyNewPoints(const output::CorrectionPoint* list,
                   std::vector<output::CorrectionPoint>* points);

// A rectangle in the window system's convention: right and bottom lie one past the last pixel.
struct PixelRect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  bool Contains(int x, int y) const {  // bounds inclusive
    return x >= left && x <= right && y >= top && y <= bottom;
  }
};

// The plot area and its scales, derived from the chart scale and the client rectangle. The
// margins hold the axis titles and the widest tick label; the ticks lie at round values (1, 2 or
// 5 times a power of ten) far enough apart that their labels never touch.
struct PlotArea {
  PixelRect bounds;
  double horizontalScale = 0.0;        // pixels per Hz
  double verticalScale = 0.0;          // pixels per dB
  double frequencyStep = 0.0;          // Hz between ticks
  double valueStep = 0.0;              // dB between ticks
  std::vector<double> frequencyTicks;  // Hz, each with a grid line and a label
  std::vector<double> valueTicks;      // dB
  int frequencyDecimals = 0;           // of the labels in MHz, enough to show each tick exactly
  int valueDecimals = 0;
};
PlotArea ComputePlotArea(const app::ChartScale& scale, const PixelRect& client);
// Pixel of a frequency and of a value, truncated toward zero.
int XOf(const PlotArea& plot, const app::ChartScale& scale, double frequency);
int YOf(const PlotArea& plot, const app::ChartScale& scale, double value);

// The chart's text: axis titles and tick labels.
QFont ChartFont();
// A tick label: its text and the box it fills, in client pixels.
struct AxisLabel {
  QString text;
  QRect box;
};
std::vector<AxisLabel> AxisLabels(const app::ChartScale& scale, const PixelRect& client);
// The name of a signal path ("Byp 50", "Fil 50", "Byp 75", "Fil 75") above the plot area's right
// end, for an analyzer with the preselector's paths.
AxisLabel PathNameLabel(const app::ChartScale& scale, const PixelRect& client, std::uint32_t path);
void DrawPathName(QPainter& painter, const PixelRect& client, std::uint32_t path);
void DrawPathName(QPainter& painter, const app::ChartScale& scale, const PixelRect& client,
                  std::uint32_t path);
// Below this the labels of both axes would not fit: the chart's window is never smaller.
inline constexpr int kMinimumChartWidth = 360;
inline constexpr int kMinimumChartHeight = 240;

// Stores the four limits (see app::StoreChartScale); with a window, that window is redrawn with
// the new scales.
void SetChartScale(QWidget* window, double minFrequency, double maxFrequency, double minValue,
                   double maxValue);

// The frame: background when erasing, axis titles, grid, zero line, tick labels, limit lines.
// Without a scale they draw with the window's (app::GetChartScale).
void DrawChart(QPainter& painter, const PixelRect& client, bool erase, const QColor& background);
void DrawChart(QPainter& painter, const app::ChartScale& scale, const PixelRect& client, bool erase,
               const QColor& background);
// How curves are drawn: the live or loaded points solid, with failed values marked red; a stored
// run laid over them for comparison dashed, each curve in its own colour throughout.
enum class CurveStyle { Solid, Overlay };

// The curves of one signal path; `selected` is a setting index, or -1 for all settings.
void DrawCurves(QPainter& painter, const PixelRect& client, const ChartData& data, int selected,
                std::uint32_t path, CurveStyle style = CurveStyle::Solid);
void DrawCurves(QPainter& painter, const app::ChartScale& scale, const PixelRect& client,
                const ChartData& data, int selected, std::uint32_t path,
                CurveStyle style = CurveStyle::Solid);
// Frequency in MHz and value in dB under the point; false outside the plot area.
bool ChartHitTest(const PixelRect& client, int x, int y, double* megahertz, double* decibel);

// One colour per setting of every range of path 0, in range and setting order.
std::vector<QColor> BuildCurvePens(const SettingGrid& grid);

// One row of the legend window: sample line, frame around a selected entry, click area, and the
// setting the row stands for. Coordinates are client pixels of the legend window.
struct LegendEntry {
  QColor colour;
  int sampleX = 0;  // the sample is a 20-pixel line to the right
  int sampleY = 0;
  PixelRect frame;
  PixelRect click;
  double attenuation = 0.0;  // dB
  std::uint8_t preamp = 0;
};
inline constexpr int kLegendRows = 19;
const std::array<LegendEntry, kLegendRows>& LegendTable();
// The legend rows in use: for every setting of every range of path 0, the first row with the
// same preamplifier flag and exactly the same attenuation (none when no row matches).
std::vector<int> BuildLegendEntries(const SettingGrid& grid);
// Index into `entries` of the first entry whose click area holds the point; -1 for none.
int LegendHitTest(int x, int y, const std::vector<int>& entries);

}  // namespace ui
