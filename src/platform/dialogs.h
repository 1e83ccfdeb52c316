#pragma once
// Modal boxes. Real implementation: app/qt_dialogs (QMessageBox, QInputDialog).

#include <string>
#include <string_view>

namespace vel {

enum class MessageIcon { kCritical, kQuestion, kExclamation, kInformation };
enum class MessageButtons { kOk, kYesNo };
enum class MessageAnswer { kOk, kYes, kNo };

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // Texts are Windows-1251.
  virtual MessageAnswer MessageBox(std::string_view text, std::string_view title, MessageIcon icon,
                                   MessageButtons buttons, bool system_modal = false) = 0;
  // The answer; empty when the user cancels.
  virtual std::string InputBox(std::string_view prompt, std::string_view title,
                               std::string_view preset) = 0;
};

}  // namespace vel
