#pragma once
// Where the program keeps its files. A copy run from a directory it may write to (a build tree, a
// USB stick, a folder in the user's home) keeps them beside itself. An installed copy (in a
// system directory, or one it may not write to) keeps them in the user's own data directory,
// $XDG_DATA_HOME/chatwick (normally ~/.local/share/chatwick), so every user has his own settings
// and history.

#include <string>

namespace vel {

struct ProgramDirectoryChoice {
  std::string executable_directory;  // where the program file lies
  bool executable_directory_writable = false;
  std::string xdg_data_home;         // $XDG_DATA_HOME, may be empty
  std::string home;                  // $HOME, may be empty
};

std::string ChooseProgramDirectory(const ProgramDirectoryChoice& choice);

}  // namespace vel
