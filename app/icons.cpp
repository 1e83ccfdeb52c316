#include "icons.h"

#include <QIconEngine>
#include <QImageReader>
#include <QPainter>
#include <QSize>
#include <QString>

#include <algorithm>
#include <vector>

namespace vel {

namespace {

// An icon of square PNG files, one per size, read only when a size is drawn. (Qt's own file icon
// reads every file it is given at once, even with its size given: the toolbar, the tray and the
// window would decode some 35 pictures at every start, most of them never shown.) The pictures
// a size needs are handed to a Qt file icon as they are first asked for, so the choice of picture,
// its scaling and the disabled and selected looks are Qt's own.
class LazyPngIconEngine : public QIconEngine {
 public:
  LazyPngIconEngine(QString name, std::vector<int> sizes) : name_(std::move(name)), sizes_(std::move(sizes)) {
    std::sort(sizes_.begin(), sizes_.end());
  }

  QIconEngine* clone() const override { return new LazyPngIconEngine(*this); }

  QString key() const override { return QStringLiteral("LazyPngIconEngine"); }

  QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override {
    QList<QSize> sizes;
    if (mode != QIcon::Normal || state != QIcon::Off) return sizes;  // as a file icon answers
    for (int size : sizes_) sizes.append(QSize(size, size));
    return sizes;
  }

  QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override {
    const int side = Choose(size);
    QSize actual(side, side);
    if (!actual.isEmpty() && (actual.width() > size.width() || actual.height() > size.height())) {
      actual.scale(size, Qt::KeepAspectRatio);
    }
    return actual;
  }

  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    Load(size);
    return loaded_.pixmap(size, 1.0, mode, state);
  }

  QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal) override {
    return pixmap(size, mode, state);
  }

  void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
    const qreal ratio = painter->device()->devicePixelRatio();
    painter->drawPixmap(rect, scaledPixmap(rect.size() * ratio, mode, state, ratio));
  }

  bool isNull() override { return sizes_.empty(); }

 private:
  // Qt's rule for a file icon: the smallest picture at least as large as asked for, else the
  // largest one.
  int Choose(const QSize& size) const {
    if (sizes_.empty()) return 0;
    const qint64 wanted = qint64(size.width()) * size.height();
    for (int side : sizes_) {
      if (qint64(side) * side >= wanted) return side;
    }
    return sizes_.back();
  }

  void Load(const QSize& size) {
    const int side = Choose(size);
    if (side == 0 || std::find(added_.begin(), added_.end(), side) != added_.end()) return;
    added_.push_back(side);
    // read as what it is: asked to guess, the reader would first open every image format plugin
    QImageReader reader(QStringLiteral(":/icons/%1-%2.png").arg(name_).arg(side), "png");
    reader.setAutoDetectImageFormat(false);
    const QImage image = reader.read();
    if (!image.isNull()) loaded_.addPixmap(QPixmap::fromImage(image));
  }

  QString name_;
  std::vector<int> sizes_;
  std::vector<int> added_;  // the sizes handed to loaded_
  QIcon loaded_;
};

QIcon FromFiles(const QString& name, std::initializer_list<int> sizes) {
  return QIcon(new LazyPngIconEngine(name, std::vector<int>(sizes)));
}

}  // namespace

QIcon PictureIcon(int picture) {
  static const char* const kNames[] = {nullptr,        "tb1-send",    "tb2-connect",
                                       "tb3-settings", "tb4-disconnect", "tb5-minimise",
                                       "tb6-exit",     "tb7-direct-send"};
  if (picture < 1 || picture > 7) return {};
  return FromFiles(QString::fromLatin1(kNames[picture]), {24, 48});
}

QIcon TrayNormalIcon() { return FromFiles(QStringLiteral("tray-normal"), {22, 24, 32, 48, 64, 128, 256}); }

QIcon TrayFlashIcon() { return FromFiles(QStringLiteral("tray-flash"), {22, 24, 32, 48, 64, 128, 256}); }

QIcon ProgramIcon() { return FromFiles(QStringLiteral("program"), {24, 48, 64, 128}); }

}  // namespace vel
