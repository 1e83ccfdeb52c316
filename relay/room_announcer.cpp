/*
 * Builds and checks room names (a default from host and port, a validator returning a message or
 * empty) and decides whether a listen address is announced.
 */
#include "room_announcer.h"

namespace vel::relay {

namespace {

// The length of the UTF-8 sequence `lead` begins, 0 for a byte no sequence begins with.
std::size_t SequenceLength(unsigned char lead) {
  // 0xC0 and 0xC1 could only begin overlong two-byte forms, and leads from 0xF5 would pass
  // U+10FFFF.
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// The longest prefix of well-formed `text` of at most `max` bytes that ends between characters.
std::string_view CutUtf8(std::string_view text, std::size_t max) {
  std::size_t end = 0;
  while (end < text.size()) {
    const std::size_t n = SequenceLength(static_cast<unsigned char>(text[end]));
    // Stops at a bad lead byte, at the byte budget, or at a sequence cut off by the end.
    if (n == 0 || end + n > max || end + n > text.size()) break;
    end += n;
  }
  return text.substr(0, end);
}

}  // namespace

std::string DefaultRoomName(std::string_view host, std::uint16_t port) {
  const std::string suffix = port == kUsualRoomPort ? "" : ", порт " + std::to_string(port);
  if (host.empty()) return "Комната" + suffix;
  const std::string head = "Комната на ";
  // The host gets what head and suffix leave: head is 20 bytes and port 8080 makes the suffix 15,
  // so the host gets kMaxRoomName − 35 bytes, cut between characters.
  return head + std::string(CutUtf8(host, kMaxRoomName - head.size() - suffix.size())) + suffix;
}

std::string RoomNameProblem(std::string_view name) {
  if (name.empty()) return "имя комнаты не может быть пустым";
  if (name.size() > kMaxRoomName) {
    return "имя комнаты длиннее " + std::to_string(kMaxRoomName) + " байт (" +
           std::to_string(name.size()) + ")";
  }
  for (std::size_t i = 0; i < name.size();) {
    const auto lead = static_cast<unsigned char>(name[i]);
    const std::size_t n = SequenceLength(lead);
    if (n == 0 || i + n > name.size()) return "имя комнаты не в кодировке UTF-8";
    // The mask keeps the lead's payload bits: for "Д" (D0 94), D0 & 0x1F = 0x10, then (0x10 << 6)
    // | 0x14 = U+0414.
    char32_t c = n == 1 ? lead : lead & (0x7F >> n);
    for (std::size_t k = 1; k < n; ++k) {
      const auto b = static_cast<unsigned char>(name[i + k]);
      if ((b & 0xC0) != 0x80) return "имя комнаты не в кодировке UTF-8";
      c = (c << 6) | (b & 0x3F);
    }
    // overlong forms and UTF-16 halves are not UTF-8 either
    if ((n == 3 && (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF))) || (n == 4 && (c < 0x10000 || c > 0x10FFFF))) {
      return "имя комнаты не в кодировке UTF-8";
    }
    // Rejects C0 controls (tab and newline too), DEL and the C1 range.
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return "в имени комнаты управляющий знак";
    i += n;
  }
  return {};
}

bool AnnouncedListen(const boost::asio::ip::address& listen) {
  if (listen.is_v6() && listen.to_v6().is_v4_mapped()) {
    return !boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, listen.to_v6()).is_loopback();
  }
  return !listen.is_loopback();
}

}  // namespace vel::relay
