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
  int selected_ = -1;
  std::uint32_t path_ = 0;
};

}  // namespace ui
