#pragma once
// The blacklist: name prefixes whose lines are dropped. An entry rejects a line when the line
// begins with it, letter case ignored (Windows-1251 letter pairs, Cyrillic included); an empty
// entry rejects every line. Entries are kept in stored order; at most 32,500 of them.
//
// Which entry matches first never matters, only whether one does, so the entries are also kept
// lower-cased in a prefix tree: a line is checked in one walk over its first characters, however
// long the list is.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vel {

inline constexpr std::size_t kBlackListCapacity = 32500;

class BlackList {
 public:
  BlackList() = default;
  explicit BlackList(std::vector<std::string> entries) { Assign(std::move(entries)); }

  // Entries 1..Count(), in stored order.
  const std::vector<std::string>& Entries() const { return entries_; }
  std::size_t Count() const { return entries_.size(); }
  void Assign(std::vector<std::string> entries);

  bool Rejects(std::string_view line) const;

  bool operator==(const BlackList& other) const { return entries_ == other.entries_; }

 private:
  struct Node {
    std::uint32_t first_edge = 0;  // edges of a node lie together, sorted by byte
    std::uint16_t edge_count = 0;
    bool terminal = false;         // an entry ends here
  };
  struct Edge {
    unsigned char byte;
    std::uint32_t child;
  };

  std::vector<std::string> entries_;
  std::vector<Node> nodes_;
  std::vector<Edge> edges_;
};

}  // namespace vel
