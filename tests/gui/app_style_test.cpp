// The application's style draws as the style it shows: what it reads differently at start must
// not change a pixel.

#include <gtest/gtest.h>

#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QStyleFactory>
#include <QVBoxLayout>

#include <memory>

#include "deferred_icon_style.h"

namespace vel {
namespace {

// Renders a group box holding one label at a fixed 220×90 size through the given style, so two
// styles can be compared pixel for pixel. The box and its label live only for the grab.
QImage Draw(QStyle* style, const QString& title, bool checkable) {
  QGroupBox box(title);
  box.setStyle(style);
  box.setCheckable(checkable);
  auto* column = new QVBoxLayout(&box);
  column->addWidget(new QLabel(QStringLiteral("Текст в рамке")));
  box.resize(220, 90);
  return box.grab().toImage();
}

TEST(AppStyleGui, GroupBoxFramesAreFusionsOwn) {
  const std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("Fusion")));
  ASSERT_NE(fusion, nullptr);
  // Each side gets a Fusion instance of its own, with DeferredIconStyle wrapping one. The cases
  // cover titled and untitled frames, each both checkable and plain.
  DeferredIconStyle ours(QStyleFactory::create(QStringLiteral("Fusion")));
  struct Case {
    QString title;
    bool checkable;
  };
  for (const Case& c : {Case{QStringLiteral("Общение"), false}, Case{QString(), false},
                        Case{QStringLiteral("Отмечаемая"), true}, Case{QString(), true}}) {
    SCOPED_TRACE(c.title.toStdString() + (c.checkable ? " checkable" : ""));
    const QImage expected = Draw(fusion.get(), c.title, c.checkable);
    const QImage drawn = Draw(&ours, c.title, c.checkable);
    ASSERT_FALSE(expected.isNull());
    EXPECT_EQ(drawn, expected);
  }
}

}  // namespace
}  // namespace vel
