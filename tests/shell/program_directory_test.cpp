/*
 * Checks ChooseProgramDirectory over a table of inputs. The executable's directory is kept when
 * its flag is true and it is not under /usr or /opt; "/usr2" does not count. Otherwise an absolute
 * third field gets chatwick appended. Failing that, the home's .local/share/chatwick is used, and
 * the executable directory is the last choice.
 */
#include "shell/program_directory.h"

#include <gtest/gtest.h>

namespace vel {
namespace {

TEST(ProgramDirectory, BesideTheProgramUnlessInstalled) {
  const struct {
    ProgramDirectoryChoice choice;
    std::string want;
  } cases[] = {
      {{"/home/u/chat", true, "", "/home/u"}, "/home/u/chat"},
      {{"/media/stick", true, "/home/u/data", "/home/u"}, "/media/stick"},
      {{"/usr/bin", true, "", "/root"}, "/root/.local/share/chatwick"},  // root may write there
      {{"/usr/bin/", false, "/home/u/data", "/home/u"}, "/home/u/data/chatwick"},
      {{"/opt/chatwick/bin", true, "", "/home/u"}, "/home/u/.local/share/chatwick"},
      {{"/srv/readonly", false, "relative", "/home/u"}, "/home/u/.local/share/chatwick"},
      {{"/srv/readonly", false, "", ""}, "/srv/readonly"},  // nowhere better: files fail quietly
      {{"/usr2/chat", true, "", "/home/u"}, "/usr2/chat"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.choice.executable_directory);
    EXPECT_EQ(ChooseProgramDirectory(c.choice), c.want);
  }
}

}  // namespace
}  // namespace vel
