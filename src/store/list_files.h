#pragma once
// The small list files beside the settings, all Windows-1251 with CR LF line ends, one item per
// line, every line taken whole (blanks, commas and quotes belong to the item):
//
//   "Fast.txt"       exactly 11 lines: fast phrase slots 1-9, 11 and 12 (slot 10 is a menu
//                    separator and is never stored)
//   "Address.lst"    exactly 7 lines: address book slots 1-7, most recent first; slot 0 lives
//                    only for the run
//   "Blacklist.lst"  one entry per line, at most 32,500 entries; an empty line is an entry
//   "MesStart.log"   only appended: " <count> <H:mm:ss> <dd.MM.yyyy>" at each launch and
//                    "Closed <H:mm:ss> <dd.MM.yyyy>" at each end

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "store/blacklist.h"

namespace vel {

inline constexpr std::string_view kFastFileName = "Fast.txt";
inline constexpr std::string_view kAddressFileName = "Address.lst";
inline constexpr std::string_view kBlackListFileName = "Blacklist.lst";
inline constexpr std::string_view kLaunchLogFileName = "MesStart.log";

// Fast phrases by slot number 1..12 (index 0 unused); slot 10 is never used.
using FastPhrases = std::array<std::string, 13>;
inline constexpr int kFastSeparatorSlot = 10;

// Address book slots 0..7.
using AddressList = std::array<std::string, 8>;

// A hostile file of 32,500 lines of a megabyte each must not take gigabytes: loading stops when
// the entries reach this size in all.
inline constexpr std::size_t kBlackListMaxBytes = 64u << 20;

// The menu caption of a fast phrase: the phrase itself up to 33 characters, its first 30 and "..."
// from 34 on, "[Нажмите, чтобы выбрать]" for an empty slot.
std::string FastPhraseCaption(std::string_view phrase);

FastPhrases LoadFastPhrases(const std::string& dir);
bool SaveFastPhrases(const std::string& dir, const FastPhrases& phrases);

// Reads slots 1..7 into `list` (a slot keeps its value when its line is missing); slot 0 is not
// touched.
void LoadAddressList(const std::string& dir, AddressList& list);
bool SaveAddressList(const std::string& dir, const AddressList& list);

BlackList LoadBlackList(const std::string& dir);
bool SaveBlackList(const std::string& dir, const BlackList& list);

// Launch log lines; `time` is "H:mm:ss", `date` is "dd.MM.yyyy".
bool AppendLaunchLine(const std::string& dir, long long launch_count, std::string_view time,
                      std::string_view date);
bool AppendClosedLine(const std::string& dir, std::string_view time, std::string_view date);

}  // namespace vel
