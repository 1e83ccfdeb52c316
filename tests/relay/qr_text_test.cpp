// The teacher's link as a QR code in the terminal: read back from its half blocks, the code has
// its quiet zone, the three finder patterns where a camera looks for them, and dark modules drawn
// as blanks.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qr_text.h"

namespace vel::relay {
namespace {

// The modules the text draws, true for light: two rows per line from "█", "▀", "▄" and " ".
std::vector<std::vector<bool>> Modules(const std::string& text) {
  std::vector<std::vector<bool>> rows;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    const std::string line = text.substr(at, end - at);
    at = end == std::string::npos ? text.size() : end + 1;
    std::vector<bool> top, bottom;
    for (std::size_t i = 0; i < line.size();) {
      const std::string full = "█", upper = "▀", lower = "▄";
      if (line.compare(i, full.size(), full) == 0) {
        top.push_back(true), bottom.push_back(true), i += full.size();
      } else if (line.compare(i, upper.size(), upper) == 0) {
        top.push_back(true), bottom.push_back(false), i += upper.size();
      } else if (line.compare(i, lower.size(), lower) == 0) {
        top.push_back(false), bottom.push_back(true), i += lower.size();
      } else {
        EXPECT_EQ(line[i], ' ');
        top.push_back(false), bottom.push_back(false), ++i;
      }
    }
    rows.push_back(top);
    rows.push_back(bottom);
  }
  return rows;
}

TEST(QrText, DrawsAScannableCodeWithItsQuietZone) {
  const std::string text = QrText("http://192.168.0.5:3080/teacher#7KQ2-M9XD-ABCE-HPTX-0110-VWYZ-3456");
  if (text.empty()) GTEST_SKIP() << "this build has no QR encoder";
  const auto m = Modules(text);
  const std::size_t side = m[0].size();
  ASSERT_GE(side, 21u + 8u);
  ASSERT_EQ((side - 8 - 21) % 4, 0u) << "a QR side is 21 + 4k modules, plus the quiet zone";
  ASSERT_GE(m.size(), side);
  for (std::size_t y = 0; y < side; ++y) ASSERT_EQ(m[y].size(), side) << y;
  const std::size_t code = side - 8;
  for (std::size_t i = 0; i < side; ++i) {
    for (std::size_t q = 0; q < 4; ++q) {
      EXPECT_TRUE(m[q][i] && m[side - 1 - q][i] && m[i][q] && m[i][side - 1 - q])
          << "quiet zone at " << i << "," << q;
    }
  }
  // the finder pattern: a dark ring of 7, a light ring of 5, a dark square of 3
  const auto finder = [&](std::size_t x0, std::size_t y0) {
    for (std::size_t y = 0; y < 7; ++y) {
      for (std::size_t x = 0; x < 7; ++x) {
        const std::size_t ring = std::min({x, y, 6 - x, 6 - y});
        const bool light = ring == 1;
        EXPECT_EQ(m[y0 + y][x0 + x], light) << x0 << "," << y0 << " +" << x << "," << y;
      }
    }
  };
  finder(4, 4);
  finder(4 + code - 7, 4);
  finder(4, 4 + code - 7);
}

}  // namespace
}  // namespace vel::relay
