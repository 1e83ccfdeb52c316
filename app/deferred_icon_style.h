#pragma once
// DeferredIconStyle: the application's own style (the platform's default one) with the pictures of
// the menu bar's and the toolbar's extension buttons made when first drawn. Every QMenuBar and
// QToolBar asks for them as it is built, and reading them would make the image reader open every
// image format plugin at start (and libjpeg with them), for buttons that show only when a bar is
// too narrow for its contents. Everything else is the base style's.

#include <QProxyStyle>

namespace vel {

class DeferredIconStyle : public QProxyStyle {
 public:
  DeferredIconStyle() = default;
  QIcon standardIcon(StandardPixmap standard_icon, const QStyleOption* option = nullptr,
                     const QWidget* widget = nullptr) const override;
};

}  // namespace vel
