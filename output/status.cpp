/*
 * Forwards notifications to the window when there is one; without a window, PostStatus answers 0
 * and a message box becomes a console prompt.
 */
#include "output/status.h"

#include <string>

#include "platform/console.h"

namespace output {

std::intptr_t PostStatus(StatusSink* window, const char* text, std::uint32_t message) {
  if (window == nullptr) return 0;
  return window->Send(message, text);
}

void ShowMessageBox(StatusSink* owner, std::string_view text, std::string_view title,
                    MessageBoxIcon icon) {
  if (owner != nullptr) {
    owner->ShowMessageBox(text, title, icon);
    return;
  }
  std::string prompt(title);
  prompt += "\n";
  prompt += text;
  platform::PromptOperator(prompt);
}

}  // namespace output
