/*
 * Parses dotted IPv4 addresses and networks, and builds the blacklist's two lookups from its
 * entries. Assign keeps the entries in stored order and files each one that parses as an address
 * or network under its prefix length, masked and sorted. It also lays every entry out lower-cased
 * as a prefix tree in flat node and edge arrays. RejectsSource then probes each prefix length by
 * binary search, and Rejects walks the tree over a line's first bytes.
 */
#include "store/blacklist.h"

#include <algorithm>
#include <utility>

#include "text/ansi.h"

namespace vel {

namespace {

// Shifting a 32-bit value by 32 is undefined, so prefix 0 returns the empty mask directly; prefix
// 24 gives 0xFFFFFF00.
std::uint32_t MaskOf(int prefix) { return prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - prefix); }

}  // namespace

bool ParseIpv4(std::string_view text, std::uint32_t& address) {
  std::uint32_t value = 0;
  std::size_t at = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (at == text.size() || text[at] != '.') return false;
      ++at;
    }
    const std::size_t begin = at;
    unsigned number = 0;
    // At most three digits per part, so "0001.2.3.4" fails at the missing dot, while "010" reads
    // as 10.
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at - begin < 3) {
      number = number * 10 + static_cast<unsigned>(text[at] - '0');
      ++at;
    }
    if (at == begin || number > 255) return false;
    value = value << 8 | number;
  }
  if (at != text.size()) return false;
  address = value;
  return true;
}

bool ParseIpv4Network(std::string_view text, std::uint32_t& address, int& prefix) {
  const std::size_t slash = text.find('/');
  if (slash == std::string_view::npos) {
    prefix = 32;
    return ParseIpv4(text, address);
  }
  const std::string_view digits = text.substr(slash + 1);
  if (digits.empty() || digits.size() > 2) return false;
  int length = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    length = length * 10 + (c - '0');
  }
  if (length > 32 || !ParseIpv4(text.substr(0, slash), address)) return false;
  prefix = length;
  return true;
}

bool BlackList::RejectsSource(std::string_view address) const {
  // Stays empty until Assign meets an address entry, and is then sized to 33 lengths at once.
  if (networks_.empty()) return false;
  std::uint32_t value = 0;
  if (!ParseIpv4(address, value)) return false;
  // Every length is tried because entries of several lengths, such as a /8 and a /32, can both be
  // present.
  for (int prefix = 0; prefix <= 32; ++prefix) {
    const std::vector<std::uint32_t>& nets = networks_[static_cast<std::size_t>(prefix)];
    if (!nets.empty() && std::binary_search(nets.begin(), nets.end(), value & MaskOf(prefix))) return true;
  }
  return false;
}

void BlackList::Assign(std::vector<std::string> entries) {
  entries_ = std::move(entries);
  nodes_.clear();
  edges_.clear();
  networks_.clear();
  for (const std::string& e : entries_) {
    std::uint32_t address = 0;
    int prefix = 0;
    if (!ParseIpv4Network(e, address, prefix)) continue;
    if (networks_.empty()) networks_.resize(33);
    networks_[static_cast<std::size_t>(prefix)].push_back(address & MaskOf(prefix));
  }
  for (std::vector<std::uint32_t>& nets : networks_) std::sort(nets.begin(), nets.end());
  if (entries_.empty()) return;

  // Sorted lower-cased entries let the tree be laid out breadth by breadth: the children of a
  // node are the distinct next bytes of a run of entries sharing its prefix.
  std::vector<std::string> lowered;
  lowered.reserve(entries_.size());
  for (const std::string& e : entries_) lowered.push_back(AnsiLower(e));
  std::sort(lowered.begin(), lowered.end());
  // Removing duplicates leaves at most one entry ending at any node. std::string orders bytes as
  // unsigned char, so each node's edges come out sorted by byte, which is the order Rejects'
  // lower_bound needs.
  lowered.erase(std::unique(lowered.begin(), lowered.end()), lowered.end());

  struct Pending {
    std::uint32_t node;
    std::size_t begin, end;  // run of `lowered` below this node
    std::size_t depth;
  };
  std::vector<Pending> queue{{0, 0, lowered.size(), 0}};
  nodes_.emplace_back();
  for (std::size_t q = 0; q < queue.size(); ++q) {
    // Copied rather than referenced, because push_back below may reallocate the queue.
    const Pending p = queue[q];
    std::size_t i = p.begin;
    // An empty entry makes the root terminal, so Rejects then rejects every line.
    if (lowered[i].size() == p.depth) {  // the shortest of a sorted run ends first
      nodes_[p.node].terminal = true;
      ++i;
    }
    nodes_[p.node].first_edge = static_cast<std::uint32_t>(edges_.size());
    while (i < p.end) {
      const unsigned char byte = static_cast<unsigned char>(lowered[i][p.depth]);
      std::size_t j = i;
      while (j < p.end && static_cast<unsigned char>(lowered[j][p.depth]) == byte) ++j;
      const auto child = static_cast<std::uint32_t>(nodes_.size());
      nodes_.emplace_back();
      edges_.push_back({byte, child});
      ++nodes_[p.node].edge_count;
      queue.push_back({child, i, j, p.depth + 1});
      i = j;
    }
  }
}

bool BlackList::Rejects(std::string_view line) const {
  if (nodes_.empty()) return false;
  std::uint32_t node = 0;
  for (std::size_t i = 0;; ++i) {
    const Node& n = nodes_[node];
    // A terminal node at any depth means some entry is a prefix of the line. With entries "Bob"
    // and "bo", the line "BORIS" reaches the node after "bo" and is rejected.
    if (n.terminal) return true;
    if (i == line.size() || n.edge_count == 0) return false;
    const unsigned char byte = static_cast<unsigned char>(AnsiLower(line[i]));
    const Edge* first = edges_.data() + n.first_edge;
    const Edge* last = first + n.edge_count;
    const Edge* e = std::lower_bound(first, last, byte,
                                     [](const Edge& edge, unsigned char b) { return edge.byte < b; });
    if (e == last || e->byte != byte) return false;
    node = e->child;
  }
}

}  // namespace vel
