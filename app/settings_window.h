#pragma once
// The settings and about dialog on screen: a modeless Qt dialog with six tabs, built when the core
// loads frmAbout and taken down when it unloads it.

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "form/form1.h"
#include "shell/event_dispatch.h"

class QDialog;
class QLabel;
class QLineEdit;
class QTabWidget;

namespace vel {

class ControlBinder;
class EventHook;

class SettingsWindow : public QObject {
 public:
  using Deliver = std::function<void(const std::function<void()>&)>;

  SettingsWindow(EventDispatcher& events, QWidget* parent, Deliver deliver);
  ~SettingsWindow() override;

  void Sync();
  QDialog* widget() const { return dialog_; }
  // What "Обзор..." asks for a WAV file, given the path in the box; an empty answer changes
  // nothing. A file dialog unless another chooser is given.
  void SetWavChooser(std::function<QString(const QString&)> choose) { choose_wav_ = std::move(choose); }

 private:
  QWidget* AboutTab();
  QWidget* NetworkTab();
  QWidget* PopUpTab();
  QWidget* TrayTab();
  QWidget* SoundTab();
  QWidget* StartTab();
  QWidget* CheckGroup(Control& frame, const std::vector<int>& checks);
  void FitPages();

  EventDispatcher& events_;
  Form1& form_;
  Deliver deliver_;
  std::unique_ptr<ControlBinder> binder_;
  QTabWidget* tabs_ = nullptr;
  std::vector<QWidget*> pages_;  // the tabs' pages, each inside a scroll area
  QDialog* dialog_;  // owned by Qt's parent chain until this window takes it down
  std::vector<EventHook*> hooks_;  // the dialog's and its widgets' own, disarmed when this goes
  std::uint64_t shown_revision_ = 0;
  std::uint64_t focus_revision_ = 0;
  std::function<QString(const QString&)> choose_wav_;
};

// A file dialog for WAV files that starts at `current`.
QString ChooseWavFile(QWidget* parent, const QString& current);

}  // namespace vel
