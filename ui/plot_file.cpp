/*
 * Renders correction points as a PNG with a bold title, one chart panel per measured path in up to
 * two columns, and a legend below. WritePlotFile copies the points, makes sure a QGuiApplication
 * exists, creating an offscreen one in console mode, copies the analyzer's setting grid and builds
 * the title from the file's stem and the point counts. RenderPlot takes its geometry and value
 * range from ComputePlotLayout and draws each panel with DrawChart, DrawCurves and DrawPathName.
 * The range starts from the stored chart scale and widens to every measured value and to the
 * tolerance mask lines within the span. Layout and legend drawing use the same size constants, so
 * the legend height computed ahead matches what DrawLegend fills.
 */
#include "ui/plot_file.h"

#include <QGuiApplication>
#include <QPainter>
#include <QSaveFile>
#include <algorithm>
#include <clocale>
#include <cmath>
#include <filesystem>

#include "acquisition/correction_data.h"
#include "acquisition/tolerance.h"
#include "instruments/analyzer_control.h"
#include "platform/number_text.h"

namespace ui {
namespace {

// Pixel sizes: two paths make an image 2 × 800 = 1600 wide and 34 + 460 plus the legend high.
constexpr int kPanelWidth = 800;
constexpr int kPanelHeight = 460;
constexpr int kTitleHeight = 34;
constexpr int kLegendEntryWidth = 190;
constexpr int kLegendEntryHeight = 22;
constexpr int kLegendInset = 25;
// Values further out than this are no correction values (the missing mark among them); the value
// range is not widened for them, they show as arrows at the edge.
constexpr double kLargestShownValue = 1000.0;
// A mask row as wide open as this bounds nothing; the range is not widened for it.
constexpr double kLargestShownLimit = 100.0;
const QColor kBackground(Qt::white);

// The kind chooses the sample DrawLegendSample draws beside the text.
struct LegendItem {
  QColor colour;
  QString text;
  enum Kind { Curve, NotOk, Limit } kind = Curve;
};

QString SettingText(const ChartSetting& setting) {
  // Both texts use %g for the attenuation: 10 dB without preamp gives "Att 10 dB", with preamp
  // "Preamp on, att 10 dB".
  const std::string attenuation = platform::FormatText("%g dB", setting.rfAttenuation);
  return QString::fromStdString(setting.preampOn != 0 ? "Preamp on, att " + attenuation
                                                      : "Att " + attenuation);
}

// One entry per setting index that a curve is drawn for (the pen of index s is the same on every
// range and path), named after the first range that has the setting; then the two marks.
std::vector<LegendItem> LegendItems(const ChartData& data) {
  const std::vector<QColor> colours = BuildCurvePens(data.grid);
  std::vector<LegendItem> items;
  // The walk stops at the first index that no range reaches; since a range holding index s also
  // holds every lower one, no later index can be missed.
  for (std::size_t s = 0; s < output::kMaxSettingsPerPoint; ++s) {
    const ChartSetting* named = nullptr;
    for (const auto& path : data.grid) {
      for (const std::vector<ChartSetting>& range : path) {
        if (named == nullptr && s < range.size()) named = &range[s];
      }
    }
    if (named == nullptr) break;
    // A setting beyond the pens BuildCurvePens gives is drawn in the legend as black.
    items.push_back({s < colours.size() ? colours[s] : QColor(Qt::black), SettingText(*named)});
  }
  // The two marks are appended whatever the data, so even data with no setting gets a two-entry
  // legend.
  items.push_back({QColor(255, 0, 0), "NOT OK", LegendItem::NotOk});
  items.push_back({QColor(100, 100, 100), "Limits", LegendItem::Limit});
  return items;
}

bool Measured(double value) {
  // NaN, infinities and values beyond ±1000, such as 1e9, count as unmeasured and leave the range
  // as it is.
  return std::isfinite(value) && std::fabs(value) <= kLargestShownValue;
}

app::ChartScale PlotScale(const ChartData& data) {
  app::ChartScale scale = app::GetChartScale();
  // Needs at least one point; ComputePlotLayout calls it only after finding a measured path, which
  // needs one.
  double lowest = data.points.front().frequency;
  double highest = lowest;
  double minValue = scale.minValue;
  double maxValue = scale.maxValue;
  for (const output::CorrectionPoint& point : data.points) {
    lowest = std::min(lowest, point.frequency);
    highest = std::max(highest, point.frequency);
    // A path index past the grid is clamped to the last path, and a range past its path's list
    // gives no settings to read.
    const auto& ranges = data.grid[std::min<std::uint32_t>(point.path, kPathCount - 1)];
    const std::size_t settings =
        point.range < ranges.size()
            ? std::min<std::size_t>(ranges[point.range].size(), output::kMaxSettingsPerPoint)
            : 0;
    for (std::size_t s = 0; s < settings; ++s) {
      if (!Measured(point.values[s])) continue;
      // Each value keeps a margin of 1 rounded outward, e.g. 3.2 widens the maximum to ceil(4.2) =
      // 5 and the minimum to floor(2.2) = 2 when those lie outside.
      minValue = std::min(minValue, std::floor(point.values[s] - 1.0));
      maxValue = std::max(maxValue, std::ceil(point.values[s] + 1.0));
    }
  }
  // A single frequency would give a zero-wide axis, so the span is opened by 1e6 on each side,
  // e.g. 1e9 becomes 0.999e9 through 1.001e9.
  if (highest <= lowest) {
    lowest -= 1e6;
    highest += 1e6;
  }
  // The limit lines of the mask over the span stay in view.
  for (auto segment : {&acquisition::GetUpperLimitSegment, &acquisition::GetLowerLimitSegment}) {
    for (int row = 0; row < kLimitRows; ++row) {
      const acquisition::ToleranceSegment limit = segment(row);
      // The walk over a mask ends at its first row that is kNoLimit or starts above the span; rows
      // ending below the span or wider than 100 are skipped.
      if (limit.limit == kNoLimit || limit.start > highest) break;
      if (limit.stop < lowest || std::fabs(limit.limit) > kLargestShownLimit) continue;
      minValue = std::min(minValue, std::floor(limit.limit - 1.0));
      maxValue = std::max(maxValue, std::ceil(limit.limit + 1.0));
    }
  }
  scale.minFrequency = lowest;
  scale.maxFrequency = highest;
  scale.minValue = minValue;
  scale.maxValue = maxValue;
  return scale;
}

// The sample of a legend entry: a short line, the NOT OK cross or the limit's thick line.
void DrawLegendSample(QPainter& painter, const LegendItem& item, int x, int y) {
  switch (item.kind) {
    case LegendItem::Curve:
      painter.setPen(QPen(item.colour, 2));
      painter.drawLine(x, y, x + 24, y);
      return;
    case LegendItem::NotOk:
      painter.setPen(QPen(item.colour, 2));
      painter.drawLine(x + 8, y - 4, x + 16, y + 4);
      painter.drawLine(x + 8, y + 4, x + 16, y - 4);
      return;
    case LegendItem::Limit:
      painter.setPen(QPen(item.colour, 3));
      painter.drawLine(x, y, x + 24, y);
      return;
  }
}

void DrawLegend(QPainter& painter, const QRect& area, const std::vector<LegendItem>& items) {
  painter.save();
  painter.setFont(ChartFont());
  // Entries fill rows left to right with as many per row as fit, e.g. an 800 wide area gives (800
  // - 50) / 190 = 3, so five entries take two rows; save and restore hand the painter back with
  // the caller's font and pen.
  const int perRow = std::max(1, (area.width() - 2 * kLegendInset) / kLegendEntryWidth);
  for (std::size_t i = 0; i < items.size(); ++i) {
    const int x = area.left() + kLegendInset + static_cast<int>(i % perRow) * kLegendEntryWidth;
    const int y = area.top() + static_cast<int>(i / perRow) * kLegendEntryHeight;
    DrawLegendSample(painter, items[i], x, y + kLegendEntryHeight / 2);
    painter.setPen(Qt::black);
    // The text starts 30 px right of the entry's left edge, beside the 24 px sample.
    painter.drawText(QRect(x + 30, y, kLegendEntryWidth - 34, kLegendEntryHeight),
                     Qt::AlignLeft | Qt::AlignVCenter, items[i].text);
  }
  painter.restore();
}

// Console mode has no application; Qt draws text only with one. The offscreen platform needs no
// display. Qt makes the environment's locale the process's own, which the program's number texts
// must not follow, so the locale is put back.
bool EnsureGuiApplication(std::string* error) {
  // An existing QGuiApplication is used as is; a non-GUI application cannot be replaced, so
  // drawing is refused with an error.
  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr) return true;
  if (QCoreApplication::instance() != nullptr) {
    *error = "the program runs without graphics";
    return false;
  }
  // The arguments are static because QGuiApplication needs argc and argv to stay valid as long as
  // it exists.
  static int argc = 3;
  static char name[] = "dxq";
  static char option[] = "-platform";
  static char platform[] = "offscreen";
  static char* argv[] = {name, option, platform, nullptr};
  // The locale name is copied into a string because a later setlocale call may overwrite the text
  // the returned pointer shows.
  const std::string locale = std::setlocale(LC_ALL, nullptr);
  // Qt's own remarks (about the missing display's run-time folder, say) are no concern of the
  // console's reader.
  qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
  new QGuiApplication(argc, argv);  // kept until the process ends
  std::setlocale(LC_ALL, locale.c_str());
  return true;
}

std::string PointCountText(const ChartData& data) {
  // A point counts once as NOT OK when any of its settings has inTolerance other than 1; the break
  // stops it being counted again, e.g. 3 points with one failing give "3 points, 1 NOT OK", one
  // good point "1 point, none NOT OK".
  int notOk = 0;
  for (const output::CorrectionPoint& point : data.points) {
    const auto& ranges = data.grid[std::min<std::uint32_t>(point.path, kPathCount - 1)];
    const std::size_t settings =
        point.range < ranges.size()
            ? std::min<std::size_t>(ranges[point.range].size(), output::kMaxSettingsPerPoint)
            : 0;
    for (std::size_t s = 0; s < settings; ++s) {
      if (point.inTolerance[s] != 1) {
        ++notOk;
        break;
      }
    }
  }
  const int points = static_cast<int>(data.points.size());
  return platform::FormatText("%d point%s, ", points, points == 1 ? "" : "s") +
         (notOk == 0 ? std::string("none NOT OK") : platform::FormatText("%d NOT OK", notOk));
}

}  // namespace

