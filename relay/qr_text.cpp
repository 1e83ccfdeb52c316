/*
 * Encodes text with libqrencode and draws the symbol, with a quiet border, as half-block
 * characters, two module rows per output line.
 */
#include "qr_text.h"

#if VELSERVER_QR
#include <qrencode.h>
#endif

namespace vel::relay {

#if VELSERVER_QR
std::string QrText(std::string_view text) {
  // A copy, since the encoder needs a null-terminated string.
  const std::string input(text);
  QRcode* code = QRcode_encodeString(input.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1);
  if (code == nullptr) return {};
  constexpr int kQuiet = 4;
  const int width = code->width;
  const int side = width + 2 * kQuiet;
  const auto light = [&](int x, int y) {
    x -= kQuiet;
    y -= kQuiet;
    if (x < 0 || y < 0 || x >= width || y >= width) return true;
    return (code->data[y * width + x] & 1) == 0;
  };
  std::string out;
  for (int y = 0; y < side; y += 2) {
    for (int x = 0; x < side; ++x) {
      const bool top = light(x, y);
      // QR widths are odd, so the side is too: the last line's lower half counts as dark.
      const bool bottom = y + 1 < side ? light(x, y + 1) : false;
      out += top && bottom ? "█" : top ? "▀" : bottom ? "▄" : " ";
    }
    out += '\n';
  }
  QRcode_free(code);
  return out;
}
#else
std::string QrText(std::string_view) { return {}; }
#endif

}  // namespace vel::relay
