// Any bytes as "VelSetup.ini": read without harm, and what is written from it reads back the same.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fakes/fake_platform.h"
#include "store/settings_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static vel::testing::TempDir* dir = new vel::testing::TempDir;
  dir->Write("VelSetup.ini", std::string_view(reinterpret_cast<const char*>(data), size));
  const vel::StoredState first = vel::LoadSettingsFile(dir->File("VelSetup.ini"), "/prog");
  if (first.settings.RemNetPort < 1 || first.settings.RemNetPort > 65535) __builtin_trap();
  if (first.settings.UDPPort < 1 || first.settings.UDPPort > 65535) __builtin_trap();
  vel::SaveSettingsFile(dir->File("Again.ini"), first);
  const vel::StoredState second = vel::LoadSettingsFile(dir->File("Again.ini"), "/prog");
  // texts may lose surrounding blanks once (and CR/LF inside a value splits it): compare the rest
  if (second.LaunchCount != first.LaunchCount || second.settings.RemNetPort != first.settings.RemNetPort ||
      second.settings.UDPPort != first.settings.UDPPort || second.settings.AllowClose != first.settings.AllowClose) {
    if (first.OwnName.find_first_of("\r\n") == std::string::npos &&
        first.settings.RemNetName.find_first_of("\r\n") == std::string::npos) {
      __builtin_trap();
    }
  }
  return 0;
}
