#pragma once
// DeferredIconStyle: the application's own style (the platform's default one) with the pictures of
// the menu bar's and the toolbar's extension buttons made when first drawn. Every QMenuBar and
// QToolBar asks for them as it is built, and reading them would make the image reader open every
// image format plugin at start (and libjpeg with them), for buttons that show only when a bar is
// too narrow for its contents. The Fusion style's group box frame is drawn from its own picture
// read as PNG: Fusion reads it naming no format, which makes the image reader open every image
// format plugin to ask what the file is (and maps libjpeg), at the first paint of every start.
// Everything else is the base style's.

#include <QPixmap>
#include <QProxyStyle>

#include <optional>

namespace vel {

class DeferredIconStyle : public QProxyStyle {
 public:
  // `base`: the style it shows (taken over); the platform's default one when null
  explicit DeferredIconStyle(QStyle* base = nullptr) : QProxyStyle(base) {}
  QIcon standardIcon(StandardPixmap standard_icon, const QStyleOption* option = nullptr,
                     const QWidget* widget = nullptr) const override;
  void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;

 private:
  mutable std::optional<QPixmap> group_frame_;  // read at the first group box frame drawn
};

}  // namespace vel
