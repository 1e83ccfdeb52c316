// One datagram from anyone on the network through direct-mode reception, with a blacklist.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fakes/fake_platform.h"
#include "shell/startup.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static vel::testing::Bench* bench = [] {
    auto* b = new vel::testing::Bench;
    vel::StartupSequence(b->form());
    b->form().black_list.Assign({"ROOM-7", "", "x"});
    return b;
  }();
  vel::Form1& form = bench->form();
  // the blacklist changes with the input: its first line is an extra entry
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const std::size_t cut = bytes.find('\n');
  if (cut != std::string::npos) form.black_list.Assign({"ROOM-7", bytes.substr(0, cut)});
  bench->udp.Arrive(cut == std::string::npos ? bytes : bytes.substr(cut + 1));
  if (form.Text4.Text().size() > (1u << 20)) form.Text4.Clear();
  return 0;
}
