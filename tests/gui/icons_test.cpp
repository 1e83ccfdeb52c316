// The program's pictures, read from the files compiled into the program when a size is first
// drawn: every icon gives a picture at the sizes it is drawn at, the same one each time.

#include <gtest/gtest.h>

#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QTest>

#include "icons.h"

namespace vel {
namespace {

TEST(IconsGui, EveryIconDrawsAtItsSizes) {
  struct Case {
    const char* name;
    QIcon icon;
    int side;
  };
  std::vector<Case> cases = {{"program", ProgramIcon(), 16},    {"program", ProgramIcon(), 48},
                             {"program", ProgramIcon(), 128},   {"tray", TrayNormalIcon(), 22},
                             {"tray flash", TrayFlashIcon(), 256}};
  for (int picture = 1; picture <= 7; ++picture) cases.push_back({"toolbar", PictureIcon(picture), 24});
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(c.side));
    ASSERT_FALSE(c.icon.isNull());
    const QPixmap first = c.icon.pixmap(c.side, c.side);
    ASSERT_EQ(first.size(), QSize(c.side, c.side));
    // asked again: the same picture
    EXPECT_EQ(c.icon.pixmap(c.side, c.side).toImage(), first.toImage());
    // not a blank square
    const QImage image = first.toImage();
    bool drawn = false;
    for (int y = 0; y < image.height() && !drawn; ++y) {
      for (int x = 0; x < image.width() && !drawn; ++x) drawn = qAlpha(image.pixel(x, y)) != 0;
    }
    EXPECT_TRUE(drawn);
  }
  EXPECT_TRUE(PictureIcon(0).isNull());
}

// The program icon is asked for its pictures at the window's show and seldom after: it lets them
// go a moment later, and reads the same ones again when asked.
TEST(IconsGui, TheProgramIconLetsItsPicturesGoAndReadsThemAgain) {
  const QIcon send = PictureIcon(1);  // the toolbar's, drawn at every repaint: kept
  const qint64 kept = send.pixmap(24, 24).cacheKey();
  const QIcon icon = ProgramIcon();
  const QPixmap first = icon.pixmap(64, 64);
  ASSERT_FALSE(first.isNull());
  EXPECT_EQ(icon.pixmap(64, 64).cacheKey(), first.cacheKey());  // kept for the moment
  // let go: a picture read afresh, the same one
  QTRY_VERIFY_WITH_TIMEOUT(icon.pixmap(64, 64).cacheKey() != first.cacheKey(), 30000);
  EXPECT_EQ(icon.pixmap(64, 64).toImage(), first.toImage());
  EXPECT_EQ(send.pixmap(24, 24).cacheKey(), kept);
}

}  // namespace
}  // namespace vel
