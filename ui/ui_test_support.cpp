/*
 * Implements the GUI test helpers: a message-box answerer driven by a 10 ms timer on the window
 * thread, an environment setup that points the configuration and runtime folders at a temporary
 * directory, and a platform wrapper whose WriteConsole and Console share one mutex, so console
 * text written from any thread is kept for the test.
 */
#include "ui/ui_test_support.h"

#include <QAbstractButton>
#include <QApplication>

namespace ui::testing {

// The timer calls Poll every 10 ms while the answerer lives; as a member it is destroyed with it,
// so polling stops then.
BoxAnswerer::BoxAnswerer(Policy policy) : policy_(std::move(policy)) {
  connect(&timer_, &QTimer::timeout, this, &BoxAnswerer::Poll);
  timer_.start(10);
}

QString BoxAnswerer::Describe() const {
  QString text;
  for (const Box& box : boxes_) text += box.title + ": " + box.text + "\n";
  return text;
}

void BoxAnswerer::Poll() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    auto* box = qobject_cast<QMessageBox*>(widget);
    // The "answered" property marks each box once seen, so a box still visible on a later tick is
    // neither recorded nor answered twice.
    if (box == nullptr || !box->isVisible() || box->property("answered").toBool()) continue;
    box->setProperty("answered", true);
    const Box seen{box->windowTitle(), box->text()};
    boxes_.push_back(seen);
    QMessageBox::StandardButton answer =
        (box->standardButtons() & QMessageBox::Yes) ? QMessageBox::Yes : QMessageBox::Ok;
    // The policy sees the box after it is recorded and overrides the Yes-else-OK default; NoButton
    // skips the click, but the box stays marked, so later polls leave it to the test.
    if (policy_) answer = policy_(seen);
    if (answer == QMessageBox::NoButton) continue;
    if (QAbstractButton* button = box->button(answer)) {
      button->click();
    } else {
      box->reject();
    }
  }
}

IsolatedConfiguration::IsolatedConfiguration() : folder_(directory_.path() + "/config") {
  qputenv("XDG_CONFIG_HOME", folder_.toLocal8Bit());
  if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
    qputenv("XDG_RUNTIME_DIR", directory_.path().toLocal8Bit());  // private to the user: 0700
  }
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
}

QString SettingsFilePath() {
  return qEnvironmentVariable("XDG_CONFIG_HOME") +
         "/Kalvenhoff/DXQ/DXQ-Varudavozuvezerizazeve.conf";
}

std::size_t QuietEnv::WriteConsole(std::string_view text) {
  std::lock_guard<std::mutex> lock(mutex_);
  console_ += text;
  return text.size();
}

bool QuietEnv::StartProgram(const std::string& path, const std::string& argument) {
  WriteConsole("[started " + path + " " + argument + "]\n");
  return true;
}

std::string QuietEnv::Console() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return console_;
}

}  // namespace ui::testing
