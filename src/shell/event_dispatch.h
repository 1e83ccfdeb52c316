#pragma once
// The one door through which events reach the core: the platform's listeners (sockets, tray,
// window, timers) and the user's actions on the form's controls, each handed to the folder that
// owns what it changes. Registers itself as every platform part's listener when made.

#include <cstdint>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

#include "form/form1.h"

namespace vel {

class EventDispatcher : public TcpSocketListener,
                        public UdpSocketListener,
                        public TrayIconListener,
                        public WindowListener,
                        public TimerListener,
                        public DiscoveryListener {
 public:
  // `after_event` runs after each socket, tray and timer event (the toolkit layer shows what the
  // event changed); the window's own events are shown by the window itself.
  explicit EventDispatcher(Form1& form, std::function<void()> after_event = {});
  // Leaves the platform parts without a listener: nothing reaches the core after this.
  ~EventDispatcher() override;
  EventDispatcher(const EventDispatcher&) = delete;
  EventDispatcher& operator=(const EventDispatcher&) = delete;

  Form1& form() { return form_; }

  // The window's close box and the window system; true when the close is accepted.
  bool OnCloseRequest() override;
  void OnResize() override;
  void OnTrayClick() override;
  void OnTimer(TimerId id) override;
  void OnTcpConnect() override;
  void OnTcpClose() override;
  void OnTcpError() override;
  void OnTcpDataArrival() override;
  void OnTcpSendProgress(std::int32_t sent, std::int32_t remaining) override;
  void OnTcpSendComplete() override;
  void OnUdpDataArrival() override;
  void OnUdpSendResult(bool sent) override;
  void OnUdpNameLookedUp(const std::string& name) override;
  void OnServiceFound(ServiceKind kind, const FoundService& service) override;
  void OnServiceGone(ServiceKind kind, const std::string& key, std::int32_t iface) override;
  void OnDiscoveryAvailable(bool available) override;
  void Toolbar1_ButtonClick(int index);
  // A menu item was chosen (by click or shortcut): runs the handler the item was given when the
  // dispatcher was made.
  void Menu_Click(const Control& item);
  void mnuExit_Click();
  void mnuInstant_Click();
  void mnuConnect_Click();
  void mnuDisconnect_Click();
  void mnuGetAllText_Click();
  void mnuHistory_Click();
  void n_Click(int k);
  void nComp_Click();
  void nAll_Click();
  void mnuFastMes_Click(int slot);
  void Text1_KeyPress(int key);
  void Text1_LostFocus();
  void Combo1_GotFocus();
  void Combo1_KeyPress();
  void Combo1_LostFocus();
  void Combo2_LostFocus();
  // The settings dialog's events.
  void frmAbout_Check_Click(int number);
  void frmAbout_Command1_Click();
  void frmAbout_Command2_Click();
  void frmAbout_CommandFind_Click();
  void frmAbout_cmdOK_Click();
  void frmAbout_Close();
  void frmAbout_picIcon_DblClick();
  void frmAbout_Text1_DblClick();
  void Label2_Click();
  void mnuSend_Click();
  void mnuTextClear_Click();
  void Command1_Click();
  // The user changed the text of a box; `text` is what the box now holds.
  void OnTextEdited(Control& box, std::string_view text);
  // The user chose item `index` of a combo or list box (-1: none).
  void OnListIndexChosen(Control& box, int index);
  // The user ticked or cleared a check box; its click event follows.
  void OnCheckBoxToggled(Control& box, bool checked);
  // "Прослушать" beside a sound file's box: the file named in `path_box` is played.
  void frmAbout_Listen_Click(const Control& path_box);
  void Text3_KeyPress(int key);
  void Text3_GotFocus();
  void Text4_KeyPress();

 private:
  // Runs one socket, tray or timer event, then `after_event_`.
  template <typename Event>
  void Deliver(Event&& event) {
    event();
    if (after_event_) after_event_();
  }

  void TimerTick(TimerId id);
  // Every platform part's events go to `listener` (none when null).
  void Listen(EventDispatcher* listener);

  Form1& form_;
  std::function<void()> after_event_;
  std::vector<std::pair<const Control*, std::function<void()>>> menu_handlers_;
};

}  // namespace vel
