// The legend window: which colour stands for which attenuation / preamplifier setting, and a
// click on an entry shows that setting's curve alone (a click elsewhere shows all again).
// Modeless, owned by the main window; the entries describe the settings of signal path 0.
#pragma once

#include <QDialog>
#include <array>
#include <vector>

#include "ui/chart.h"

class QLabel;

namespace ui {

class LegendWindow : public QDialog {
  Q_OBJECT

 public:
  explicit LegendWindow(QWidget* owner);

  // Rebuilds the entries in use from the settings of path 0.
  void SetGrid(const SettingGrid& grid);
  void SetSelection(int selected);
  const std::vector<int>& Entries() const { return entries_; }
  int Selection() const { return selected_; }

 signals:
  // An index into Entries(), or -1 for none.
  void selectionChanged(int selected);

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  friend class LegendCanvas;
  void DrawSelection(QPainter& painter);
  void DrawSamples(QPainter& painter);

  // Draws the selection and the samples above the group boxes, which the style may shade.
  QWidget* canvas_ = nullptr;

  std::vector<int> entries_;
  int selected_ = -1;
  std::array<QLabel*, kLegendRows> labels_{};
};

}  // namespace ui
