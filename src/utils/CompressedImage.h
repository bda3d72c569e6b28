#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>
#include <memory>

namespace zt {

// Pixels of a floating selection, held either decoded or as a compressed raw
// buffer. Undo records keep copies of selection strokes, so one selection's
// pixels are held by several instances ("clones") that share one identity:
// compressing or replacing the pixels through any of them reaches them all.
class CompressedImage {
 public:
  explicit CompressedImage(const QImage &image = QImage(), const QByteArray &bytes = QByteArray());
  // Stored bytes alone, with the size they decode to (an undo backup read
  // back from disk, say).
  CompressedImage(const QByteArray &bytes, int width, int height);
  CompressedImage(const CompressedImage &) = delete;
  CompressedImage &operator=(const CompressedImage &) = delete;
  ~CompressedImage();

  // Replaces the pixels of every instance with this identity; drops the bytes.
  void setImage(const QImage &image);
  // Compresses the held image (if any) and shares the bytes with every clone.
  // Should compression fail, the image is kept rather than lost.
  void compress();
  // The held image, or a freshly decoded one from the bytes; null when neither.
  QImage getImage() const;
  // A new instance with the same identity, pixels and size.
  std::unique_ptr<CompressedImage> clone() const;
  // Releases the pixels and leaves the process-wide list; clones keep theirs.
  void dispose();

  const QImage &image() const { return image_; }
  const QByteArray &bytes() const { return bytes_; }
  int width() const { return width_; }
  int height() const { return height_; }
  const QString &id() const { return id_; }

  // Number of live instances (the process-wide list), for tests.
  static int liveCount();
  static int liveCountWithId(const QString &id);

 private:
  struct CloneTag {};
  CompressedImage(CloneTag, const CompressedImage &from);

  QImage image_;
  QByteArray bytes_;
  int width_ = 1;
  int height_ = 1;
  QString id_;
  bool registered_ = false;
};

}  // namespace zt
