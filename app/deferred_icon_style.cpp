#include "deferred_icon_style.h"

#include <QGroupBox>
#include <QIconEngine>
#include <QImageReader>
#include <QPainter>
#include <QPointer>
#include <QStyleOption>
#include <QWidget>
#include <qdrawutil.h>

#include <algorithm>
#include <optional>

namespace vel {

namespace {

// The base style's icon, asked for at the first question that needs its pictures.
class DeferredStandardIconEngine : public QIconEngine {
 public:
  DeferredStandardIconEngine(const QStyle* style, QStyle::StandardPixmap which,
                             const QStyleOption* option, const QWidget* widget)
      : style_(const_cast<QStyle*>(style)), which_(which), widget_(widget) {
    if (option != nullptr) option_ = *option;  // a plain QStyleOption: the direction is what counts
  }

  QIconEngine* clone() const override { return new DeferredStandardIconEngine(*this); }
  QString key() const override { return QStringLiteral("DeferredStandardIconEngine"); }

  void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
    Real().paint(painter, rect, Qt::AlignCenter, mode, state);
  }
  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    return Real().pixmap(size, 1.0, mode, state);
  }
  QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal) override {
    return pixmap(size, mode, state);
  }
  QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    return Real().actualSize(size, mode, state);
  }
  QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override {
    return Real().availableSizes(mode, state);
  }
  bool isNull() override { return Real().isNull(); }

 private:
  const QIcon& Real() {
    if (!real_) {
      real_ = style_ ? style_->standardIcon(which_, option_ ? &*option_ : nullptr, widget_.data())
                     : QIcon();
    }
    return *real_;
  }

  QPointer<QStyle> style_;
  QStyle::StandardPixmap which_;
  std::optional<QStyleOption> option_;
  QPointer<const QWidget> widget_;
  std::optional<QIcon> real_;
};

// The picture the Fusion style frames group boxes with, compiled into Qt.
const char kFusionGroupBoxFrame[] = ":/qt-project.org/styles/commonstyle/images/fusion_groupbox.png";
// Room Fusion leaves above the frame, below the title.
constexpr int kGroupBoxTopMargin = 3;

}  // namespace

void DeferredIconStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option,
                                      QPainter* painter, const QWidget* widget) const {
  if (element != PE_FrameGroupBox || option == nullptr ||
      baseStyle()->name().compare(QLatin1String("fusion"), Qt::CaseInsensitive) != 0) {
    QProxyStyle::drawPrimitive(element, option, painter, widget);
    return;
  }
  if (!group_frame_) {
    QImageReader reader(QString::fromLatin1(kFusionGroupBoxFrame), "png");
    reader.setAutoDetectImageFormat(false);
    group_frame_ = QPixmap::fromImage(reader.read());
  }
  if (group_frame_->isNull()) {  // a Qt without that picture: its own drawing
    QProxyStyle::drawPrimitive(element, option, painter, widget);
    return;
  }
  // the frame starts below the title, as Fusion draws it; without a title and a check box, just
  // below the top
  int top = kGroupBoxTopMargin;
  const auto* box = qobject_cast<const QGroupBox*>(widget);
  if (box == nullptr || box->isCheckable() || !box->title().isEmpty()) {
    top += std::max(pixelMetric(PM_ExclusiveIndicatorHeight, option, widget), option->fontMetrics.height());
  }
  qDrawBorderPixmap(painter, option->rect.adjusted(0, top, 0, 0), QMargins(6, 6, 6, 6), *group_frame_);
}

QIcon DeferredIconStyle::standardIcon(StandardPixmap standard_icon, const QStyleOption* option,
                                      const QWidget* widget) const {
  const bool extension_button = standard_icon == SP_ToolBarHorizontalExtensionButton ||
                                standard_icon == SP_ToolBarVerticalExtensionButton;
  // only what can be kept for later: no option, or a plain one (the bars give its direction)
  const bool plain_option = option == nullptr || option->type == QStyleOption::SO_Default;
  if (!extension_button || !plain_option) return QProxyStyle::standardIcon(standard_icon, option, widget);
  return QIcon(new DeferredStandardIconEngine(baseStyle(), standard_icon, option, widget));
}

}  // namespace vel
