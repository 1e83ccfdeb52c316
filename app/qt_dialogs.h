#pragma once
// QtDialogs: the modal message and input boxes over QMessageBox and QInputDialog. CR LF in a
// text is a line break; a box without a title carries the program's name; texts are shown as
// plain text, never as markup.

#include <string>
#include <string_view>

#include "platform/dialogs.h"

class QWidget;

namespace vel {

class QtDialogs : public Dialogs {
 public:
  explicit QtDialogs(QWidget* parent) : parent_(parent) {}
  MessageAnswer MessageBox(std::string_view text, std::string_view title, MessageIcon icon,
                           MessageButtons buttons, bool system_modal = false) override;
  std::string InputBox(std::string_view prompt, std::string_view title,
                       std::string_view preset) override;

 private:
  QWidget* parent_;
};

}  // namespace vel
