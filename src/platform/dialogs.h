#pragma once
// Modal boxes. Real implementation: app/qt_platform (QMessageBox, QInputDialog).

#include <string>

namespace vel {

enum class MessageIcon { kCritical, kQuestion, kExclamation, kInformation };
enum class MessageButtons { kOk, kYesNo };
enum class MessageAnswer { kOk, kYes, kNo };

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // Texts are Windows-1251.
  virtual MessageAnswer MessageBox(const std::string& text, const std::string& title,
                                   MessageIcon icon, MessageButtons buttons,
                                   bool system_modal = false) = 0;
  // The answer; empty when the user cancels.
  virtual std::string InputBox(const std::string& prompt, const std::string& title,
                               const std::string& preset) = 0;
};

}  // namespace vel
