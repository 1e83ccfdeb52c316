/*
 * Handles the controls that pick the speaker and the recipient. Combo2 lists the recently used
 * computers from address_list, followed by one row per discovered classmate. ListedClassmates is
 * the snapshot behind those trailing rows, so a row's index minus the count of own rows gives its
 * classmate. Every rebuild adds the classmate rows last, and RefreshClassmates and
 * ChooseRecipientEntry rely on that.
 */
#include "compose/recipients.h"

#include <algorithm>
#include <string>
#include <vector>

#include "compose/send.h"
#include "store/list_files.h"
#include "text/ansi.h"

namespace vel {

namespace {

std::string ClassmateRow(const Classmate& c) {
  std::string_view computer = c.computer;
  constexpr std::string_view kLocal = ".local";
  // The suffix is cut only when something comes before it: "pc-12.local" shows as "pc-12", while
  // ".local" alone stays whole.
  if (computer.size() > kLocal.size() && computer.ends_with(kLocal)) computer.remove_suffix(kLocal.size());
  return c.name + " (" + std::string(computer) + ")";
}

// Appends a row per classmate after what the box lists now, and looks their names up ahead, so
// that the name is known when one is chosen.
void ListClassmates(Form1& form) {
  // The snapshot fixes which classmate each row stands for until the next rebuild, even if
  // discovery changes meanwhile.
  form.compose.ListedClassmates = form.discovery.classmates;
  for (const Classmate& c : form.compose.ListedClassmates) {
    form.Combo2.AddItem(ClassmateRow(c));
    std::vector<std::string> ignored;
    form.p.UDPWsk.LookUpName(c.computer, ignored);
  }
}

std::string ReachableName(Form1& form, const Classmate& c) {
  std::vector<std::string> addresses;
  const bool name_reaches = form.p.UDPWsk.LookUpName(c.computer, addresses) == NameLookup::kFound &&
                            std::find(addresses.begin(), addresses.end(), c.address) != addresses.end();
  std::string target = name_reaches ? c.computer : c.address;
  if (c.port != form.settings.UDPPort) target += ":" + std::to_string(c.port);
  return target;
}

}  // namespace

void RefreshClassmates(Form1& form) {
  if (form.compose.ListedClassmates.empty() && form.discovery.classmates.empty()) return;
  Control& box = form.Combo2;
  std::vector<std::string> own = box.Items();
  // Classmate rows are the last ones, so dropping that many from the end keeps only the own rows;
  // min guards a list shorter than the snapshot.
  own.resize(own.size() - std::min(own.size(), form.compose.ListedClassmates.size()));
  const std::string text = box.Text();
  const int index = box.ListIndex();
  box.ClearItems();
  for (const std::string& item : own) box.AddItem(item);
  ListClassmates(form);
  // a recently used computer chosen stays chosen; the typed text stays whatever the rows do
  if (index >= 0 && static_cast<std::size_t>(index) < own.size()) box.SetListIndex(index);
  box.SetText(text);
}

void ChooseRecipientEntry(Form1& form, int index) {
  Control& box = form.Combo2;
  box.SetListIndex(index);
  const std::size_t first = box.Items().size() - std::min(box.Items().size(), form.compose.ListedClassmates.size());
  // first is the index of the first classmate row; choosing an own row keeps the text the
  // selection set.
  if (box.ListIndex() < 0 || static_cast<std::size_t>(box.ListIndex()) < first) return;
  box.SetText(ReachableName(form, form.compose.ListedClassmates[static_cast<std::size_t>(box.ListIndex()) - first]));
}

void RecipientBoxKeyPress(Form1& form) { form.SetFocusTo(form.Text3); }

void SelectParticipant(Form1& form, int k) {
  // Row 0 is everybody and row 1 the server computer, so participant k (counted from 1) sits at
  // row k+1: with four rows, k 2 selects row 3 and k 3 beeps.
  if (k < static_cast<int>(form.Combo1.Items().size()) - 1) {
    form.Combo1.SetListIndex(k + 1);
  } else {
    form.p.sound.Beep();
  }
}

void SelectServerComputer(Form1& form) { form.Combo1.SetListIndex(1); }

void SelectEverybody(Form1& form) { form.Combo1.SetListIndex(0); }

void RememberRecipientComputer(Form1& form) {
  AddressList& slots = form.address_list;
  const std::string text = form.Combo2.Text();
  const auto same = std::find_if(slots.begin(), slots.end(), [&](const std::string& s) {
    // Equal length plus a case-insensitive prefix match means the same text up to case.
    return s.size() == text.size() && AnsiStartsWithIgnoreCase(s, text);
  });
  // the slots before the found one (or all but the last) move one place down
  const auto end = same == slots.end() ? slots.end() - 1 : same;
  // Example: slots A,B,C,D with text c give c,A,B,D; with a new text E they give E,A,B,C, and D is
  // dropped.
  std::move_backward(slots.begin(), end, end + 1);
  slots[0] = text;
  form.Combo2.ClearItems();
  for (const std::string& s : slots) {
    if (!s.empty()) form.Combo2.AddItem(s);
  }
  ListClassmates(form);
  form.Combo2.SetText(slots[0]);
}

void SanitizeOwnName(Form1& form) {
  std::string name = form.Text1.Text();
  if (name.empty()) return;
  std::replace(name.begin(), name.end(), ':', '|');
  std::replace(name.begin(), name.end(), '\r', ' ');
  form.Text1.SetText(name);
  form.Text1.Select(form.Text1.Text().size(), 0);
}

void OwnNameKeyPress(Form1& form, int key) {
  if (key == kEnterKey) form.SetFocusTo(form.Text3);
}

void ChooseFastPhrase(Form1& form, int slot) {
  // Only slots 1 to 12 are menu items, and the separator slot holds no phrase.
  if (slot < 1 || slot > 12 || slot == kFastSeparatorSlot) return;
  const std::string phrase = form.fast_phrases[static_cast<std::size_t>(slot)];
  if (!phrase.empty() && phrase != form.Text3.Text()) {
    form.Text3.SetText(phrase);
    MessageBoxChanged(form);
    if (IsOn(form.settings.FastPhaseNow)) SendTypedLine(form);
    return;
  }
  std::string answer = form.p.dialogs.InputBox(
      "Введите фразу, которая будет сохранена в данную ячейку:"_ansi,
      "Введите фразу"_ansi, phrase);
  // An empty answer leaves the slot as it was.
  if (answer.empty()) return;
  if (answer == " ") answer.clear();  // a single blank clears the slot
  form.fast_phrases[static_cast<std::size_t>(slot)] = answer;
  form.mnuFastMes[static_cast<std::size_t>(slot)].SetText(FastPhraseCaption(answer));
  SaveFastPhrases(form.p.program_directory, form.fast_phrases);
}

void LoadRecentComputers(Form1& form) {
  LoadAddressList(form.p.program_directory, form.address_list);
  for (std::size_t slot = 1; slot <= 7; ++slot) {
    if (!form.address_list[slot].empty()) form.Combo2.AddItem(form.address_list[slot]);
  }
}

void LoadFastPhraseMenu(Form1& form) {
  form.fast_phrases = LoadFastPhrases(form.p.program_directory);
  for (int k = 1; k <= 12; ++k) {
    if (k != kFastSeparatorSlot) form.mnuFastMes[k].SetText(FastPhraseCaption(form.fast_phrases[k]));
  }
}

}  // namespace vel
