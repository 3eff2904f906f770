// The chart drawn into an image: every check looks at a pixel whose place follows from the
// chart's rules. The client area is 650 x 450 pixels; the plot area's edges come from the chart's
// own layout (its margins follow the font), and with 0 to 6 GHz and -20 to 20 dB the places of
// frequencies and values follow from those edges.
#include "ui/chart.h"

#include <QImage>
#include <QPainter>
#include <QTest>
#include <algorithm>
#include <cmath>

#include "app/chart_scale.h"
#include "platform/number_text.h"
#include "platform/process_state.h"
#include "ui/chart_view.h"
#include "ui/ui_test_support.h"

namespace ui {
namespace {

constexpr PixelRect kClient{0, 0, 650, 450};
const QColor kBackground(255, 255, 255);
const QColor kGrid(200, 200, 200);
const QColor kZeroLine(175, 175, 175);
const QColor kLimitLine(100, 100, 100);
const QColor kRed(255, 0, 0);
// Pens of the test's settings: 0 dB and 5 dB without preamplifier (reds), 35 dB (green), 0 dB with
// preamplifier (blue).
const QColor kPen0(50, 0, 0);
const QColor kPen1(80, 0, 0);
const QColor kPen2(0, 80, 0);
const QColor kPen3(0, 0, 80);

PlotArea Plot() { return ComputePlotArea(app::GetChartScale(), kClient); }
int Top() { return Plot().bounds.top; }
int Bottom() { return Plot().bounds.bottom; }
int X(double gigahertz) { return XOf(Plot(), app::GetChartScale(), gigahertz * 1e9); }
int Y(double decibel) { return YOf(Plot(), app::GetChartScale(), decibel); }

output::CorrectionPoint Point(double frequency, std::uint32_t range,
                              std::initializer_list<double> values,
                              std::initializer_list<std::uint32_t> inTolerance = {1, 1, 1, 1}) {
  output::CorrectionPoint point;
  point.frequency = frequency;
  point.range = range;
  std::copy(values.begin(), values.end(), point.values);
  std::copy(inTolerance.begin(), inTolerance.end(), point.inTolerance);
  return point;
}

// Two ranges of path 0 with the same four settings.
ChartData TwoRanges() {
  ChartData data;
  const std::vector<ChartSetting> settings = {{0, 0}, {5, 0}, {35, 0}, {0, 1}};
  data.grid[0] = {settings, settings};
  data.points = {
      Point(1e9, 0, {5, 25, -25, 0}, {1, 0, 1, 1}),  // setting 1 above (out of tolerance), 2 below
      Point(2e9, 0, {5, 5, 5, 5}),
      Point(3e9, 1, {10, 12, 14, 16}),  // the next range: not joined to the point before
      Point(4e9, 1, {10, 12, 14, 16}),
      Point(5e9, 1, {20, 12, 14, 16}),  // exactly the maximum: an X, not an arrow
  };
  return data;
}

QImage Render(const ChartData& data, int selected) {
  QImage image(kClient.right, kClient.bottom, QImage::Format_RGB32);
  image.fill(Qt::black);  // the chart must erase it
  QPainter painter(&image);
  DrawChart(painter, kClient, true, kBackground);
  DrawCurves(painter, kClient, data, selected, 0);
  return image;
}

bool Is(const QImage& image, int x, int y, const QColor& colour) {
  return image.pixelColor(x, y) == colour;
}

// Lines two pixels wide fall on either side of their ideal place: look around it.
bool Near(const QImage& image, int x, int y, const QColor& colour) {
  for (int dx = -1; dx <= 1; ++dx) {
    for (int dy = -1; dy <= 1; ++dy) {
      if (Is(image, x + dx, y + dy, colour)) return true;
    }
  }
  return false;
}

// The longest horizontal run of the colour in any row (text edges give single pixels of any grey).
int LongestRun(const QImage& image, const QColor& colour) {
  int longest = 0;
  for (int y = 0; y < image.height(); ++y) {
    int run = 0;
    for (int x = 0; x < image.width(); ++x) {
      run = Is(image, x, y, colour) ? run + 1 : 0;
      longest = std::max(longest, run);
    }
  }
  return longest;
}

int CountOf(const QImage& image, const QColor& colour) {
  int count = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) count += Is(image, x, y, colour) ? 1 : 0;
  }
  return count;
}

