#include "qt_dialogs.h"

#include <QAbstractButton>
#include <QInputDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QShowEvent>

#include "on_screen.h"
#include "qt_text.h"

namespace vel {

namespace {

// Boxes show the stored CR LF line breaks as plain new lines.
QString AnsiLinesToQt(std::string_view ansi) {
  QString text = ToQt(ansi);
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  return text;
}

// An untitled box carries the program's name, as it always has.
QString TitleOf(std::string_view ansi) {
  return ansi.empty() ? ProgramTitle() : ToQt(ansi);
}

// A box takes its final size in its own show event; it is put on the main window's screen right
// after that, before the window system maps it.
template <typename Box>
class OnScreen : public Box {
 public:
  using Box::Box;

 protected:
  void showEvent(QShowEvent* event) override {
    Box::showEvent(event);
    if (!event->spontaneous()) PlaceOnScreen(this, this->parentWidget());
  }
};

}  // namespace

MessageAnswer QtDialogs::MessageBox(std::string_view text, std::string_view title,
                                    MessageIcon icon, MessageButtons buttons, bool system_modal) {
  OnScreen<QMessageBox> box(parent_);
  switch (icon) {
    case MessageIcon::kCritical: box.setIcon(QMessageBox::Critical); break;
    case MessageIcon::kQuestion: box.setIcon(QMessageBox::Question); break;
    case MessageIcon::kExclamation: box.setIcon(QMessageBox::Warning); break;
    case MessageIcon::kInformation: box.setIcon(QMessageBox::Information); break;
  }
  box.setWindowTitle(TitleOf(title));
  box.setTextFormat(Qt::PlainText);  // a nick with '<' in it is text, not markup
  box.setText(AnsiLinesToQt(text));
  if (system_modal) {
    box.setWindowModality(Qt::ApplicationModal);
    box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
  }
  if (buttons == MessageButtons::kYesNo) {
    QAbstractButton* yes = box.addButton(QMessageBox::Yes);
    QAbstractButton* no = box.addButton(QMessageBox::No);
    yes->setText(QStringLiteral("Да"));
    no->setText(QStringLiteral("Нет"));
    box.setDefaultButton(QMessageBox::Yes);
    box.setEscapeButton(no);
    box.exec();
    return box.clickedButton() == yes ? MessageAnswer::kYes : MessageAnswer::kNo;
  }
  QAbstractButton* ok = box.addButton(QMessageBox::Ok);
  box.setDefaultButton(QMessageBox::Ok);
  box.setEscapeButton(ok);
  box.exec();
  return MessageAnswer::kOk;
}

std::string QtDialogs::InputBox(std::string_view prompt, std::string_view title,
                                std::string_view preset) {
  OnScreen<QInputDialog> dialog(parent_);
  dialog.setInputMode(QInputDialog::TextInput);
  dialog.setWindowTitle(TitleOf(title));
  dialog.setLabelText(AnsiLinesToQt(prompt));
  dialog.setTextValue(ToQt(preset));
  dialog.setOkButtonText(QStringLiteral("OK"));
  dialog.setCancelButtonText(QStringLiteral("Отмена"));
  if (dialog.exec() != QDialog::Accepted) return {};
  return FromQt(dialog.textValue());
}

}  // namespace vel
