#pragma once
// The blacklist: name prefixes whose lines are dropped. An entry rejects a line when the line
// begins with it, letter case ignored (Windows-1251 letter pairs, Cyrillic included); an empty
// entry rejects every line. Entries are kept in stored order; at most 32,500 of them.
//
// An entry that reads as an IPv4 address ("10.0.5.7") or as an address with a prefix length
// ("10.0.5.0/24") also rejects everything whose source address it covers (RejectsSource): the
// source of a datagram is the one thing its sender does not choose, unlike the name at the start
// of its line. The entry still matches as a prefix of the line as well, like any other.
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

// Four decimal numbers 0..255 joined by dots, nothing else (no blanks, no leading "+").
bool ParseIpv4(std::string_view text, std::uint32_t& address);
// An address, or an address, "/" and a prefix length 0..32; `prefix` is 32 for a lone address.
bool ParseIpv4Network(std::string_view text, std::uint32_t& address, int& prefix);

class BlackList {
 public:
  BlackList() = default;
  explicit BlackList(std::vector<std::string> entries) { Assign(std::move(entries)); }

  // Entries 1..Count(), in stored order.
  const std::vector<std::string>& Entries() const { return entries_; }
  std::size_t Count() const { return entries_.size(); }
  void Assign(std::vector<std::string> entries);

  bool Rejects(std::string_view line) const;
  // `address`: dotted IPv4 text as the socket reports it; an empty or unreadable one matches
  // nothing.
  bool RejectsSource(std::string_view address) const;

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
  // The address entries by prefix length (0..32): the networks, masked and sorted.
  std::vector<std::vector<std::uint32_t>> networks_;
  std::vector<Node> nodes_;
  std::vector<Edge> edges_;
};

}  // namespace vel
