// The title bar follows the pointer at most every 100 ms, on a clock the test sets, and tells the
// measured point drawn nearest to it.
#include "ui/status_line.h"

#include <QTest>

#include "app/chart_scale.h"
#include "platform/process_state.h"
#include "tests/support/recording_env.h"
#include "ui/ui_test_support.h"

namespace ui {

class StatusLineTest : public QObject {
  Q_OBJECT

 private slots:
  void init() { app::StoreChartScale(0.0, 6e9, -20.0, 20.0); }
  void cleanup() { platform::ResetProcessState(); }

  void TheTitleChangesAtMostEvery100Milliseconds() {
    testing_support::RecordingEnv env;
    platform::ScopedEnv scoped(env);
    // A client area whose plot area is 600 x 400 pixels: 100 pixels a GHz, 10 pixels a dB.
    const PixelRect trial = ComputePlotArea(app::GetChartScale(), {0, 0, 650, 450}).bounds;
    const int left = trial.left, top = trial.top;
    const PixelRect client{0, 0, left + 600 + (650 - trial.right),
                           top + 400 + (450 - trial.bottom)};
    const PixelRect plot = ComputePlotArea(app::GetChartScale(), client).bounds;
    QCOMPARE(plot.left, left);
    QCOMPARE(plot.right - plot.left, 600);
    QCOMPARE(plot.top, top);
    QCOMPARE(plot.bottom - plot.top, 400);
    StatusLine line;

    env.now = 100;  // not more than 100 ms after the start
    QVERIFY(!line.PointerMoved(false, client, left + 300, top + 200));
    env.now = 101;
    QCOMPARE(line.PointerMoved(false, client, left + 300, top + 200).value_or("none"),
             std::string("DXQ Correction data acquisition - Frequency: 3000 MHz / Correction "
                         "data: 0.000 dB"));
    env.now = 201;  // 100 ms later: still too soon
    QVERIFY(!line.PointerMoved(false, client, left + 100, top + 150));
    env.now = 202;
    QCOMPARE(line.PointerMoved(true, client, left + 100, top + 150).value_or("none"),
             std::string("DXQ Correction data acquisition - working ... - Frequency: 1000 MHz / "
                         "Correction data: 5.000 dB"));
    env.now = 400;
    QCOMPARE(line.PointerMoved(true, client, 10, 10).value_or("none"),
             std::string("DXQ Correction data acquisition - working ..."));
    env.now = 600;
    QCOMPARE(line.PointerMoved(false, client, left + 615, top + 200).value_or("none"),
             std::string("DXQ Correction data acquisition"));
    // The tick count wraps after 49.7 days; the interval still counts.
    env.now = 0xFFFFFFF0u;
    QVERIFY(line.PointerMoved(false, client, 10, 10).has_value());
    env.now = 0x00000050u;  // 96 ms later, across the wrap
    QVERIFY(!line.PointerMoved(false, client, 10, 10));
  }

  // With curves drawn, the title tells the point whose mark is nearest to the pointer: its
  // frequency, its setting and its value; only the curves shown count.
  void TheNearestMeasuredPointIsTold() {
    testing_support::RecordingEnv env;
    platform::ScopedEnv scoped(env);
    const PixelRect client{0, 0, 650, 450};
    ChartData data;
    data.grid[0] = {{{0, 0}, {10, 1}}};
    data.grid[1] = {{{0, 0}, {10, 1}}};
    output::CorrectionPoint a;
    a.frequency = 1.25e9;
    a.values[0] = 2.5;
    a.values[1] = 12.125;
    output::CorrectionPoint b = a;
    b.frequency = 3.5e9;
    b.values[0] = -4.75;
    b.values[1] = 30;  // above the range: its arrow sits at the top edge
    output::CorrectionPoint other = a;
    other.path = 1;
    other.frequency = 2e9;
    data.points = {a, b, other};
    const app::ChartScale scale = app::GetChartScale();
    const PlotArea plot = ComputePlotArea(scale, client);
    const int xa = XOf(plot, scale, a.frequency), xb = XOf(plot, scale, b.frequency);
    const struct {
      int x, y, selected;
      std::uint32_t path;
      const char* title;
    } cases[] = {
        {xa + 3, YOf(plot, scale, 2.0), -1, 0,
         "Frequency: 1250.000 MHz / Setting: RF attenuation 0 dB / Correction data: 2.500 dB"},
        {xa - 2, YOf(plot, scale, 11.0), -1, 0,
         "Frequency: 1250.000 MHz / Setting: RF attenuation 10 dB, preamplifier on / Correction "
         "data: 12.125 dB"},
        {xa, YOf(plot, scale, 11.0), 0, 0,
         "Frequency: 1250.000 MHz / Setting: RF attenuation 0 dB / Correction data: 2.500 dB"},
        {xb + 1, plot.bounds.top + 2, -1, 0,
         "Frequency: 3500.000 MHz / Setting: RF attenuation 10 dB, preamplifier on / Correction "
         "data: 30.000 dB"},
        {xb, YOf(plot, scale, -4.0), -1, 0,
         "Frequency: 3500.000 MHz / Setting: RF attenuation 0 dB / Correction data: -4.750 dB"},
        {xb, YOf(plot, scale, -4.0), -1, 1,
         "Frequency: 2000.000 MHz / Setting: RF attenuation 0 dB / Correction data: 2.500 dB"},
    };
    StatusLine line;
    for (const auto& c : cases) {
      env.now += 200;
      QCOMPARE(
          line.PointerMoved(false, client, c.x, c.y, {&data, c.selected, c.path}).value_or("none"),
          "DXQ Correction data acquisition - " + std::string(c.title));
    }
    // Outside the plot area: no point, as without curves.
    env.now += 200;
    QCOMPARE(line.PointerMoved(true, client, 5, 5, {&data, -1, 0}).value_or("none"),
             std::string("DXQ Correction data acquisition - working ..."));
    QCOMPARE(StatusLine::PointerLeft(false), std::string("DXQ Correction data acquisition"));
  }
};

}  // namespace ui

DXQ_GUI_TEST_MAIN(ui::StatusLineTest)
#include "status_line_test.moc"
