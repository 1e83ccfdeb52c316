#include "store/blacklist.h"

#include <algorithm>
#include <utility>

#include "text/ansi.h"

namespace vel {

void BlackList::Assign(std::vector<std::string> entries) {
  entries_ = std::move(entries);
  nodes_.clear();
  edges_.clear();
  if (entries_.empty()) return;

  // Sorted lower-cased entries let the tree be laid out breadth by breadth: the children of a
  // node are the distinct next bytes of a run of entries sharing its prefix.
  std::vector<std::string> lowered;
  lowered.reserve(entries_.size());
  for (const std::string& e : entries_) lowered.push_back(AnsiLower(e));
  std::sort(lowered.begin(), lowered.end());
  lowered.erase(std::unique(lowered.begin(), lowered.end()), lowered.end());

  struct Pending {
    std::uint32_t node;
    std::size_t begin, end;  // run of `lowered` below this node
    std::size_t depth;
  };
  std::vector<Pending> queue{{0, 0, lowered.size(), 0}};
  nodes_.emplace_back();
  for (std::size_t q = 0; q < queue.size(); ++q) {
    const Pending p = queue[q];
    std::size_t i = p.begin;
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