PlotLayout ComputePlotLayout(const ChartData& data) {
  // Paths are kept in index order; with no measured path the layout has no panels, which
  // RenderPlot takes as nothing to draw.
  PlotLayout layout;
  for (std::uint32_t path = 0; path < kPathCount; ++path) {
    const bool measured = std::any_of(data.points.begin(), data.points.end(),
                                      [path](const auto& point) { return point.path == path; });
    if (measured) layout.paths.push_back(path);
  }
  if (layout.paths.empty()) return layout;
  // One path gives one column, more give two, e.g. three paths make two rows with the third panel
  // at the left of the second row.
  const int columns = layout.paths.size() > 1 ? 2 : 1;
  const int rows = static_cast<int>((layout.paths.size() + columns - 1) / columns);
  layout.width = columns * kPanelWidth;
  layout.title = QRect(0, 0, layout.width, kTitleHeight);
  for (std::size_t i = 0; i < layout.paths.size(); ++i) {
    const int left = static_cast<int>(i % columns) * kPanelWidth;
    const int top = kTitleHeight + static_cast<int>(i / columns) * kPanelHeight;
    layout.panels.push_back({left, top, left + kPanelWidth, top + kPanelHeight});
  }
  const int perRow = std::max(1, (layout.width - 2 * kLegendInset) / kLegendEntryWidth);
  const int entries = static_cast<int>(LegendItems(data).size());
  const int legendTop = kTitleHeight + rows * kPanelHeight;
  // The legend is as many entry rows high as its items need, plus 10, e.g. five items at three per
  // row give 2 × 22 + 10 = 54.
  layout.legend = QRect(0, legendTop, layout.width,
                        ((entries + perRow - 1) / perRow) * kLegendEntryHeight + 10);
  // QRect::bottom is top + height - 1, hence the +1 for the full image height.
  layout.height = layout.legend.bottom() + 1;
  layout.scale = PlotScale(data);
  return layout;
}

