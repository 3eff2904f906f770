// The picture a run leaves beside its report: the correction curves of every measured signal path,
// one panel per path, drawn by the chart's own code, with a legend of the settings' colours, the
// limit lines and every NOT OK point marked red. Written in console mode too, without a display.
#pragma once

#include <QImage>
#include <QRect>
#include <string>
#include <vector>

#include "app/chart_scale.h"
#include "ui/chart.h"

namespace ui {

// Where everything lies in the picture.
struct PlotLayout {
  int width = 0;
  int height = 0;
  QRect title;
  // One panel per path with points, in path order, and the path each shows.
  std::vector<std::uint32_t> paths;
  std::vector<PixelRect> panels;
  QRect legend;
  // The span every panel shows: the points' frequencies, and the window's value range widened to
  // every measured value.
  app::ChartScale scale;
};
PlotLayout ComputePlotLayout(const ChartData& data);

// The picture of the points with the title above the panels.
QImage RenderPlot(const ChartData& data, const std::string& title);

// Renders the points of the list that `list` heads, with the setting grid of the connected
// analyzer, and writes them as PNG under a temporary name that takes the file's name once the
// write succeeded. Starts Qt on its offscreen platform when no application runs (console mode).
// False, with the reason in `error`, when no picture was written (also for a list without points).
bool WritePlotFile(const std::string& fileName, const output::CorrectionPoint* list,
                   std::string* error);
// The same with the setting grids of `analyzer` (the one that wrote a value file, say).
bool WritePlotFile(const std::string& fileName, const output::CorrectionPoint* list,
                   const instruments::AnalyzerControl& analyzer, std::string* error);

}  // namespace ui