// The text as the chart formats a tick: the fewest decimals that show the step exactly.
QString Expected(double tick, double step) {
  int decimals = 0;
  while (decimals < 9 && std::fabs(std::round(step * std::pow(10.0, decimals)) -
                                   step * std::pow(10.0, decimals)) > 1e-6) {
    ++decimals;
  }
  return QString::fromStdString(platform::FormatText("%.*f", decimals, tick));
}

// The label's box of the chart image against the label drawn alone in the chart's font: equal
// pixel for pixel when the whole text was drawn there and nothing over it.
bool DrawnWhole(const QImage& image, const AxisLabel& label) {
  if (!image.rect().contains(label.box)) return false;
  QImage alone(label.box.size(), QImage::Format_RGB32);
  alone.fill(kBackground);
  QPainter painter(&alone);
  painter.setFont(ChartFont());
  painter.setPen(Qt::black);
  painter.drawText(QRect(QPoint(0, 0), label.box.size()), Qt::AlignLeft | Qt::AlignTop, label.text);
  painter.end();
  return image.copy(label.box) == alone;
}

// Dark pixels in the columns of the box's first quarter: the minus sign of a negative label.
bool InkAtTheStart(const QImage& image, const QRect& box) {
  for (int x = box.left(); x < box.left() + std::max(2, box.width() / 4); ++x) {
    for (int y = box.top(); y <= box.bottom(); ++y) {
      if (image.valid(x, y) && qGray(image.pixel(x, y)) < 128) return true;
    }
  }
  return false;
}

}  // namespace

class ChartTest : public QObject {
  Q_OBJECT

 private slots:
  void init() { SetChartScale(nullptr, 0.0, 6e9, -20.0, 20.0); }
  void cleanup() { platform::ResetProcessState(); }

  void TheFrameHasItsGridAndZeroLine() {
    const QImage image = Render({}, -1);
    QVERIFY(Is(image, 5, 5, kBackground));
    // A dotted grid line at every tick: across at every GHz, down at every 5 dB.
    const PlotArea plot = Plot();
    QCOMPARE(plot.frequencyStep, 1e9);
    QCOMPARE(plot.valueStep, 5.0);
    for (double gigahertz = 1; gigahertz < 6; ++gigahertz) {
      int dots = 0;
      for (int y = Top() + 5; y < Top() + 35; ++y)
        dots += Is(image, X(gigahertz), y, kGrid) ? 1 : 0;
      QVERIFY2(dots >= 8, qPrintable(QString("%1 dots on the grid line").arg(dots)));
    }
    for (double decibel : {15.0, 10.0, -15.0}) {
      int dots = 0;
      for (int x = X(0.1); x < X(0.6); ++x) dots += Is(image, x, Y(decibel), kGrid) ? 1 : 0;
      QVERIFY2(dots >= 12, qPrintable(QString("%1 dots at %2 dB").arg(dots).arg(decibel)));
    }
    QVERIFY(Is(image, X(0.5), Y(12.5), kBackground));  // between grid lines
    for (int x : {X(0.3), X(3.3), X(5.9)}) QVERIFY(Is(image, x, Y(0), kZeroLine));
    QVERIFY(LongestRun(image, kLimitLine) < 10);  // the mask's +-999 dB lie far outside
  }

