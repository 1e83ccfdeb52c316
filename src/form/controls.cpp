/*
 * Implements the control model. Each setter changes one property, and only a real change reaches
 * Touch, which bumps the revision and tells the listener. A copy takes every value but never the
 * listener, and revisions never go back through a copy. The destructor takes the listener off
 * before telling it the control is gone.
 */
#include "form/controls.h"

#include <algorithm>
#include <utility>

namespace vel {

Control::Control(std::string_view name, ControlKind kind, int index)
    : name_(name), kind_(kind), index_(index) {}

// A copy starts with no listener, and copying the value calls no Touch, so nothing is told.
Control::Control(const Control& other) { CopyValue(other); }

Control& Control::operator=(const Control& other) {
  if (this == &other) return *this;
  CopyValue(other);
  // Assignment bumps the revision and tells the kept listener even when no value differed.
  Touch();
  return *this;
}

Control::~Control() {
  // The listener is detached before it is told, so nothing it does in ControlGone is reported back
  // to it.
  if (ControlListener* listener = std::exchange(listener_, nullptr)) listener->ControlGone(*this);
}

// Everything but the listener; the revision goes on from the larger of the two, so a revision
// seen before never comes back.
void Control::CopyValue(const Control& other) {
  name_ = other.name_;
  kind_ = other.kind_;
  index_ = other.index_;
  revision_ = std::max(revision_, other.revision_);
  text_ = other.text_;
  enabled_ = other.enabled_;
  visible_ = other.visible_;
  checked_ = other.checked_;
  picture_ = other.picture_;
  value_ = other.value_;
  max_length_ = other.max_length_;
  sel_start_ = other.sel_start_;
  sel_length_ = other.sel_length_;
  selection_revision_ = std::max(selection_revision_, other.selection_revision_);
  items_ = other.items_;
  list_index_ = other.list_index_;
  editable_ = other.editable_;
  shortcut_ = other.shortcut_;
}

void Control::Touch(ControlChange what) {
  ++revision_;
  if (listener_ != nullptr) listener_->ControlChanged(*this, what);
}

void Control::SetText(std::string_view text) {
  // The text is cut before comparing: with a limit of 5, setting "abcdefg" over "abcde" is no
  // change.
  if (max_length_ != 0 && text.size() > max_length_) text = text.substr(0, max_length_);
  if (text == text_) return;
  text_ = text;
  // The selection is clamped to the new text: start 8 and length 2 over a 5-byte text become start
  // 5 and length 0.
  sel_start_ = std::min(sel_start_, text_.size());
  sel_length_ = std::min(sel_length_, text_.size() - sel_start_);
  Touch();
}

void Control::SetEnabled(bool enabled) {
  if (enabled_ == enabled) return;
  enabled_ = enabled;
  Touch();
}

void Control::SetVisible(bool visible) {
  if (visible_ == visible) return;
  visible_ = visible;
  Touch();
}

void Control::SetChecked(bool checked) {
  if (checked_ == checked) return;
  checked_ = checked;
  Touch();
}

void Control::SetPicture(int picture) {
  if (picture_ == picture) return;
  picture_ = picture;
  Touch();
}

void Control::SetValue(int value) {
  if (value_ == value) return;
  value_ = value;
  Touch();
}

void Control::SetMaxLength(std::size_t max_length) {
  max_length_ = max_length;
  // Setting the limit applies it again to the current text, which is cut and told when it is
  // longer.
  SetText(std::string(text_));
}

void Control::Select(std::size_t start, std::size_t length) {
  sel_start_ = std::min(start, text_.size());
  sel_length_ = std::min(length, text_.size() - sel_start_);
  // Select always counts as a request and is told even when start and length are unchanged.
  ++selection_revision_;
  Touch(ControlChange::kSelection);
}

void Control::ClearItems() {
  if (items_.empty() && list_index_ == -1) return;
  items_.clear();
  list_index_ = -1;
  Touch();
}

void Control::AddItem(std::string_view item) {
  items_.emplace_back(item);
  Touch();
}

void Control::SetListIndex(int index) {
  // -1 clears the choice of item; any other index outside the list is ignored.
  if (index < -1 || index >= static_cast<int>(items_.size())) return;  // out of range: refused
  if (index == list_index_) return;
  list_index_ = index;
  // Choosing an item copies it into the text without the max-length cut; choosing -1 leaves the
  // text as it is.
  if (index >= 0) text_ = items_[static_cast<std::size_t>(index)];
  Touch();
}

}  // namespace vel
