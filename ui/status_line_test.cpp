// The title bar follows the pointer at most every 100 ms, on a clock the test sets.
#include "ui/status_line.h"

#include <QTest>

#include "app/chart_scale.h"
#include "tests/support/recording_env.h"
#include "ui/ui_test_support.h"

namespace ui {

class StatusLineTest : public QObject {
  Q_OBJECT

 private slots:
  void init() { app::StoreChartScale(0.0, 6e9, -20.0, 20.0); }
  void cleanup() { app::ResetChartScale(); }

  void TheTitleChangesAtMostEvery100Milliseconds() {
    testing_support::RecordingEnv env;
    platform::ScopedEnv scoped(env);
    const PixelRect client{0, 0, 650, 450};  // 100 pixels a GHz, 10 pixels a dB
    StatusLine line;

    env.now = 100;  // not more than 100 ms after the start
    QVERIFY(!line.PointerMoved(false, client, 325, 225));
    env.now = 101;
    QCOMPARE(line.PointerMoved(false, client, 325, 225).value_or("none"),
             std::string("DXQ Correction data acquisition - Frequency: 3000 MHz / Correction "
                         "data: 0.000 dB"));
    env.now = 201;  // 100 ms later: still too soon
    QVERIFY(!line.PointerMoved(false, client, 125, 175));
    env.now = 202;
    QCOMPARE(line.PointerMoved(true, client, 125, 175).value_or("none"),
             std::string("DXQ Correction data acquisition - working ... - Frequency: 1000 MHz / "
                         "Correction data: 5.000 dB"));
    env.now = 400;
    QCOMPARE(line.PointerMoved(true, client, 10, 10).value_or("none"),
             std::string("DXQ Correction data acquisition - working ..."));
    env.now = 600;
    QCOMPARE(line.PointerMoved(false, client, 640, 225).value_or("none"),
             std::string("DXQ Correction data acquisition"));
    // The tick count wraps after 49.7 days; the interval still counts.
    env.now = 0xFFFFFFF0u;
    QVERIFY(line.PointerMoved(false, client, 10, 10).has_value());
    env.now = 0x00000050u;  // 96 ms later, across the wrap
    QVERIFY(!line.PointerMoved(false, client, 10, 10));
  }
};

}  // namespace ui

DXQ_GUI_TEST_MAIN(ui::StatusLineTest)
#include "status_line_test.moc"
