// What the GUI tests share: an operator who answers message boxes, and a platform whose sleeps
// return at once and whose console is kept for the test.
#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QObject>
#include <QString>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/env.h"

namespace ui::testing {

// Answers every message box that opens while it lives: records its title and text and presses a
// button, Yes where the box offers it unless the policy says otherwise, else OK; a policy that
// says NoButton leaves the box open for the test to answer. Polls on the window thread, so it
// also answers boxes that a worker's notification opened.
class BoxAnswerer : public QObject {
 public:
  struct Box {
    QString title;
    QString text;
  };
  using Policy = std::function<QMessageBox::StandardButton(const Box&)>;

  explicit BoxAnswerer(Policy policy = {});
  // Every box answered so far.
  const std::vector<Box>& Boxes() const { return boxes_; }
  // The boxes' titles and texts as "title: text" lines, for failure messages.
  QString Describe() const;

 private:
  void Poll();

  Policy policy_;
  QTimer timer_;
  std::vector<Box> boxes_;
};

// Sleeps only advance the clock, console input is at its end, programs are recorded and not
// started, and the console text is kept. Safe to use from the worker and the window thread.
class QuietEnv : public platform::EnvWrapper {
 public:
  QuietEnv() : EnvWrapper(platform::DefaultEnv()) {}

  void SetTextAttribute(int /*attribute*/) override {}
  std::size_t WriteConsole(std::string_view text) override;
  int ReadConsoleByte() override { return -1; }
  int ReadConsoleKey() override { return -1; }
  std::uint32_t GetTickCount() override {
    if (onClock) onClock();
    return now;
  }
  void Sleep(std::uint32_t milliseconds) override {
    if (onClock) onClock();
    now += milliseconds;
  }
  bool StartProgram(const std::string& path, const std::string& argument) override;

  std::string Console() const;

  std::atomic<std::uint32_t> now{1000};
  // Called whenever the program reads the clock or sleeps, on that thread; set it while no other
  // thread uses this Env.
  std::function<void()> onClock;

 private:
  mutable std::mutex mutex_;
  std::string console_;
};

// Gives the test process a configuration folder of its own (XDG_CONFIG_HOME), so that the settings
// the windows save never reach the user's, and the offscreen platform unless one was chosen.
// Must exist before the first QSettings is made.
class IsolatedConfiguration {
 public:
  IsolatedConfiguration();
  const QString& Folder() const { return folder_; }

 private:
  QTemporaryDir directory_;
  QString folder_;
};

// The settings file of the program's key under the configuration folder in use.
QString SettingsFilePath();

}  // namespace ui::testing

// The main of a GUI test: its own configuration folder, then the application, then the tests.
#define DXQ_GUI_TEST_MAIN(TestClass)                  \
  int main(int argc, char** argv) {                   \
    ui::testing::IsolatedConfiguration configuration; \
    QApplication application(argc, argv);             \
    TestClass test;                                   \
    return QTest::qExec(&test, argc, argv);           \
  }
