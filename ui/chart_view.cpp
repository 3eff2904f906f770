#include "ui/chart_view.h"

#include <QMouseEvent>
#include <QPainter>

namespace ui {

ChartView::ChartView(const ChartData* data, QWidget* parent) : QWidget(parent), data_(data) {
  setMouseTracking(true);  // the status line follows the pointer without a button pressed
  setAttribute(Qt::WA_OpaquePaintEvent);  // DrawChart erases the whole client area itself
  // Smaller, the axis labels would have no room; the window keeps at least this size.
  setMinimumSize(kMinimumChartWidth, kMinimumChartHeight);
}

void ChartView::ShowCurves(int selected, std::uint32_t path) {
  selected_ = selected;
  path_ = path;
  update();
}

void ChartView::SetOverlay(const ChartData* overlay) {
  overlay_ = overlay;
  update();
}

void ChartView::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  const PixelRect client = ClientRect();
  DrawChart(painter, client, true, palette().color(QPalette::Base));
  // The stored run beneath: where both agree the window's own curves and their red marks stay
  // in view, and the dashes show wherever they differ.
  if (overlay_ != nullptr) {
    DrawCurves(painter, client, *overlay_, selected_, path_, CurveStyle::Overlay);
  }
  DrawCurves(painter, client, *data_, selected_, path_);
  // With the preselector's paths, which one is drawn is not obvious from the curves.
  const bool paths = !data_->grid[1].empty() || (overlay_ != nullptr && !overlay_->grid[1].empty());
  if (paths) DrawPathName(painter, client, path_);
}

void ChartView::mouseMoveEvent(QMouseEvent* event) {
  const QPoint position = event->position().toPoint();
  emit pointerMoved(position.x(), position.y());
}

void ChartView::leaveEvent(QEvent* event) {
  QWidget::leaveEvent(event);
  emit pointerLeft();
}

}  // namespace ui
