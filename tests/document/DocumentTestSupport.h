/*
 * Lets a test drive documents from plain synchronous code, with project folders on disk and no
 * real dialogs. A test builds or copies a folder, opens it through a host, and blocks on each
 * coroutine until it has its result. Dialog answers are taken from the front of queues, so they
 * must be queued before the call that asks, in the order the dialogs appear. What the host was
 * asked stays in its lists for later checks.
 */
#pragma once

#include <qcoro/qcorotask.h>

#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <deque>

#include "TestSupport.h"
#include "document/Document.h"
#include "document/DocumentHost.h"
#include "utils/Prefs.h"
#include "utils/Utils.h"

namespace zt::test {

// Spins an event loop until the task finishes, so timers and other queued events may also run
// during the call. A task that never completes hangs the test.
template <typename T>
T run(QCoro::Task<T> &&task) {
  return QCoro::waitFor(std::move(task));
}
inline void run(QCoro::Task<void> &&task) {
  QCoro::waitFor(std::move(task));
}

// A host whose dialogs answer from scripts and remember what they were asked.
class ScriptedHost : public DocumentHost {
 public:
  std::deque<QString> answers;                      // question answers, in order
  std::deque<std::optional<QString>> panelAnswers;  // save panel answers
  QStringList alerts, questions, questionTexts;
  QStringList panelProposals;  // "folder|name" per panel shown
  // When set, builds the document in place of the base class and receives this host.
  std::function<std::shared_ptr<Document>(DocumentHost *)> factory;

  QCoro::Task<void> myalert(QString text, QString title) override {
    (void)title;
    alerts << text;
    co_return;
  }
  // An error is kept as one alert: its reason, then what lies behind it.
  QCoro::Task<void> showError(QString reason, QString details) override {
    alerts << (details.isEmpty() ? reason : reason + "\n" + details);
    co_return;
  }
  QCoro::Task<QString> askQuestion(QString title, QString text, QStringList buttons, QString) override {
    (void)buttons;
    // An untitled question is filed under its text. Both lists grow together, so an index in one
    // matches the other.
    questions << (title.isEmpty() ? text : title);
    questionTexts << text;
    // A question nobody scripted gets an empty answer at once, so the test does not hang.
    if (answers.empty()) co_return QString();
    QString a = answers.front();
    answers.pop_front();
    co_return a;
  }
  QCoro::Task<std::optional<QString>> savePanel(QStringList, QString, QString folder, QString name) override {
    // Recorded before the queue is checked, so a panel without a scripted answer still shows up
    // here.
    panelProposals << folder + "|" + name;
    if (panelAnswers.empty()) co_return std::nullopt;
    auto a = panelAnswers.front();
    panelAnswers.pop_front();
    co_return a;
  }
  std::shared_ptr<Document> makeDocument() override {
    return factory ? factory(this) : DocumentHost::makeDocument();
  }
  // Runs before the base class destructor, while openProjects can still be read.
  ~ScriptedHost() override {
    // Working copies of documents left open by a test.
    for (auto &d : openProjects) deleteFileOrDirSync(combinePath(tempFolder(), d->workingId));
  }
};

inline void writeFile(const QString &path, const QByteArray &bytes) {
  QDir().mkpath(deletingLastPathComponent(path));
  QFile f(path);
  f.open(QIODevice::WriteOnly | QIODevice::Truncate);
  f.write(bytes);
}

// A file that cannot be opened reads as empty, so comparing bytes alone does not tell a missing
// file from an empty one.
inline QByteArray readBytes(const QString &path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return f.readAll();
}

inline void writePng(const QString &path, int w, int h, QColor color) {
  QDir().mkpath(deletingLastPathComponent(path));
  QImage img(w, h, QImage::Format_ARGB32);
  img.fill(color);
  img.save(path, "PNG");
}

// The conversion gives plain, non-premultiplied channels whatever the image's format. The point
// must lie inside the image.
inline QRgb pixelOf(const QImage &image, int x = 0, int y = 0) {
  return image.convertToFormat(QImage::Format_ARGB32).pixel(x, y);
}

// A project folder with a Background and `lengths.size()` drawing layers,
// each layer's drawings of the given lengths, every drawing a solid colour
// image of w x h (the colour's red channel is 10 x layer + drawing).
inline QString makeProject(const QString &folder, const std::vector<std::vector<int>> &lengths, int w = 64,
                           int h = 48, const QString &dataExtra = QString()) {
  QDir().mkpath(folder);
  // dataExtra follows a finished line, so it should hold whole "key:value" lines.
  writeFile(folder + "/data.txt", ("appVersion:2.12\nosVersion:test\ncanvasWidth:" + QString::number(w) +
                                   "\ncanvasHeight:" + QString::number(h) +
                                   "\nframesPerSecond:12.0\nbackgroundColor:4294967295\n" + dataExtra)
                                      .toUtf8());
  writeFile(folder + "/camera.txt", "cameraWidth:" + QByteArray::number(w) +
                                        "\ncameraHeight:" + QByteArray::number(h) + "\n-1:0,0,100,0");
  writeFile(folder + "/0000/layerData.txt",
            "layerName:Background\nlayerOpacity:100\nlayerBlendMode:Normal\nlayerClippingMask:false\n"
            "layerLocked:false\n0000:0000:0:\n");
  writePng(folder + "/0000/0000.png", w, h, Qt::white);
  for (size_t l = 0; l < lengths.size(); ++l) {
    // Folder 0000 is the Background, so lengths[0] goes to 0001.
    const QString dir = folder + "/" + padNumber(qint64(l + 1), 4);
    QString text = "layerName:Layer " + QString::number(l + 1) +
                   "\nlayerOpacity:100\nlayerBlendMode:Normal\nlayerClippingMask:false\nlayerLocked:false\n";
    for (size_t d = 0; d < lengths[l].size(); ++d) {
      // A first drawing of length 2 becomes "0000:0002:1:", with 1 for not blank and an empty
      // label.
      text += padNumber(qint64(d), 4) + ":" + padNumber(lengths[l][d], 4) + ":1:\n";
      // Drawing 1 of layer 2 gets red 21. Drawing 10 of layer 1 would share red 20 with drawing 0
      // of layer 2.
      writePng(dir + "/" + padNumber(qint64(d), 4) + ".png", w, h, QColor(int(10 * (l + 1) + d), 0, 0));
    }
    writeFile(dir + "/layerData.txt", text.toUtf8());
  }
  return folder;
}

// Sets preferences for one test and puts the defaults back afterwards.
class PrefsScope {
 public:
  explicit PrefsScope(std::vector<std::pair<QString, PrefValue>> values) : values_(std::move(values)) {
    savePrefsNow(values_);
  }
  // Puts back the fixed defaults below, not the values found on entry. A key whose default is not
  // 0 needs its own branch.
  ~PrefsScope() {
    std::vector<std::pair<QString, PrefValue>> defaults;
    for (const auto &[k, v] : values_) {
      if (k == "defaultframerate")
        defaults.emplace_back(k, 24.0);
      else if (k == "defaultwidth")
        defaults.emplace_back(k, 1920);
      else if (k == "defaultheight")
        defaults.emplace_back(k, 1080);
      else if (k == "previewscale")
        defaults.emplace_back(k, 2);
      else
        defaults.emplace_back(k, 0);
    }
    savePrefsNow(defaults);
  }

 private:
  std::vector<std::pair<QString, PrefValue>> values_;
};

}  // namespace zt::test
