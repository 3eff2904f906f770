// The legend's entries, its hit test, and a click on the window that picks one curve.
#include "ui/legend_window.h"

#include <QLabel>
#include <QSignalSpy>
#include <QTest>

#include "ui/ui_test_support.h"

namespace ui {
namespace {

// 0, 5 and 35 dB without preamplifier, 0 dB with it, and two settings without a legend row.
SettingGrid Grid() {
  SettingGrid grid;
  grid[0] = {{{0, 0}, {5, 0}, {7, 0}, {35, 0}, {0, 1}, {30, 1}}};
  grid[1] = {{{10, 0}}};  // only path 0 counts
  return grid;
}

}  // namespace

class LegendWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void EntriesAreTheRowsOfPath0sSettings() {
    QCOMPARE(BuildLegendEntries(Grid()), (std::vector<int>{0, 1, 7, 13}));
    SettingGrid twoRanges;
    twoRanges[0] = {{{0, 0}, {5, 1}}, {{0, 0}}};
    QCOMPARE(BuildLegendEntries(twoRanges), (std::vector<int>{0, 14, 0}));
    SettingGrid inexact;
    inexact[0] = {{{5.0000001, 0}}};  // attenuations must match exactly
    QVERIFY(BuildLegendEntries(inexact).empty());
  }

  void HitTestFindsTheFirstEntryWhoseAreaHoldsThePoint() {
    const std::vector<int> entries = {0, 1, 7, 13};
    const struct {
      int x, y, index;
    } cases[] = {
        {20, 30, 0},   {130, 50, 0},  // bounds inclusive; row 0 comes before row 1
        {75, 60, 1},   {131, 40, -1}, {160, 30, 2}, {270, 50, 2},
        {271, 50, -1}, {60, 220, 3},  {60, 90, -1},  // row 3 is not in use
        {10, 10, -1},  {20, 330, -1},
    };
    for (const auto& c : cases) {
      QVERIFY2(LegendHitTest(c.x, c.y, entries) == c.index,
               qPrintable(QString("(%1, %2)").arg(c.x).arg(c.y)));
    }
  }

  void AClickSelectsAnEntryAndAClickElsewhereClearsIt() {
    LegendWindow legend(nullptr);
    legend.SetGrid(Grid());
    legend.show();
    QVERIFY(QTest::qWaitForWindowExposed(&legend));
    QSignalSpy spy(&legend, &LegendWindow::selectionChanged);

    QTest::mouseClick(&legend, Qt::LeftButton, {}, QPoint(200, 40));  // over row 7's label
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.last().at(0).toInt(), 2);
    QCOMPARE(legend.Selection(), 2);

    QTest::mouseClick(&legend, Qt::LeftButton, {}, QPoint(300, 380));
    QCOMPARE(spy.last().at(0).toInt(), -1);
  }

  void SamplesShowWhichRowsAreInUse() {
    LegendWindow legend(nullptr);
    legend.SetGrid(Grid());
    legend.SetSelection(2);  // row 7
    legend.show();
    QVERIFY(QTest::qWaitForWindowExposed(&legend));
    const QImage image = legend.grab().toImage();

    const LegendEntry& used = LegendTable()[7];
    QCOMPARE(image.pixelColor(used.sampleX + 10, used.sampleY), used.colour);
    QCOMPARE(image.pixelColor(used.frame.left, used.frame.top + 5), QColor(100, 100, 100));
    // An unused row: a grey dashed sample, never its colour.
    const LegendEntry& unused = LegendTable()[3];
    int grey = 0;
    for (int x = unused.sampleX; x < unused.sampleX + 20; ++x) {
      QVERIFY(image.pixelColor(x, unused.sampleY) != unused.colour);
      grey += image.pixelColor(x, unused.sampleY) == QColor(190, 190, 190) ? 1 : 0;
    }
    QVERIFY(grey >= 8);
    QVERIFY(legend.findChild<QLabel*>("label5007")->isEnabled());
    QVERIFY(!legend.findChild<QLabel*>("label5003")->isEnabled());
    QCOMPARE(legend.findChild<QLabel*>("label5007")->text(), QString("RfAtt 35 dB"));
    QCOMPARE(legend.windowTitle(), QString("Legend & chart selection"));
  }
};

}  // namespace ui

DXQ_GUI_TEST_MAIN(ui::LegendWindowTest)
#include "legend_window_test.moc"
