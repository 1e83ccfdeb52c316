#include "icons.h"

#include <QIconEngine>
#include <QImageReader>
#include <QPainter>
#include <QSize>
#include <QString>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <memory>
#include <utility>
#include <vector>

namespace vel {

namespace {

// An icon asked for its pictures only now and then (the program's: the window system takes all
// its sizes as the window is shown, the about tab one) lets them go a moment after it has read
// them, instead of keeping some 90 KB of pictures for the whole session; asked again, it reads
// them again.
enum class Keep { kAlways, kForAMoment };

constexpr std::chrono::milliseconds kMoment{500};

// An icon of square PNG files, one per size, read only when a size is drawn. (Qt's own file icon
// reads every file it is given at once, even with its size given: the toolbar, the tray and the
// window would decode some 35 pictures at every start, most of them never shown.) The pictures
// a size needs are handed to a Qt file icon as they are first asked for, so the choice of picture,
// its scaling and the disabled and selected looks are Qt's own.
class LazyPngIconEngine : public QIconEngine {
 public:
  LazyPngIconEngine(QString name, std::vector<int> sizes, Keep keep)
      : name_(std::move(name)), sizes_(std::move(sizes)), keep_(keep) {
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
    // a picture of the very size asked for, as it is: the file icon would also put it in Qt's
    // pixmap cache, which would keep it after the icon has let it go
    if (mode == QIcon::Normal && state == QIcon::Off && size.width() == size.height()) {
      const QPixmap* picture = AsRead(size.width());
      if (picture != nullptr && !picture->isNull()) return *picture;
    }
    return pictures_->loaded.pixmap(size, 1.0, mode, state);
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

  // The picture of `side` as it was read (null if it could not be), or none before it is read.
  const QPixmap* AsRead(int side) const {
    for (const auto& [read_side, picture] : pictures_->as_read) {
      if (read_side == side) return &picture;
    }
    return nullptr;
  }

  void Load(const QSize& size) {
    const int side = Choose(size);
    if (side == 0 || AsRead(side) != nullptr) return;
    // read as what it is: asked to guess, the reader would first open every image format plugin
    QImageReader reader(QStringLiteral(":/icons/%1-%2.png").arg(name_).arg(side), "png");
    reader.setAutoDetectImageFormat(false);
    const QPixmap picture = QPixmap::fromImage(reader.read());
    pictures_->as_read.emplace_back(side, picture);  // one that cannot be read is not tried again
    if (!picture.isNull()) pictures_->loaded.addPixmap(picture);
    if (keep_ == Keep::kForAMoment && !pictures_->letting_go) {
      pictures_->letting_go = true;
      // (this engine may be gone by then, and its clones, which share the pictures, still there)
      QTimer::singleShot(kMoment, [held = std::weak_ptr<Pictures>(pictures_)] {
        if (const auto pictures = held.lock()) *pictures = Pictures{};
      });
    }
  }

  struct Pictures {
    std::vector<std::pair<int, QPixmap>> as_read;  // by size, null where it could not be read
    QIcon loaded;  // the same pictures, for every other size and look
    bool letting_go = false;
  };

  QString name_;
  std::vector<int> sizes_;
  Keep keep_;
  std::shared_ptr<Pictures> pictures_ = std::make_shared<Pictures>();  // shared by the icon's copies
};

QIcon FromFiles(const QString& name, std::initializer_list<int> sizes, Keep keep = Keep::kAlways) {
  return QIcon(new LazyPngIconEngine(name, std::vector<int>(sizes), keep));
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

QIcon ProgramIcon() { return FromFiles(QStringLiteral("program"), {24, 48, 64, 128}, Keep::kForAMoment); }

}  // namespace vel
