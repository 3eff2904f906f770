// The main window's client area: the chart frame and the curves of one signal path.
#pragma once

#include <QWidget>
#include <cstdint>

#include "ui/chart.h"

namespace ui {

class ChartView : public QWidget {
  Q_OBJECT

 public:
  // `data` belongs to the caller and must outlive the view.
  ChartView(const ChartData* data, QWidget* parent);

  // The curves to draw: a setting index or -1 for all, and the signal path.
  void ShowCurves(int selected, std::uint32_t path);
  // A stored run's curves drawn dashed beneath the others, with the same setting and path; null
  // for none. The data belong to the caller and must outlive the view or the next call.
  void SetOverlay(const ChartData* overlay);
  const ChartData* Overlay() const { return overlay_; }
  PixelRect ClientRect() const { return {0, 0, width(), height()}; }
  int Selected() const { return selected_; }
  std::uint32_t Path() const { return path_; }

 signals:
  void pointerMoved(int x, int y);
  void pointerLeft();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  const ChartData* data_;
  const ChartData* overlay_ = nullptr;
  int selected_ = -1;
  std::uint32_t path_ = 0;
};

}  // namespace ui