  void LimitLinesAppearWhenTheRangeHoldsThem() {
    SetChartScale(nullptr, 0.0, 6e9, -1200.0, 1200.0);
    const QImage image = Render({}, -1);
    const PlotArea plot = Plot();
    for (int x : {X(0.5), X(1.5), X(3.0), X(5.5), plot.bounds.right - 1}) {
      QVERIFY2(Is(image, x, Y(999), kLimitLine), qPrintable(QString::number(x)));
      QVERIFY2(Is(image, x, Y(-999), kLimitLine), qPrintable(QString::number(x)));
    }
    // The last segment stops at the maximum frequency.
    QVERIFY(Is(image, plot.bounds.right + 5, Y(999), kBackground));
    QVERIFY(Is(image, X(3.1), (Y(999) + Y(-999)) / 2 + 7, kBackground));
    QVERIFY(LongestRun(image, kLimitLine) >= plot.bounds.right - plot.bounds.left - 1);
  }

  void CurvesMarksAndArrows() {
    const QImage image = Render(TwoRanges(), -1);
    // The X of setting 0 at 1 GHz, 5 dB, and its line to 2 GHz.
    const int x = X(1), y = Y(5);
    for (const QPoint& arm : {QPoint(-2, -2), QPoint(2, 2), QPoint(-2, 2), QPoint(2, -2)}) {
      QVERIFY(Is(image, x + arm.x(), y + arm.y(), kPen0));
    }
    QVERIFY(Is(image, X(1.5), Y(5), kPen0));
    // Setting 1 lies above the range and out of tolerance: a red arrow at the top edge.
    QVERIFY(Near(image, x - 3, Top() + 1, kRed));
    QVERIFY(Near(image, x + 3, Top() + 1, kRed));
    // Setting 2 lies below the range but in tolerance: an arrow in its own pen at the bottom.
    QVERIFY(Is(image, x - 3, Bottom() - 1, kPen2) || Is(image, x - 3, Bottom() - 2, kPen2));
    QVERIFY(!Near(image, x - 3, Bottom() - 1, kRed));
    // Setting 3 at 0 dB covers the zero line with its X.
    QVERIFY(Is(image, x + 2, Y(0) + 2, kPen3));
    // Ranges are not joined: nothing halfway between 2 GHz (range 0) and 3 GHz (range 1).
    QVERIFY(Is(image, X(2.5), (Y(5) + Y(10)) / 2, kBackground));
    QVERIFY(Is(image, X(3.5), Y(10), kPen0));
    // The maximum itself is drawn with an X at the top edge.
    QVERIFY(Is(image, X(5) + 2, Top() + 2, kPen0));
    QVERIFY(Is(image, X(5) + 2, Top() - 2, kPen0));
  }

  void ASelectedCurveIsDrawnAlone() {
    const QImage image = Render(TwoRanges(), 0);
    QVERIFY(Is(image, X(1.5), Y(5), kPen0));
    QVERIFY(Is(image, X(3.5), Y(10), kPen0));
    QCOMPARE(CountOf(image, kRed), 0);
    QCOMPARE(CountOf(image, kPen1), 0);
    QCOMPARE(CountOf(image, kPen2), 0);
    QVERIFY(Is(image, X(1) + 2, Y(0) + 2, kBackground) || Is(image, X(1) + 2, Y(0) + 2, kGrid));

    // Setting 1 runs from its arrow at the top edge down to 5 dB at 2 GHz.
    const QImage second = Render(TwoRanges(), 1);
    QCOMPARE(CountOf(second, kPen0), 0);
    QVERIFY(Near(second, X(1.5), (Top() + Y(5)) / 2, kPen1));
    QVERIFY(Near(second, X(1) - 3, Top() + 1, kRed));
  }

  void AnEmptyListDrawsNoCurve() {
    ChartData data = TwoRanges();
    data.points.clear();
    QCOMPARE(Render(data, -1), Render({}, -1));
  }

