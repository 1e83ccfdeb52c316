#pragma once
// Form1, the main window as plain data: every control of the chat in its design-time state and the
// state every part of the client shares. No behaviour lives here: the folders above read and
// write it, and shell/ delivers the toolkit's events to them. All of it lives for the whole run
// and is touched only on the user-interface thread.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "form/controls.h"
#include "form/conversation_view.h"
#include "form/found_services.h"
#include "form/settings_dialog_controls.h"
#include "platform/clock.h"
#include "platform/dialogs.h"
#include "platform/discovery.h"
#include "platform/instance_marker.h"
#include "platform/sound.h"
#include "platform/tcp_socket.h"
#include "platform/timer.h"
#include "platform/tray_icon.h"
#include "platform/udp_socket.h"
#include "platform/window.h"
#include "protocol/frame_protocol.h"
#include "store/extra_settings.h"
#include "store/list_files.h"
#include "store/settings_record.h"

namespace vel {

// The outside world as the core sees it.
struct Platform {
  TcpSocket& wsk;
  UdpSocket& UDPWsk;
  TrayIcon& tray;
  Sound& sound;
  Window& window;
  Dialogs& dialogs;
  Timer& Timer1;
  Timer& Timer2;
  Timer& Timer3;
  Timer& AppendTimer;
  Timer& NoticeTimer;  // shows the line the quiet second held back once that second is over
  Timer& DiscoveryTimer;  // the look for rooms before the first attempt, with no server name
  Clock& clock;
  InstanceMarker& marker;
  Discovery& mdns;  // rooms and classmates on the network
  std::string program_directory;  // file system spelling, no trailing separator needed
};

// A frame from the server may come in pieces; this much of an unfinished one is kept.
inline constexpr std::size_t kServerStreamLimit = 16u << 20;

inline constexpr int kTimer1Interval = 30000;
inline constexpr int kTimer2Interval = 1000;
inline constexpr int kTimer3Interval = 1000;
inline constexpr int kAppendTimerInterval = 100;
inline constexpr int kNoticeTimerInterval = 1000;  // set afresh to what is left of the quiet second
inline constexpr int kDiscoveryTimerInterval = 3000;  // rooms answer within a second or two

// The line being written and sent, in either working mode.
struct ComposeState {
  std::string PendingLine;       // the line last composed for sending
  std::int32_t TypingSeconds = 0;
  std::string LastSeenText;      // the message box at the previous typing meter tick
  std::int32_t SentSeconds = 0;
  std::int16_t SentLength = 0;
  // A direct-mode line waiting for its recipient's name to be looked up, and the message box
  // text it was made from.
  bool DirectSendPending = false;
  std::string DirectSendText;
  // The classmates listed after the recently used computers in Combo2, in the order of their rows.
  std::vector<Classmate> ListedClassmates;
};

// The server connection of server mode and what came over it.
struct ServerLinkState {
  bool SendInProgress = false;   // a frame is with the server socket, its completion not yet seen
  std::string LastAnnouncedName;  // the own name as this connection announced it
  FrameSplitter ServerStream{kServerStreamLimit};  // the unfinished frame between arrivals
  std::vector<Participant> participants;           // the latest participant list
  std::array<std::int16_t, kMaxParticipants> ParticipantIds{};
  std::size_t PreviousParticipantCount = 0;
  bool RecipientBoxFocused = false;
  bool RecipientRefreshPending = false;
  // The found room the attempt under way (or the last one) went to; none when it went to the
  // typed server name.
  std::optional<FoundRoom> attempt_room;
};

// The chat lines announced so far, for what the desktop shows beside the window (a notification,
// the unread count in the tray icon's tool tip).
struct ArrivalFeed {
  ArrivalFeed() = default;
  ArrivalFeed(const ArrivalFeed&) = delete;
  ArrivalFeed& operator=(const ArrivalFeed&) = delete;
  ~ArrivalFeed();

  // The one listener told of each line announced and each notice asked for, or none (null).
  void Listen(ArrivalListener* l) const { listener = l; }
  mutable ArrivalListener* listener = nullptr;

  std::uint64_t count = 0;  // chat lines announced since the start
  std::string last_line;    // the latest of them, as shown
  bool last_private = false;
  // Desktop notices asked for: one for each line that drew attention (sound, flash, pop-up), and
  // one, silent, for the newest line the quiet second held back, once that second is over. The
  // notice shows `notice_line`; each replaces the one before.
  std::uint64_t notices = 0;
  std::string notice_line;
  bool notice_private = false;
  bool notice_silent = false;
  // The newest line held back by the quiet second, waiting for NoticeTimer.
  bool held = false;
  std::string held_line;
  bool held_private = false;

