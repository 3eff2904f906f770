// The picture a run leaves beside its report, drawn from a small set of points whose places follow
// from the layout: panels per path, the value range widened to every value, NOT OK in red, and
// the file written whole or not at all.
#include "ui/plot_file.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>

#include "app/chart_scale.h"
#include "instruments/analyzer_control.h"
#include "platform/process_state.h"
#include "ui/ui_test_support.h"

namespace ui {
namespace {

const QColor kRed(255, 0, 0);
const QColor kWhite(255, 255, 255);

output::CorrectionPoint Point(std::uint32_t path, double frequency, double first, double second,
                              bool secondOk = true) {
  output::CorrectionPoint point;
  point.path = path;
  point.frequency = frequency;
  point.values[0] = first;
  point.values[1] = second;
  point.inTolerance[0] = 1;
  point.inTolerance[1] = secondOk ? 1 : 0;
  return point;
}

// Two settings (0 and 10 dB) on one range of paths 0 and 1; on path 0 the 10 dB setting fails at
// 2 GHz with 35 dB, beyond the window's 20 dB.
ChartData TwoPaths() {
  ChartData data;
  for (std::uint32_t path : {0u, 1u}) data.grid[path] = {{{0.0, 0}, {10.0, 0}}};
  data.points = {Point(0, 1e9, 2.0, 5.0), Point(0, 2e9, 3.0, 35.0, false), Point(0, 3e9, 4.0, 6.0),
                 Point(1, 1e9, 1.0, -7.5), Point(1, 3e9, 1.5, 2.0)};
  return data;
}

// The pixel where a point's value lies in a panel, or `dx`, `dy` beside it.
QColor PixelOf(const QImage& image, const PlotLayout& layout, std::size_t panel, double frequency,
               double value, int dx = 0, int dy = 0) {
  const PlotArea plot = ComputePlotArea(layout.scale, layout.panels[panel]);
  return image.pixelColor(XOf(plot, layout.scale, frequency) + dx,
                          YOf(plot, layout.scale, value) + dy);
}

}  // namespace

class PlotFileTest : public QObject {
  Q_OBJECT

 private slots:
  void init() { platform::ResetProcessState(); }

  void EveryPathHasItsPanelAndEveryValueItsPlace() {
    const ChartData data = TwoPaths();
    const PlotLayout layout = ComputePlotLayout(data);
    QCOMPARE(layout.paths, (std::vector<std::uint32_t>{0, 1}));
    QCOMPARE(layout.panels.size(), std::size_t{2});
    // Side by side, below the title, the legend below both.
    QCOMPARE(layout.panels[0].top, layout.title.bottom() + 1);
    QCOMPARE(layout.panels[1].left, layout.panels[0].right);
    QCOMPARE(layout.width, layout.panels[1].right);
    QVERIFY(layout.legend.top() >= layout.panels[0].bottom);
    // The frequencies of the points; the window's -3 to 20 dB widened to 35 dB and -7.5 dB.
    QCOMPARE(layout.scale.minFrequency, 1e9);
    QCOMPARE(layout.scale.maxFrequency, 3e9);
    QVERIFY2(layout.scale.maxValue >= 36.0, qPrintable(QString::number(layout.scale.maxValue)));
    QVERIFY2(layout.scale.minValue <= -8.5, qPrintable(QString::number(layout.scale.minValue)));

    const QImage image = RenderPlot(data, "wqt_101234: 5 points, 1 NOT OK");
    QCOMPARE(image.size(), QSize(layout.width, layout.height));
    const std::vector<QColor> pens = BuildCurvePens(data.grid);
    // Path 0's curves in their pens, the 35 dB value in red inside the range (not an arrow at the
    // edge), and path 1's low value in the second panel.
    QCOMPARE(PixelOf(image, layout, 0, 1e9, 2.0), pens[0]);
    QCOMPARE(PixelOf(image, layout, 0, 3e9, 6.0), pens[1]);
    // (Its centre lies under the line to the next point; the cross's upper left arm is its own.)
    QCOMPARE(PixelOf(image, layout, 0, 2e9, 35.0, -2, -2), kRed);
    QCOMPARE(PixelOf(image, layout, 1, 1e9, -7.5), pens[1]);
    QCOMPARE(PixelOf(image, layout, 1, 3e9, 1.5), pens[0]);
    QCOMPARE(image.pixelColor(2, 2), kWhite);
    // The title is written in the title's band.
    bool titled = false;
    for (int x = 0; x < layout.width && !titled; ++x) {
      titled = image.pixelColor(x, layout.title.center().y()) != kWhite;
    }
    QVERIFY(titled);
  }

  void OnePathFillsOnePanel() {
    ChartData data = TwoPaths();
    data.points.resize(3);  // path 0 only
    const PlotLayout layout = ComputePlotLayout(data);
    QCOMPARE(layout.paths, std::vector<std::uint32_t>{0});
    QCOMPARE(layout.width, layout.panels[0].right - layout.panels[0].left);
    QVERIFY(ComputePlotLayout(ChartData{}).panels.empty());
    QVERIFY(RenderPlot(ChartData{}, "none").isNull());
  }

  // The file is written whole under its name, or not at all, with the reason.
  void TheFileIsWrittenWholeOrNotAtAll() {
    instruments::GetAnalyzer().ConfigureModel("Kalvenhoff,DXQ-3N,101234,2.40");
    auto* head = new output::CorrectionPoint(Point(0, 1e9, 2.0, 5.0));
    auto* second = new output::CorrectionPoint(Point(0, 2e9, 3.0, 4.0));
    head->first = head;
    second->first = head;
    head->next = second;
    second->prev = head;

    QTemporaryDir folder;
    const QString good = folder.path() + "/wqt_101234.png";
    std::string error;
    QVERIFY2(WritePlotFile(good.toStdString(), head, &error), error.c_str());
    QImage written;
    QVERIFY(written.load(good, "PNG"));
    ChartData data;
    CopyNewPoints(head, &data.points);
    data.grid = CopySettingGrid(instruments::GetAnalyzer());
    const PlotLayout layout = ComputePlotLayout(data);
    QCOMPARE(written.size(), QSize(layout.width, layout.height));
    QCOMPARE(QDir(folder.path()).entryList(QDir::Files), QStringList{"wqt_101234.png"});

    const QString nowhere = folder.path() + "/missing/wqt_101234.png";
    error.clear();
    QVERIFY(!WritePlotFile(nowhere.toStdString(), head, &error));
    QVERIFY(!error.empty());
    QVERIFY(!QFile::exists(nowhere));

    output::CorrectionPoint fresh;
    error.clear();
    QVERIFY(!WritePlotFile((folder.path() + "/empty.png").toStdString(), &fresh, &error));
    QCOMPARE(error, std::string("there are no points"));
    delete second;
    delete head;
    instruments::ResetAnalyzer();
  }
};

}  // namespace ui

DXQ_GUI_TEST_MAIN(ui::PlotFileTest)
#include "plot_file_test.moc"