  // Every grid line carries its label, exact to the step's last digit, inside the client area,
  // clear of the plot area and of every other label, down to the smallest chart.
  void EveryGridLineHasAnExactLabelClearOfTheOthers() {
    const struct {
      double minFrequency, maxFrequency, minValue, maxValue;
    } scales[] = {
        {0, 6e9, -100, 100},      {0, 6e9, -1000, 1000},  {0, 6e9, 17.5, 18.5},
        {0, 6e9, -3, 20},         {1e8, 2.65e10, -3, 20}, {2e8, 2.1e8, -0.03, 0.02},
        {0, 4.4e10, -1200, 1200},
    };
    const PixelRect clients[] = {
        kClient, {0, 0, kMinimumChartWidth, kMinimumChartHeight}, {0, 0, 1600, 1000}};
    for (const auto& sc : scales) {
      for (const PixelRect& client : clients) {
        SetChartScale(nullptr, sc.minFrequency, sc.maxFrequency, sc.minValue, sc.maxValue);
        const app::ChartScale scale = app::GetChartScale();
        const QString where = QString("%1..%2 dB, %3..%4 MHz, %5 x %6")
                                  .arg(sc.minValue)
                                  .arg(sc.maxValue)
                                  .arg(scale.minFrequency / 1e6)
                                  .arg(sc.maxFrequency / 1e6)
                                  .arg(client.right)
                                  .arg(client.bottom);
        const PlotArea plot = ComputePlotArea(scale, client);
        const std::vector<AxisLabel> labels = AxisLabels(scale, client);
        QVERIFY2(plot.valueTicks.size() >= 2 && plot.frequencyTicks.size() >= 2, qPrintable(where));
        QCOMPARE(labels.size(), plot.valueTicks.size() + plot.frequencyTicks.size());
        for (std::size_t i = 0; i < labels.size(); ++i) {
          const bool value = i < plot.valueTicks.size();
          const double tick =
              value ? plot.valueTicks[i] : plot.frequencyTicks[i - plot.valueTicks.size()] / 1e6;
          const double step = value ? plot.valueStep : plot.frequencyStep / 1e6;
          // A round step: 1, 2 or 5 times a power of ten; the ticks its multiples.
          const double mantissa = step / std::pow(10.0, std::floor(std::log10(step) + 1e-9));
          QVERIFY2(std::fabs(mantissa - 1) < 1e-9 || std::fabs(mantissa - 2) < 1e-9 ||
                       std::fabs(mantissa - 5) < 1e-9,
                   qPrintable(where));
          QVERIFY2(std::fabs(tick / step - std::round(tick / step)) < 1e-6, qPrintable(where));
          QCOMPARE(labels[i].text, Expected(tick, step));
          QVERIFY2(QRect(0, 0, client.right, client.bottom).contains(labels[i].box),
                   qPrintable(where + " " + labels[i].text));
          const PixelRect& b = plot.bounds;
          QVERIFY2(
              !labels[i].box.intersects(QRect(QPoint(b.left, b.top), QPoint(b.right, b.bottom))),
              qPrintable(where + " " + labels[i].text));
          for (std::size_t j = 0; j < i; ++j) {
            QVERIFY2(!labels[i].box.intersects(labels[j].box),
                     qPrintable(where + " " + labels[i].text + " " + labels[j].text));
          }
        }
      }
    }
  }

  // Labels of four and five characters with their minus sign, drawn whole at the plot's left
  // edge; 17.7 dB is labelled 17.7, not 18.
  void LabelsAreDrawnWholeWithTheirSign() {
    const struct {
      double minValue, maxValue;
      const char* expected[2];
    } cases[] = {
        {-100, 100, {"-100", "100"}},
        {-1000, 1000, {"-1000", "1000"}},
        {17.5, 18.5, {"17.7", "18.0"}},
    };
    for (const auto& c : cases) {
      SetChartScale(nullptr, 0.0, 6e9, c.minValue, c.maxValue);
      const QImage image = Render(TwoRanges(), -1);  // curves as well: labels stay clear of them
      const std::vector<AxisLabel> labels = AxisLabels(app::GetChartScale(), kClient);
      for (const char* text : c.expected) {
        const auto label = std::find_if(labels.begin(), labels.end(),
                                        [&](const AxisLabel& l) { return l.text == text; });
        QVERIFY2(label != labels.end(), text);
      }
      for (const AxisLabel& label : labels) {
        QVERIFY2(DrawnWhole(image, label), qPrintable(label.text));
        if (label.text.startsWith('-'))
          QVERIFY2(InkAtTheStart(image, label.box), qPrintable(label.text));
      }
    }
  }

