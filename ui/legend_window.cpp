#include "ui/legend_window.h"

#include <QGroupBox>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <algorithm>

namespace ui {
namespace {

constexpr int kSampleLength = 20;
// The window's size in pixels: 216 by 244 dialog units of the dialog font.
constexpr int kWidth = 324;
constexpr int kHeight = 396;

// A rectangle as the window system draws it: the right and bottom edges lie inside.
QRect OutlineOf(const PixelRect& r) {
  return QRect(r.left, r.top, r.right - r.left - 1, r.bottom - r.top - 1);
}

// Widgets on the legend let the clicks through to the window, which does its own hit test.
template <typename W>
W* Passive(W* widget) {
  widget->setAttribute(Qt::WA_TransparentForMouseEvents);
  return widget;
}

}  // namespace

// A layer over the whole window that lets every click through.
class LegendCanvas : public QWidget {
 public:
  explicit LegendCanvas(LegendWindow* legend) : QWidget(legend), legend_(legend) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }

 protected:
  void paintEvent(QPaintEvent* /*event*/) override {
    QPainter painter(this);
    legend_->DrawSelection(painter);
    legend_->DrawSamples(painter);
  }

 private:
  LegendWindow* legend_;
};

LegendWindow::LegendWindow(QWidget* owner) : QDialog(owner, Qt::Tool) {
  setWindowTitle("Legend & chart selection");
  setModal(false);
  setFixedSize(kWidth, kHeight);

  Passive(new QGroupBox("PreAmpGain 0 dB", this))->setGeometry(8, 10, 308, 172);
  Passive(new QGroupBox("PreAmpGain 30 dB", this))->setGeometry(8, 192, 308, 150);
  const std::array<LegendEntry, kLegendRows>& table = LegendTable();
  for (int row = 0; row < kLegendRows; ++row) {
    const LegendEntry& entry = table[row];
    // Beside the sample line, inside the row's click area.
    const int x = entry.sampleX + kSampleLength + 12;
    auto* label = Passive(new QLabel(QString("RfAtt %1 dB").arg(entry.attenuation), this));
    label->setObjectName(QString("label%1").arg(5000 + row));
    label->setGeometry(x, entry.sampleY - 9, entry.click.right - x, 18);
    labels_[row] = label;
  }
  auto* ok = new QPushButton("OK", this);
  ok->setGeometry((kWidth - 75) / 2, 348, 75, 23);
  connect(ok, &QPushButton::clicked, this, &QDialog::close);
  Passive(new QLabel(" Please click on a chart to show it separately!", this))
      ->setGeometry(8, 374, kWidth - 16, 18);
  canvas_ = new LegendCanvas(this);
  canvas_->setGeometry(0, 0, kWidth, kHeight);
  canvas_->raise();
  SetGrid({});
}

void LegendWindow::SetGrid(const SettingGrid& grid) {
  entries_ = BuildLegendEntries(grid);
  // A row's label is enabled while the row is in use (its sample is drawn solid).
  for (int row = 0; row < kLegendRows; ++row) {
    labels_[row]->setEnabled(std::find(entries_.begin(), entries_.end(), row) != entries_.end());
  }
  canvas_->update();
}

void LegendWindow::SetSelection(int selected) {
  selected_ = selected;
  canvas_->update();
}

// Clears the sample columns, then frames the selected entry.
void LegendWindow::DrawSelection(QPainter& painter) {
  painter.save();
  painter.setPen(QPen(QColor(100, 100, 100), 1, Qt::SolidLine, Qt::FlatCap));
  painter.setBrush(palette().color(QPalette::Button));
  for (const PixelRect& column :
       {PixelRect{15, 25, 55, 170}, PixelRect{155, 25, 190, 170}, PixelRect{15, 210, 55, 290}}) {
    painter.drawRect(OutlineOf(column));
  }
  if (selected_ >= 0 && static_cast<std::size_t>(selected_) < entries_.size()) {
    painter.drawRect(OutlineOf(LegendTable()[entries_[selected_]].frame));
  }
  painter.restore();
}

// A solid sample in its colour for every row in use, a grey dashed one for the others.
void LegendWindow::DrawSamples(QPainter& painter) {
  painter.save();
  const std::array<LegendEntry, kLegendRows>& table = LegendTable();
  for (int row = 0; row < kLegendRows; ++row) {
    const bool used = std::find(entries_.begin(), entries_.end(), row) != entries_.end();
    painter.setPen(used ? QPen(table[row].colour, 3, Qt::SolidLine, Qt::FlatCap)
                        : QPen(QColor(190, 190, 190), 3, Qt::DashLine, Qt::FlatCap));
    painter.drawLine(table[row].sampleX, table[row].sampleY, table[row].sampleX + kSampleLength,
                     table[row].sampleY);
  }
  painter.restore();
}

void LegendWindow::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  const QPoint position = event->position().toPoint();
  selected_ = LegendHitTest(position.x(), position.y(), entries_);
  canvas_->update();
  emit selectionChanged(selected_);
}

}  // namespace ui
