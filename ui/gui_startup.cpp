#include "ui/gui_startup.h"

#include <QApplication>
#include <cstdlib>
#include <memory>

#include "acquisition/run_record.h"
#include "app/graphical_mode.h"
#include "output/console_output.h"
#include "ui/main_window.h"
#include "ui/plot_file.h"
#include "ui/settings_store.h"

namespace ui {
namespace {

struct Arguments {
  int* argc = nullptr;
  char** argv = nullptr;
};

Arguments& MainArguments() {
  static Arguments arguments;
  return arguments;
}

bool Set(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

// Qt ends the process when it finds no display; ask first, so that the program can say why.
bool DisplayAvailable() {
#if defined(Q_OS_WIN) || defined(Q_OS_MACOS)
  return true;
#else
  return Set("DISPLAY") || Set("WAYLAND_DISPLAY") || Set("QT_QPA_PLATFORM");
#endif
}

}  // namespace

void RegisterGui(int& argc, char** argv) {
  MainArguments() = {&argc, argv};
  app::RegisterGraphicalMode({&RunMainWindow, &OpenUserSettings});
  // Every run, in the window or on the console, leaves the picture of its curves.
  acquisition::RegisterPlotWriter(&WritePlotFile);
}

std::optional<int> RunMainWindow() {
  std::unique_ptr<QApplication> application;
  if (QApplication::instance() == nullptr) {
    if (!DisplayAvailable() || MainArguments().argc == nullptr) {
      output::PrintMessage(
          "There is no display to show the main window on; start with -nogui for a console "
          "acquisition.\n",
          output::ConsoleColor::Error);
      return std::nullopt;
    }
    application = std::make_unique<QApplication>(*MainArguments().argc, MainArguments().argv);
  }
  MainWindow window;
  window.show();
  return QApplication::exec();
}

}  // namespace ui