  // The spacing of attention by the address a direct-mode line came from, in the clock's steady
  // milliseconds: when each address last sent and last drew attention, and when anything did.
  struct SourceTimes {
    std::int64_t last_seen = 0;
    std::int64_t last_notice = 0;
    bool noticed = false;
  };
  std::map<std::string, SourceTimes, std::less<>> sources;
  std::int64_t last_notice = 0;
  bool noticed = false;
  std::int64_t last_prune = 0;
};

// A direct-mode line whose sender's computer name is being looked up.
struct SenderCheck {
  std::uint64_t view_resets = 0;  // the view's ResetCount when the line was shown
  std::size_t line = 0;           // its number in the view
  std::string name;               // the computer name the line begins with
  std::string source;             // the address it came from
};

// Direct reception's own state; written only by direct/.
struct DirectState {
  std::vector<SenderCheck> pending_checks;
};

// Toolbar1's buttons by index (index 0 is unused).
enum Toolbar1Button : int {
  kSendButton = 1,        // "Послать"
  kConnectButton = 2,     // "Соединить"
  kDisconnectButton = 3,  // "Отсоединить"
  kSettingsButton = 4,    // "Настройки"
  kToolbarSeparator = 5,
  kCloseButton = 6,       // "Свернуть", or "Выйти" while closing is allowed
};

// The toolbar's pictures by their number in the image list.
enum ToolbarPicture : int {
  kSendPicture = 1,
  kConnectPicture = 2,
  kSettingsPicture = 3,
  kDisconnectPicture = 4,
  kMinimisePicture = 5,
  kExitPicture = 6,
  kDirectSendPicture = 7,
};

// A menu of the menu bar and its items in order; a separator is a control of kind kSeparator.
struct MenuLayout {
  Control* menu;
  std::vector<Control*> items;
};

class Form1 {
 public:
  explicit Form1(Platform platform);
  Form1(const Form1&) = delete;
  Form1& operator=(const Form1&) = delete;

  Platform p;

  // The window's caption.
  Control Caption{"Form1", ControlKind::kLabel};

  Control Text1{"Text1", ControlKind::kTextBox};
  Control Combo1{"Combo1", ControlKind::kComboBox};
  Control Combo2{"Combo2", ControlKind::kComboBox};
  Control Text3{"Text3", ControlKind::kTextBox};
  Control Command1{"Command1", ControlKind::kButton};
  ConversationView Text4;
  Control Label1{"Label1", ControlKind::kLabel};
  Control Label2{"Label2", ControlKind::kLabel};
  Control Label3{"Label3", ControlKind::kLabel};
  Control Label4{"Label4", ControlKind::kLabel};
  Control Label5{"Label5", ControlKind::kLabel};
  Control Frame1{"Frame1", ControlKind::kFrame};
  Control Frame2{"Frame2", ControlKind::kFrame};
  Control Line1{"Line1", ControlKind::kLine};
  Control Line2{"Line2", ControlKind::kLine};
  Control SBar{"SBar", ControlKind::kStatusBar};
  Control ProBar{"ProBar", ControlKind::kProgressBar};

  // Toolbar1 buttons by Toolbar1Button (index 0 unused).
  std::array<Control, 7> Toolbar1;

  Control mnuMain{"mnuMain", ControlKind::kMenu};
  Control mnuInstant{"mnuInstant", ControlKind::kMenuItem};
  Control mnuSend{"mnuSend", ControlKind::kMenuItem};
  Control mnuConnect{"mnuConnect", ControlKind::kMenuItem};
  Control mnuDisconnect{"mnuDisconnect", ControlKind::kMenuItem};
  Control mnuExit{"mnuExit", ControlKind::kMenuItem};
  std::array<Control, 3> mnuMainSeparators;
  Control MnuHided{"MnuHided", ControlKind::kMenu};
  std::array<Control, 10> n;  // "Человек №1".."№9" by index 1..9
  Control nComp{"nComp", ControlKind::kMenuItem};
  Control nAll{"nAll", ControlKind::kMenuItem};
  Control MnuHidedSeparator{"MnuHidedSeparator", ControlKind::kSeparator};
  Control mnuFastMesAll{"mnuFastMesAll", ControlKind::kMenu};
  std::array<Control, 13> mnuFastMes;  // by index 1..12; 10 is a separator
  Control mnuAdvanced{"mnuAdvanced", ControlKind::kMenu};
  Control mnuTextClear{"mnuTextClear", ControlKind::kMenuItem};
  Control mnuGetAllText{"mnuGetAllText", ControlKind::kMenuItem};
  Control mnuHistory{"mnuHistory", ControlKind::kMenuItem};  // the history files read back

  // The settings and about dialog, when loaded.
  SettingsDialog frmAbout;

  // The four menus of the menu bar, in order, with their items.
  std::vector<MenuLayout> Menus();
  // Every control, for the toolkit layer's redraw.
  std::vector<Control*> AllControls();

  // Shared state.
  SettingsRecord settings;
  std::int32_t LaunchCount = 0;
  std::string SavedWindowLeft;
  std::string SavedWindowTop;
  FastPhrases fast_phrases;
  AddressList address_list;
  BlackList black_list;
  ExtraSettings extras;     // the client's own settings file
  bool UdpPortBusy = false;  // UDPPort could not be bound at the start: no direct-mode reception

  // Chat lines as they are announced; written only by notify/.
  ArrivalFeed arrivals;
  DirectState direct;

  // The line being written and sent; written only by compose/.
  ComposeState compose;
  // The server connection and what it told; written only by server/.
  ServerLinkState server;
  // Rooms and classmates found on the network; written only by discovery/.
  DiscoveryState discovery;

  // The control that should have the keyboard focus, and a counter telling the toolkit that the
  // core moved it.
  const Control* FocusRequest() const { return focus_request_; }
  std::uint64_t FocusRevision() const { return focus_revision_; }
  void SetFocusTo(const Control& control);

  // "Послать", mnuSend and toolbar button 1: the controls that send the typed line.
  void SetSendControlsEnabled(bool enabled);

  // Full path of a file in the program directory.
  std::string ProgramFile(std::string_view name) const;

 private:
  const Control* focus_request_ = nullptr;
  std::uint64_t focus_revision_ = 0;
};

}  // namespace vel