  // A value that failed any check is red wherever it is drawn: the 35 dB of a failed absolute
  // limit as an arrow above the range, a failed gradient as a red X inside it.
  void FailedValuesAreRed() {
    ChartData data;
    data.grid[0] = {{{0, 0}, {5, 0}}};
    data.points = {Point(1e9, 0, {35, 5}, {0, 1}), Point(2e9, 0, {5, 8}, {1, 0}),
                   Point(3e9, 0, {30, 2}, {1, 1})};
    const QImage image = Render(data, -1);
    QVERIFY(Near(image, X(1) - 3, Top() + 1, kRed));
    QVERIFY(Near(image, X(1) + 3, Top() + 1, kRed));
    for (const QPoint& arm : {QPoint(-2, -2), QPoint(2, 2), QPoint(-2, 2), QPoint(2, -2)}) {
      QVERIFY(Near(image, X(2) + arm.x(), Y(8) + arm.y(), kRed));
      QVERIFY(Is(image, X(2) + arm.x(), Y(5) + arm.y(), kPen0));  // passed: its own pen
    }
    // Beyond the range but passed: an arrow in its own pen.
    QVERIFY(!Near(image, X(3) - 3, Top() + 1, kRed));
    QVERIFY(Near(image, X(3) - 3, Top() + 1, kPen0));
  }

  // An overlaid run is drawn dashed in each curve's colour: along a level stretch its pen leaves
  // gaps where a solid curve has none, and a failed value keeps its curve's colour instead of red.
  void AnOverlayIsDashedInItsCurvesColours() {
    ChartData data;
    data.grid[0] = {{{0, 0}, {5, 0}, {35, 0}}};
    data.points = {Point(1e9, 0, {5, 10, -10}, {0, 1, 1}), Point(3e9, 0, {5, 10, -10}),
                   Point(4e9, 0, {5, 10, 25}, {1, 1, 0})};
    const struct {
      CurveStyle style;
      bool gaps;
    } cases[] = {{CurveStyle::Solid, false}, {CurveStyle::Overlay, true}};
    for (const auto& c : cases) {
      QImage image(kClient.right, kClient.bottom, QImage::Format_RGB32);
      QPainter painter(&image);
      DrawChart(painter, kClient, true, kBackground);
      DrawCurves(painter, kClient, data, -1, 0, c.style);
      painter.end();
      const struct {
        double value;
        QColor pen;
      } curves[] = {{5, kPen0}, {10, kPen1}, {-10, kPen2}};
      for (const auto& curve : curves) {
        int coloured = 0, longestGap = 0, gap = 0;
        for (int x = X(1) + 5; x <= X(3) - 5; ++x) {
          const bool on = Is(image, x, Y(curve.value), curve.pen);
          coloured += on ? 1 : 0;
          gap = on ? 0 : gap + 1;
          longestGap = std::max(longestGap, gap);
        }
        const int length = X(3) - 5 - (X(1) + 5) + 1;
        if (c.gaps) {
          QVERIFY2(longestGap >= 3 && coloured >= length / 2 && coloured < length,
                   qPrintable(QString("%1 of %2 pixels, longest gap %3")
                                  .arg(coloured)
                                  .arg(length)
                                  .arg(longestGap)));
        } else {
          QCOMPARE(coloured, length);
        }
      }
      // The failed values, an X at 1 GHz and an arrow above the range at 4 GHz: red on the
      // window's own curves, in their curve's colour on an overlay.
      QVERIFY(Near(image, X(1) + 2, Y(5) + 2, c.gaps ? kPen0 : kRed));
      QVERIFY(Near(image, X(4) - 3, Top() + 1, c.gaps ? kPen2 : kRed));
      if (c.gaps) QCOMPARE(CountOf(image, kRed), 0);
    }
  }

