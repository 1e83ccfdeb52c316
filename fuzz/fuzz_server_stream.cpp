// Any stream of arrivals from a chat server, cut anywhere, through the client's reception.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fakes/fake_platform.h"
#include "shell/startup.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static vel::testing::Bench* bench = [] {
    auto* b = new vel::testing::Bench;
    vel::StartupSequence(b->form());
    b->form().black_list.Assign({"spam", ":Вася", "UnSend:A"});
    return b;
  }();
  vel::Form1& form = bench->form();
  // The first byte chooses the arrival size, so one input covers many ways of cutting the stream.
  const std::size_t piece = size == 0 ? 1 : 1 + data[0] % 64;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    bench->wsk.incoming = bytes.substr(at, piece);
    bench->events().OnTcpDataArrival();
  }
  bench->events().OnTcpClose();  // a connection ends with whatever was half done
  if (form.Text4.Text().size() > (1u << 20)) form.Text4.Clear();
  return 0;
}
