#include "ui/chart.h"

#include <QFont>
#include <QFontMetrics>
#include <QPen>
#include <QWidget>
#include <algorithm>
#include <cmath>

#include "acquisition/report_sections.h"
#include "acquisition/tolerance.h"
#include "instruments/analyzer_control.h"
#include "platform/number_text.h"

namespace ui {
namespace {

constexpr int kInset = 25;  // the plot area's distance from every edge of the client area

// Pixel coordinates are truncated toward zero; what no window can show is kept in a range where
// the conversion is defined (an empty value span gives infinite scales).
int Truncate(double value) {
  if (std::isnan(value)) return 0;
  return static_cast<int>(std::clamp(value, -1e6, 1e6));
}

QPen SolidPen(const QColor& colour, int width) {
  QPen pen(colour, width, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
  return pen;
}

// Dashes long enough to tell an overlaid curve from a solid one at a glance, gaps wide enough to
// see the solid curve beneath.
QPen DashedPen(const QColor& colour) {
  QPen pen(colour, 1, Qt::CustomDashLine, Qt::FlatCap, Qt::MiterJoin);
  pen.setDashPattern({6.0, 4.0});
  return pen;
}

// Text whose top edge lies at y, centred on x or ending at x.
void DrawCentredText(QPainter& painter, int x, int y, const QString& text) {
  painter.drawText(QRect(x - 1000, y, 2000, 1000), Qt::AlignHCenter | Qt::AlignTop, text);
}
// Text turned by 90 degrees, read from bottom to top: its top edge at x, centred on y.
void DrawTurnedText(QPainter& painter, int x, int y, const QString& text) {
  painter.save();
  painter.translate(x, y);
  painter.rotate(-90.0);
  DrawCentredText(painter, 0, 0, text);
  painter.restore();
}

// The smallest of 1, 2 and 5 times a power of ten that is at least `least`; 0 for no span.
double RoundStep(double least) {
  if (!(least > 0.0) || !std::isfinite(least)) return 0.0;
  const double power = std::pow(10.0, std::floor(std::log10(least)));
  for (double m : {1.0, 2.0, 5.0}) {
    if (m * power >= least * (1.0 - 1e-12)) return m * power;
  }
  return 10.0 * power;
}

// Digits after the point that show every multiple of the step exactly.
int StepDecimals(double step) {
  return std::max(0, -static_cast<int>(std::floor(std::log10(step) + 1e-9)));
}

// The multiples of the step from the lower to the upper limit; a step too fine for the span
// gives none rather than millions.
std::vector<double> Ticks(double lower, double upper, double step) {
  std::vector<double> ticks;
  if (!(step > 0.0) || !(upper >= lower) || (upper - lower) / step > 1000.0) return ticks;
  const double first = std::ceil(lower / step - 1e-9);
  const double last = std::floor(upper / step + 1e-9);
  for (double k = first; k <= last; ++k) ticks.push_back(k == 0.0 ? 0.0 : k * step);
  return ticks;
}

QString TickText(double value, int decimals) {
  return QString::fromStdString(platform::FormatText("%.*f", decimals, value));
}

int WidestText(const QFontMetrics& metrics, const std::vector<double>& ticks, double scale,
               int decimals) {
  int widest = 0;
  for (double tick : ticks) {
    widest = std::max(widest, metrics.horizontalAdvance(TickText(tick / scale, decimals)));
  }
  return widest;
}

// The margins around the plot area, by the font's measures.
struct Margins {
  int text = 0;               // height of a line
  int frequencyLabelTop = 0;  // below the plot area's bottom edge
  int frequencyTitleTop = 0;
};
Margins ChartMargins(const QFontMetrics& metrics) {
  Margins m;
  m.text = metrics.height();
  // A value label is centred on its grid line, so the lowest reaches half a line below the plot;
  // the frequency labels start below it.
  m.frequencyLabelTop = m.text / 2 + 3;
  m.frequencyTitleTop = m.frequencyLabelTop + m.text + 2;
  return m;
}

// The value title stands turned at the left edge, then come the value labels.
constexpr int kTitleGap = 4;
constexpr int kLabelGap = 5;

void DrawAxisTitles(QPainter& painter, const PixelRect& client, const PlotArea& plot,
                    const Margins& margins) {
  painter.setPen(QColor(175, 0, 175));
  DrawTurnedText(painter, client.left + kTitleGap, (plot.bounds.top + plot.bounds.bottom) / 2,
                 "Correction data [dB]");
  DrawCentredText(painter, (plot.bounds.left + plot.bounds.right) / 2,
                  plot.bounds.bottom + margins.frequencyTitleTop, "Frequency [MHz]");
}

// A dotted line at every tick of both axes, then the four borders.
void DrawGrid(QPainter& painter, const PlotArea& plot, const app::ChartScale& scale) {
  const PixelRect& b = plot.bounds;
  for (double f : plot.frequencyTicks) {
    const int x = XOf(plot, scale, f);
    painter.drawLine(x, b.top, x, b.bottom);
  }
  for (double v : plot.valueTicks) {
    const int y = YOf(plot, scale, v);
    painter.drawLine(b.left, y, b.right, y);
  }
  painter.drawLine(b.left, b.top, b.right, b.top);
  painter.drawLine(b.right, b.top, b.right, b.bottom);
  painter.drawLine(b.right, b.bottom, b.left, b.bottom);
  painter.drawLine(b.left, b.bottom, b.left, b.top);
}

// One table of the tolerance mask as steps: a level per segment, joined by vertical lines.
void DrawLimitLine(QPainter& painter, const PlotArea& plot, const app::ChartScale& scale,
                   acquisition::ToleranceSegment (*segment)(int)) {
  int previousY = 0;
  for (int i = 0; i < kLimitRows; ++i) {
    const acquisition::ToleranceSegment s = segment(i);
    if (s.limit == kNoLimit || s.start > scale.maxFrequency) break;
    const int x0 = XOf(plot, scale, std::max(s.start, scale.minFrequency));
    const int x1 = XOf(plot, scale, std::min(s.stop, scale.maxFrequency));
    const int y = YOf(plot, scale, s.limit);
    painter.drawLine(x0, y, x1, y);
    if (i > 0) painter.drawLine(x0, y, x0, previousY);
    previousY = y;
  }
}

// The X of a point inside the value range.
void DrawCross(QPainter& painter, int x, int y) {
  painter.drawLine(x - 2, y - 2, x + 3, y + 3);
  painter.drawLine(x - 2, y + 2, x + 3, y - 3);
}

// The arrow of a point beyond the top or the bottom of the value range.
void DrawArrow(QPainter& painter, int x, int y, bool top) {
  const int d = top ? 1 : -1;
  const QPoint arrow[] = {{x - 5, y + 3 * d}, {x, y - 2 * d}, {x + 5, y + 3 * d}};
  painter.drawPolyline(arrow, 3);
}

}  // namespace

SettingGrid CopySettingGrid(const instruments::AnalyzerControl& analyzer) {
  SettingGrid grid;
  for (std::uint32_t path = 0; path < kPathCount; ++path) {
    for (std::uint32_t range = 0; range < analyzer.GetRangeCount(path); ++range) {
      std::vector<ChartSetting>& settings = grid[path].emplace_back();
      if (const instruments::SettingList* list = analyzer.GetSettings(range, path)) {
        for (const instruments::AttenuationSetting& s : *list) {
          settings.push_back({s.rfAttenuation, s.preampOn});
        }
      }
    }
  }
  return grid;
}

void CopyNewPoints(const output::CorrectionPoint* list,
                   std::vector<output::CorrectionPoint>* points) {
  if (list == nullptr || list->first == nullptr) return;
  std::size_t index = 0;
  for (const output::CorrectionPoint* node = list->first; node != nullptr;
       node = node->next, ++index) {
    if (index < points->size()) continue;
    output::CorrectionPoint& copy = points->emplace_back(*node);
    copy.first = copy.prev = copy.next = nullptr;
  }
}

QFont ChartFont() {
  QFont font("Verdana");
  font.setPixelSize(12);
  font.setWeight(QFont::Thin);
  font.setStyleStrategy(QFont::PreferOutline);
  return font;
}

PlotArea ComputePlotArea(const app::ChartScale& scale, const PixelRect& client) {
  const QFontMetrics metrics(ChartFont());
  const Margins margins = ChartMargins(metrics);
  PlotArea plot;
  PixelRect& b = plot.bounds;
  // Room for the top label's upper half and for the path's name above the plot area.
  b.top = client.top + std::max(kInset, margins.text + 8);
  b.bottom = client.bottom - std::max(kInset, margins.frequencyTitleTop + margins.text + 2);
  const double height = std::max(1, b.bottom - b.top);
  const double valueSpan = scale.maxValue - scale.minValue;
  plot.verticalScale = height / valueSpan;

  // Value labels at least two lines apart.
  const double valueDivisions = std::max(1.0, std::floor(height / (2.0 * margins.text)));
  plot.valueStep = RoundStep(valueSpan / valueDivisions);
  plot.valueTicks = Ticks(scale.minValue, scale.maxValue, plot.valueStep);
  plot.valueDecimals = plot.valueStep > 0.0 ? StepDecimals(plot.valueStep) : 0;
  const int valueWidth = WidestText(metrics, plot.valueTicks, 1.0, plot.valueDecimals);
  b.left =
      client.left + std::max(kInset, kTitleGap + margins.text + kTitleGap + valueWidth + kLabelGap);

  // Frequency labels centred on their lines, at least two digits' width apart; the last one
  // needs half its width beside the plot area. The width decides the step and the step the
  // labels' widths, so settle them in turn.
  const double frequencySpan = scale.maxFrequency - scale.minFrequency;
  const int gap = 2 * metrics.horizontalAdvance('0');
  int rightMargin = kInset;
  for (int round = 0; round < 3; ++round) {
    b.right = client.right - rightMargin;
    const double width = std::max(1, b.right - b.left);
    plot.horizontalScale = width / frequencySpan;
    double step = RoundStep(frequencySpan / std::max(1.0, std::floor(width / (4.0 * gap))));
    int widest = 0;
    for (int tries = 0; step > 0.0 && tries < 40; ++tries) {
      plot.frequencyTicks = Ticks(scale.minFrequency, scale.maxFrequency, step);
      plot.frequencyDecimals = StepDecimals(step / 1e6);
      widest = WidestText(metrics, plot.frequencyTicks, 1e6, plot.frequencyDecimals);
      if (step * plot.horizontalScale >= widest + gap) break;
      step = RoundStep(step * 1.001);
    }
    plot.frequencyStep = step;
    if (step <= 0.0) plot.frequencyTicks.clear();
    const int needed = std::max(kInset, widest / 2 + 4);
    if (needed <= rightMargin) break;
    rightMargin = needed;
  }
  return plot;
}

std::vector<AxisLabel> AxisLabels(const app::ChartScale& scale, const PixelRect& client) {
  const QFontMetrics metrics(ChartFont());
  const Margins margins = ChartMargins(metrics);
  const PlotArea plot = ComputePlotArea(scale, client);
  std::vector<AxisLabel> labels;
  for (double v : plot.valueTicks) {
    const QString text = TickText(v, plot.valueDecimals);
    const int width = metrics.horizontalAdvance(text);
    labels.push_back({text, QRect(plot.bounds.left - kLabelGap - width,
                                  YOf(plot, scale, v) - margins.text / 2, width, margins.text)});
  }
  for (double f : plot.frequencyTicks) {
    const QString text = TickText(f / 1e6, plot.frequencyDecimals);
    const int width = metrics.horizontalAdvance(text);
    labels.push_back(
        {text, QRect(XOf(plot, scale, f) - width / 2,
                     plot.bounds.bottom + margins.frequencyLabelTop, width, margins.text)});
  }
  return labels;
}

int XOf(const PlotArea& plot, const app::ChartScale& scale, double frequency) {
  return Truncate((frequency - scale.minFrequency) * plot.horizontalScale + plot.bounds.left);
}

int YOf(const PlotArea& plot, const app::ChartScale& scale, double value) {
  return Truncate(plot.bounds.bottom - (value - scale.minValue) * plot.verticalScale);
}

void SetChartScale(QWidget* window, double minFrequency, double maxFrequency, double minValue,
                   double maxValue) {
  app::StoreChartScale(minFrequency, maxFrequency, minValue, maxValue);
  // The scales follow from the limits and the window's size at every paint.
  if (window != nullptr) window->update();
}

AxisLabel PathNameLabel(const app::ChartScale& scale, const PixelRect& client, std::uint32_t path) {
  const QFontMetrics metrics(ChartFont());
  const PlotArea plot = ComputePlotArea(scale, client);
  const QString text = acquisition::PathLabel(path);
  const int width = metrics.horizontalAdvance(text);
  return {text, QRect(plot.bounds.right - width, plot.bounds.top - 4 - metrics.height(), width,
                      metrics.height())};
}

void DrawPathName(QPainter& painter, const PixelRect& client, std::uint32_t path) {
  DrawPathName(painter, app::GetChartScale(), client, path);
}

void DrawPathName(QPainter& painter, const app::ChartScale& scale, const PixelRect& client,
                  std::uint32_t path) {
  const AxisLabel label = PathNameLabel(scale, client, path);
  painter.save();
  painter.setFont(ChartFont());
  painter.setPen(Qt::black);
  painter.drawText(label.box, Qt::AlignLeft | Qt::AlignTop | Qt::TextDontClip, label.text);
  painter.restore();
}

void DrawChart(QPainter& painter, const PixelRect& client, bool erase, const QColor& background) {
  DrawChart(painter, app::GetChartScale(), client, erase, background);
}

void DrawChart(QPainter& painter, const app::ChartScale& scale, const PixelRect& client, bool erase,
               const QColor& background) {
  const PlotArea plot = ComputePlotArea(scale, client);
  painter.save();
  if (erase) {
    painter.fillRect(
        QRect(client.left, client.top, client.right - client.left, client.bottom - client.top),
        background);
  }
  painter.setFont(ChartFont());
  DrawAxisTitles(painter, client, plot, ChartMargins(QFontMetrics(painter.font())));

  QPen gridPen(QColor(200, 200, 200), 1, Qt::DotLine, Qt::FlatCap);
  painter.setPen(gridPen);
  DrawGrid(painter, plot, scale);

  if (scale.minValue <= 0.0 && 0.0 <= scale.maxValue) {
    painter.setPen(SolidPen(QColor(175, 175, 175), 1));
    const int zero = YOf(plot, scale, 0.0);
    painter.drawLine(plot.bounds.left, zero, plot.bounds.right, zero);
  }

  painter.setPen(Qt::black);
  for (const AxisLabel& label : AxisLabels(scale, client)) {
    painter.drawText(label.box, Qt::AlignLeft | Qt::AlignTop | Qt::TextDontClip, label.text);
  }

  painter.setPen(SolidPen(QColor(100, 100, 100), 3));
  DrawLimitLine(painter, plot, scale, &acquisition::GetUpperLimitSegment);
  DrawLimitLine(painter, plot, scale, &acquisition::GetLowerLimitSegment);
  painter.restore();
}

void DrawCurves(QPainter& painter, const PixelRect& client, const ChartData& data, int selected,
                std::uint32_t path, CurveStyle style) {
  DrawCurves(painter, app::GetChartScale(), client, data, selected, path, style);
}

void DrawCurves(QPainter& painter, const app::ChartScale& scale, const PixelRect& client,
                const ChartData& data, int selected, std::uint32_t path, CurveStyle style) {
  if (data.points.empty() || path >= kPathCount) return;
  const PlotArea plot = ComputePlotArea(scale, client);
  const QPen red = SolidPen(QColor(255, 0, 0), 2);
  const std::vector<QColor> colours = BuildCurvePens(data.grid);
  const std::vector<std::vector<ChartSetting>>& ranges = data.grid[path];

  painter.save();
  for (std::size_t range = 0; range < ranges.size(); ++range) {
    const std::size_t settings =
        std::min<std::size_t>(ranges[range].size(), output::kMaxSettingsPerPoint);
    for (std::size_t s = 0; s < settings; ++s) {
      if (selected != -1 && static_cast<std::size_t>(selected) != s) continue;
      // Pen s belongs to setting s of path 0's first range, whatever path is drawn.
      const QColor colour = s < colours.size() ? colours[s] : QColor(Qt::black);
      const QPen pen = style == CurveStyle::Overlay ? DashedPen(colour) : SolidPen(colour, 1);
      QPoint current;
      for (std::size_t i = 0; i < data.points.size(); ++i) {
        const output::CorrectionPoint& node = data.points[i];
        // A point is drawn with the settings of its own range only.
        if (node.path != path || node.range != range) continue;
        const int x = XOf(plot, scale, node.frequency);
        const double value = node.values[s];
        const bool above = value > scale.maxValue;
        const bool below = value < scale.minValue;
        const int y = above   ? plot.bounds.top
                      : below ? plot.bounds.bottom
                              : YOf(plot, scale, value);
        const bool joined =
            i > 0 && data.points[i - 1].range == node.range && data.points[i - 1].path == node.path;
        painter.setPen(pen);
        if (joined) painter.drawLine(current, QPoint(x, y));
        // A value that failed any check is marked red, inside the range as well as beyond it;
        // an overlaid run's marks keep their curve's colour, so that red always means the points
        // on screen.
        const bool failed = node.inTolerance[s] != 1 && style == CurveStyle::Solid;
        painter.setPen(failed ? red : SolidPen(pen.color(), 1));
        if (above || below) {
          DrawArrow(painter, x, y, above);
        } else {
          DrawCross(painter, x, y);
        }
        current = QPoint(x, y);
      }
    }
  }
  painter.restore();
}

bool ChartHitTest(const PixelRect& client, int x, int y, double* megahertz, double* decibel) {
  const app::ChartScale scale = app::GetChartScale();
  const PlotArea plot = ComputePlotArea(scale, client);
  if (!plot.bounds.Contains(x, y)) return false;
  *megahertz = ((x - plot.bounds.left) / plot.horizontalScale + scale.minFrequency) / 1e6;
  *decibel = (plot.bounds.bottom - y) / plot.verticalScale + scale.minValue;
  return true;
}

std::vector<QColor> BuildCurvePens(const SettingGrid& grid) {
  std::vector<QColor> colours;
  int k = 0, j = 0, m = 0;  // counters of the three colour families, across all ranges
  for (const std::vector<ChartSetting>& range : grid[0]) {
    for (const ChartSetting& s : range) {
      const bool upTo30 =
          s.rfAttenuation <= 30.0 || std::fabs(s.rfAttenuation - 30.0) <= 30.0 * 1e-15;
      if (s.preampOn == 0 && upTo30) {
        colours.emplace_back((50 + 30 * k++) % 256, 0, 0);
      } else if (s.preampOn == 0) {
        colours.emplace_back(0, (80 + 30 * j++) % 256, 0);
      } else {
        colours.emplace_back(0, 0, (80 + 30 * m++) % 256);
      }
    }
  }
  return colours;
}

const std::array<LegendEntry, kLegendRows>& LegendTable() {
  static const std::array<LegendEntry, kLegendRows> table = {{
      {QColor(50, 0, 0), 25, 40, {20, 30, 51, 50}, {20, 30, 130, 50}, 0, 0},
      {QColor(80, 0, 0), 25, 60, {20, 50, 51, 70}, {20, 50, 130, 70}, 5, 0},
      {QColor(110, 0, 0), 25, 80, {20, 70, 51, 90}, {20, 70, 130, 90}, 10, 0},
      {QColor(150, 0, 0), 25, 100, {20, 90, 51, 110}, {20, 90, 130, 110}, 15, 0},
      {QColor(180, 0, 0), 25, 120, {20, 110, 51, 130}, {20, 110, 130, 130}, 20, 0},
      {QColor(210, 0, 0), 25, 140, {20, 130, 51, 150}, {20, 130, 130, 150}, 25, 0},
      {QColor(240, 0, 0), 25, 160, {20, 150, 51, 170}, {20, 150, 130, 170}, 30, 0},
      {QColor(0, 80, 0), 160, 40, {155, 30, 186, 50}, {160, 30, 270, 50}, 35, 0},
      {QColor(0, 110, 0), 160, 60, {155, 50, 186, 70}, {160, 50, 270, 70}, 40, 0},
      {QColor(0, 150, 0), 160, 80, {155, 70, 186, 90}, {160, 70, 270, 90}, 45, 0},
      {QColor(0, 180, 0), 160, 100, {155, 90, 186, 110}, {160, 90, 270, 110}, 50, 0},
      {QColor(0, 210, 0), 160, 120, {155, 110, 186, 130}, {160, 110, 270, 130}, 55, 0},
      {QColor(0, 240, 0), 160, 140, {155, 130, 186, 150}, {160, 130, 270, 150}, 60, 0},
      {QColor(0, 0, 80), 25, 220, {20, 210, 51, 230}, {20, 210, 130, 230}, 0, 1},
      {QColor(0, 0, 110), 25, 240, {20, 230, 51, 250}, {20, 230, 130, 250}, 5, 1},
      {QColor(0, 0, 150), 25, 260, {20, 250, 51, 270}, {20, 250, 130, 270}, 10, 1},
      {QColor(0, 0, 180), 25, 280, {20, 270, 51, 290}, {20, 270, 130, 290}, 15, 1},
      {QColor(0, 0, 210), 25, 300, {20, 290, 51, 310}, {20, 290, 130, 310}, 20, 1},
      {QColor(0, 0, 240), 25, 320, {20, 310, 51, 330}, {20, 310, 130, 330}, 25, 1},
  }};
  return table;
}

std::vector<int> BuildLegendEntries(const SettingGrid& grid) {
  std::vector<int> entries;
  const std::array<LegendEntry, kLegendRows>& table = LegendTable();
  for (const std::vector<ChartSetting>& range : grid[0]) {
    for (const ChartSetting& s : range) {
      for (int row = 0; row < kLegendRows; ++row) {
        if (table[row].preamp == s.preampOn && table[row].attenuation == s.rfAttenuation) {
          entries.push_back(row);
          break;
        }
      }
    }
  }
  return entries;
}

int LegendHitTest(int x, int y, const std::vector<int>& entries) {
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (LegendTable()[entries[i]].click.Contains(x, y)) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace ui
