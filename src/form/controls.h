#pragma once
// The model of one control of a window: what the toolkit shows, kept by the core. Every change
// bumps the control's revision and tells the control's listener, so the toolkit layer redraws
// exactly what changed after each event.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "form/change_listener.h"

namespace vel {

// The character code a key press reports for Enter (Return or the keypad's Enter).
inline constexpr int kEnterKey = 13;

enum class ControlKind {
  kTextBox,
  kComboBox,  // editable when it has `editable` set
  kListBox,
  kCheckBox,
  kButton,
  kLabel,
  kFrame,
  kLine,
  kMenu,
  kMenuItem,
  kSeparator,  // in a menu or on the toolbar
  kToolButton,
  kStatusBar,
  kProgressBar,
};

class Control {
 public:
  Control(std::string_view name, ControlKind kind, int index = -1);
  // A copy takes the value, never the listener: the listener draws one particular control. A
  // control assigned over (a form reset wholesale) keeps its listener and tells it of the change.
  // (A move is a copy: a control is small, and moved only when a form is reset.)
  Control(const Control& other);
  Control& operator=(const Control& other);
  ~Control();

  // The one listener told of each change, or none (null). Listening is no change of the value.
  void Listen(ControlListener* listener) const { listener_ = listener; }
  ControlListener* Listener() const { return listener_; }

  const std::string& Name() const { return name_; }
  int Index() const { return index_; }  // position in a control array, -1 when alone
  ControlKind Kind() const { return kind_; }
  std::uint64_t Revision() const { return revision_; }

  // Text of a box, caption of a label, button, menu item or frame, text of the status bar.
  const std::string& Text() const { return text_; }
  void SetText(std::string_view text);
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool enabled);
  bool Visible() const { return visible_; }
  void SetVisible(bool visible);
  bool Checked() const { return checked_; }
  void SetChecked(bool checked);
  int Picture() const { return picture_; }  // image list number, 0 for none
  void SetPicture(int picture);
  int Value() const { return value_; }  // progress bar
  void SetValue(int value);

  // Text boxes: at most MaxLength characters (0: no limit); longer texts are cut.
  std::size_t MaxLength() const { return max_length_; }
  void SetMaxLength(std::size_t max_length);
  // Selection (caret at SelStart when SelLength is 0). Setting it counts as a request to move
  // the caret, told apart by SelectionRevision.
  std::size_t SelStart() const { return sel_start_; }
  std::size_t SelLength() const { return sel_length_; }
  void Select(std::size_t start, std::size_t length);
  std::uint64_t SelectionRevision() const { return selection_revision_; }

  // Combo box list.
  const std::vector<std::string>& Items() const { return items_; }
  void ClearItems();
  void AddItem(std::string_view item);
  int ListIndex() const { return list_index_; }  // -1: nothing selected
  void SetListIndex(int index);
  // Whether the user may type in the box besides choosing an item of its list.
  bool Editable() const { return editable_; }
  void SetEditable(bool editable) { editable_ = editable; }

  // Keyboard shortcut of a menu item, as the toolkit spells it ("Ctrl+F1"), fixed at design time.
  const std::string& Shortcut() const { return shortcut_; }
  void SetShortcut(std::string_view shortcut) { shortcut_ = shortcut; }

 private:
  void Touch(ControlChange what = ControlChange::kValue);
  void CopyValue(const Control& other);

  std::string name_;
  ControlKind kind_;
  int index_;
  std::uint64_t revision_ = 1;
  std::string text_;
  bool enabled_ = true;
  bool visible_ = true;
  bool checked_ = false;
  int picture_ = 0;
  int value_ = 0;
  std::size_t max_length_ = 0;
  std::size_t sel_start_ = 0;
  std::size_t sel_length_ = 0;
  std::uint64_t selection_revision_ = 0;
  std::vector<std::string> items_;
  int list_index_ = -1;
  bool editable_ = false;
  std::string shortcut_;
  mutable ControlListener* listener_ = nullptr;
};

namespace detail {
template <std::size_t N, std::size_t... I>
std::array<Control, N> MakeControlArray(std::string_view name, ControlKind kind, std::index_sequence<I...>) {
  return {Control(name, kind, static_cast<int>(I))...};
}
}  // namespace detail

// A control array: N controls of one name, numbered 0..N-1 by their index.
template <std::size_t N>
std::array<Control, N> MakeControlArray(std::string_view name, ControlKind kind) {
  return detail::MakeControlArray<N>(name, kind, std::make_index_sequence<N>{});
}

}  // namespace vel