  // The view never gets smaller than its labels need, whatever its window is given.
  void TheViewKeepsItsMinimumSize() {
    ChartData data;
    QWidget window;
    auto* view = new ChartView(&data, &window);
    window.resize(100, 80);
    view->resize(50, 40);
    QVERIFY(view->width() >= kMinimumChartWidth && view->height() >= kMinimumChartHeight);
    QCOMPARE(view->minimumSize(), QSize(kMinimumChartWidth, kMinimumChartHeight));
  }

  void CurvePensFollowTheirFamilies() {
    SettingGrid grid;
    grid[0] = {{{0, 0}, {30, 0}, {35, 0}, {0, 1}}, {{5, 0}, {40, 0}, {5, 1}}};
    const std::vector<QColor> expected = {QColor(50, 0, 0), QColor(80, 0, 0),  QColor(0, 80, 0),
                                          QColor(0, 0, 80), QColor(110, 0, 0), QColor(0, 110, 0),
                                          QColor(0, 0, 110)};
    QCOMPARE(BuildCurvePens(grid), expected);

    // Colours wrap at 256: the ninth red step is (50 + 8 * 30) % 256 = 34.
    SettingGrid many;
    many[0] = {std::vector<ChartSetting>(9, ChartSetting{10, 0})};
    QCOMPARE(BuildCurvePens(many).back(), QColor(34, 0, 0));
  }

  void HitTestGivesFrequencyAndValue() {
    const PixelRect b = Plot().bounds;
    const int midX = (b.left + b.right) / 2, midY = (b.top + b.bottom) / 2;
    const double width = b.right - b.left, height = b.bottom - b.top;
    const struct {
      int x, y;
      bool inside;
      double megahertz, decibel;
    } cases[] = {
        {b.left, b.top, true, 0, 20},
        {b.right, b.bottom, true, 6000, -20},
        {midX, midY, true, (midX - b.left) / width * 6000, 20 - (midY - b.top) / height * 40},
        {b.left - 1, midY, false, 0, 0},
        {b.right + 1, midY, false, 0, 0},
        {midX, b.top - 1, false, 0, 0},
        {midX, b.bottom + 1, false, 0, 0},
    };
    for (const auto& c : cases) {
      double megahertz = -1, decibel = -1;
      QCOMPARE(ChartHitTest(kClient, c.x, c.y, &megahertz, &decibel), c.inside);
      if (!c.inside) continue;
      QCOMPARE(megahertz, c.megahertz);
      QCOMPARE(decibel, c.decibel);
    }
  }

  void ALowMinimumFrequencyIsShownFromZero() {
    SetChartScale(nullptr, 5e7, 1e9, -3, 20);
    QCOMPARE(app::GetChartScale().minFrequency, 0.0);
    SetChartScale(nullptr, 1e8, 1e9, -3, 20);
    QCOMPARE(app::GetChartScale().minFrequency, 1e8);
  }

  void CopiesTakeOnlyTheNewNodes() {
    output::CorrectionPoint head;
    output::CorrectionPoint second;
    std::vector<output::CorrectionPoint> points;
    CopyNewPoints(&head, &points);  // a fresh head holds no point
    QVERIFY(points.empty());
    head.first = &head;
    head.frequency = 1e9;
    CopyNewPoints(&head, &points);
    QCOMPARE(points.size(), std::size_t{1});
    head.next = &second;
    second.prev = &head;
    second.first = &head;
    second.frequency = 2e9;
    points[0].frequency = -1;  // already copied: not taken again
    CopyNewPoints(&head, &points);
    QCOMPARE(points.size(), std::size_t{2});
    QCOMPARE(points[0].frequency, -1.0);
    QCOMPARE(points[1].frequency, 2e9);
    QVERIFY(points[1].first == nullptr && points[1].prev == nullptr);
  }
};

}  // namespace ui

DXQ_GUI_TEST_MAIN(ui::ChartTest)
#include "chart_test.moc"