QImage RenderPlot(const ChartData& data, const std::string& title) {
  const PlotLayout layout = ComputePlotLayout(data);
  // No measured path gives a null image.
  if (layout.panels.empty()) return {};
  QImage image(layout.width, layout.height, QImage::Format_RGB32);
  image.fill(kBackground);
  QPainter painter(&image);
  QFont titleFont = ChartFont();
  titleFont.setPixelSize(15);
  titleFont.setWeight(QFont::Bold);
  painter.setFont(titleFont);
  painter.setPen(Qt::black);
  painter.drawText(layout.title.adjusted(kLegendInset, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
                   QString::fromStdString(title));
  for (std::size_t i = 0; i < layout.panels.size(); ++i) {
    // Every panel is drawn with the one shared scale, so the panels can be compared directly.
    DrawChart(painter, layout.scale, layout.panels[i], true, kBackground);
    DrawCurves(painter, layout.scale, layout.panels[i], data, -1, layout.paths[i]);
    DrawPathName(painter, layout.scale, layout.panels[i], layout.paths[i]);
  }
  DrawLegend(painter, layout.legend, LegendItems(data));
  return image;
}

bool WritePlotFile(const std::string& fileName, const output::CorrectionPoint* list,
                   std::string* error) {
  // Uses the process's own analyzer for the setting grid.
  return WritePlotFile(fileName, list, instruments::GetAnalyzer(), error);
}

bool WritePlotFile(const std::string& fileName, const output::CorrectionPoint* list,
                   const instruments::AnalyzerControl& analyzer, std::string* error) {
  ChartData data;
  CopyNewPoints(list, &data.points);
  if (data.points.empty()) {
    *error = "there are no points";
    return false;
  }
  // The application is made only after the point check, so an empty list never creates one.
  if (!EnsureGuiApplication(error)) return false;
  data.grid = CopySettingGrid(analyzer);
  // E.g. "out/run7.png" with 12 points and none failing gives the title "run7: 12 points, none NOT
  // OK".
  const std::string title =
      std::filesystem::path(fileName).stem().string() + ": " + PointCountText(data);
  const QImage image = RenderPlot(data, title);
  // QSaveFile writes to a temporary file and commit replaces the target only on success, so a
  // failed open, save or commit leaves any earlier file in place and errorString tells which step
  // failed.
  QSaveFile file(QString::fromStdString(fileName));
  if (!file.open(QIODevice::WriteOnly) || !image.save(&file, "PNG") || !file.commit()) {
    *error = file.errorString().toStdString();
    return false;
  }
  return true;
}

}  // namespace ui
