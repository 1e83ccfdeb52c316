#include "spoken_notices.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QLabel>
#include <QWidget>

namespace vel {

namespace {

const QString kNoticeName = QStringLiteral("SpokenNotice");

class NoticeAccessible : public QAccessibleWidget {
 public:
  explicit NoticeAccessible(QWidget* w) : QAccessibleWidget(w, QAccessible::Notification) {}
  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Name) return static_cast<const QLabel*>(widget())->text();
    return QAccessibleWidget::text(t);
  }
};

QAccessibleInterface* NoticeFactory(const QString& /*class_name*/, QObject* object) {
  if (object == nullptr || !object->isWidgetType() || object->objectName() != kNoticeName) return nullptr;
  return new NoticeAccessible(static_cast<QWidget*>(object));
}

}  // namespace

SpokenNotices::SpokenNotices(QWidget* parent) : label_(new QLabel) {
  // after the toolkit's own factories, so that this one is asked first
  static const bool installed = [] {
    QAccessible::installFactory(NoticeFactory);
    return true;
  }();
  (void)installed;
  label_->setObjectName(kNoticeName);
  // an interface made while the label was still being built took it for a plain label
  if (QAccessibleInterface* made = QAccessible::queryAccessibleInterface(label_)) {
    QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
  }
  label_->setParent(parent);
  label_->hide();
}

void SpokenNotices::Say(const QString& text) {
  last_ = text;
  label_->setText(text);
  QAccessibleEvent shown(label_, QAccessible::ObjectShow);
  QAccessible::updateAccessibility(&shown);
}

}  // namespace vel
