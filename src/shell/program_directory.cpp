#include "shell/program_directory.h"

#include <string_view>

namespace vel {

namespace {

// Directories that hold installed programs: even a user allowed to write there (root) should not
// find his chat history among the system's programs.
bool IsSystemProgramDirectory(std::string_view dir) {
  while (dir.size() > 1 && dir.back() == '/') dir.remove_suffix(1);
  for (std::string_view system : {"/usr/bin", "/usr/local/bin", "/bin", "/usr/games", "/usr/sbin", "/sbin"}) {
    if (dir == system) return true;
  }
  return dir.rfind("/usr/", 0) == 0 || dir.rfind("/opt/", 0) == 0;
}

}  // namespace

std::string ChooseProgramDirectory(const ProgramDirectoryChoice& c) {
  if (c.executable_directory_writable && !IsSystemProgramDirectory(c.executable_directory)) {
    return c.executable_directory;
  }
  // $XDG_DATA_HOME counts only as an absolute path
  if (!c.xdg_data_home.empty() && c.xdg_data_home.front() == '/') return c.xdg_data_home + "/chatwick";
  if (!c.home.empty()) return c.home + "/.local/share/chatwick";
  return c.executable_directory;
}

}  // namespace vel
