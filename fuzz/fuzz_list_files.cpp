// Any bytes as "Fast.txt", "Address.lst" and "Blacklist.lst".
#include <cstddef>
#include <cstdint>
#include <string>

#include "fakes/fake_platform.h"
#include "store/list_files.h"

// Each run writes the same bytes into all three files, so a single input drives every list reader.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Created once and never freed, so every run overwrites the same three files in one directory.
  static vel::testing::TempDir* dir = new vel::testing::TempDir;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  for (const char* name : {"Fast.txt", "Address.lst", "Blacklist.lst"}) dir->Write(name, bytes);
  const vel::FastPhrases fast = vel::LoadFastPhrases(dir->path());
  for (const std::string& phrase : fast) {
    // A fast phrase's caption must never be longer than 33 (by size()).
    if (vel::FastPhraseCaption(phrase).size() > 33) __builtin_trap();
  }
  vel::AddressList address;
  vel::LoadAddressList(dir->path(), address);
  const vel::BlackList black = vel::LoadBlackList(dir->path());
  // The loaded blacklist must never hold more than kBlackListCapacity entries.
  if (black.Count() > vel::kBlackListCapacity) __builtin_trap();
  // a saved blacklist reads back the same
  vel::SaveBlackList(dir->path(), black);
  if (!(vel::LoadBlackList(dir->path()) == black)) {
    for (const auto& e : black.Entries()) {
      // A save-and-reload mismatch is allowed only when some entry contains LF or ends with CR;
      // any other mismatch traps.
      if (e.find('\n') != std::string::npos || (!e.empty() && e.back() == '\r')) return 0;
    }
    __builtin_trap();
  }
  return 0;
}
