// The chart drawn into an image: every check looks at a pixel whose place follows from the
// chart's rules. The client area is 650 x 450 pixels, so the plot area runs from 25 to 625 across
// and from 25 to 425 down; with 0 to 6 GHz and -20 to 20 dB a GHz is 100 pixels and a dB 10.
#include "ui/chart.h"

#include <QImage>
#include <QPainter>
#include <QTest>

#include "app/chart_scale.h"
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

int X(double gigahertz) {
  return 25 + static_cast<int>(gigahertz * 100);
}
int Y(double decibel) {
  return 425 - static_cast<int>((decibel + 20) * 10);
}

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

}  // namespace

class ChartTest : public QObject {
  Q_OBJECT

 private slots:
  void init() { SetChartScale(nullptr, 0.0, 6e9, -20.0, 20.0); }
  void cleanup() { app::ResetChartScale(); }

  void TheFrameHasItsGridAndZeroLine() {
    const QImage image = Render({}, -1);
    QVERIFY(Is(image, 5, 5, kBackground));
    // A dotted grid line every 60 pixels across and every 40 pixels down.
    int dots = 0;
    for (int y = 30; y < 60; ++y) dots += Is(image, X(0.6), y, kGrid) ? 1 : 0;
    QVERIFY2(dots >= 8, qPrintable(QString("%1 dots on the grid line").arg(dots)));
    dots = 0;
    for (int x = 30; x < 80; ++x) dots += Is(image, x, 65, kGrid) ? 1 : 0;
    QVERIFY(dots >= 12);
    QVERIFY(Is(image, X(0.9), 100, kBackground));  // between grid lines
    for (int x : {X(0.3), X(3.3), X(5.9)}) QVERIFY(Is(image, x, Y(0), kZeroLine));
    QVERIFY(LongestRun(image, kLimitLine) < 10);  // the mask's +-999 dB lie far outside
  }

  void LimitLinesAppearWhenTheRangeHoldsThem() {
    // 2400 dB over 400 pixels: +999 dB at 58.5, -999 dB at 391.5 pixels, both truncated.
    SetChartScale(nullptr, 0.0, 6e9, -1200.0, 1200.0);
    const QImage image = Render({}, -1);
    for (int x : {X(0.5), X(1.5), X(3.0), X(5.5), 624}) {
      QVERIFY2(Is(image, x, 58, kLimitLine), qPrintable(QString::number(x)));
      QVERIFY2(Is(image, x, 391, kLimitLine), qPrintable(QString::number(x)));
    }
    QVERIFY(Is(image, 630, 58, kBackground));  // the last segment stops at the maximum frequency
    QVERIFY(Is(image, X(3.1), 200, kBackground));
    QVERIFY(LongestRun(image, kLimitLine) >= 599);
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
    QVERIFY(Near(image, x - 3, 25 + 1, kRed));
    QVERIFY(Near(image, x + 3, 25 + 1, kRed));
    // Setting 2 lies below the range but in tolerance: an arrow in its own pen at the bottom.
    QVERIFY(Is(image, x - 3, 425 - 1, kPen2) || Is(image, x - 3, 425 - 2, kPen2));
    QVERIFY(!Near(image, x - 3, 425 - 1, kRed));
    // Setting 3 at 0 dB covers the zero line with its X.
    QVERIFY(Is(image, x + 2, Y(0) + 2, kPen3));
    // Ranges are not joined: nothing halfway between 2 GHz (range 0) and 3 GHz (range 1).
    QVERIFY(Is(image, X(2.5), (Y(5) + Y(10)) / 2, kBackground));
    QVERIFY(Is(image, X(3.5), Y(10), kPen0));
    // The maximum itself is drawn with an X at the top edge.
    QVERIFY(Is(image, X(5) + 2, 25 + 2, kPen0));
    QVERIFY(Is(image, X(5) + 2, 25 - 2, kPen0));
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
    QVERIFY(Near(second, X(1.5), (25 + Y(5)) / 2, kPen1));
    QVERIFY(Near(second, X(1) - 3, 25 + 1, kRed));
  }

  void AnEmptyListDrawsNoCurve() {
    ChartData data = TwoRanges();
    data.points.clear();
    QCOMPARE(Render(data, -1), Render({}, -1));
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
    const struct {
      int x, y;
      bool inside;
      double megahertz, decibel;
    } cases[] = {
        {25, 25, true, 0, 20},   {625, 425, true, 6000, -20}, {325, 225, true, 3000, 0},
        {24, 200, false, 0, 0},  {626, 200, false, 0, 0},     {300, 24, false, 0, 0},
        {300, 426, false, 0, 0},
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
