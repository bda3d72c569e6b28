#pragma once

// The licence registry behind the About box's "Read open source licenses":
// entries of a component name and a licence text, registered once at
// start-up and listed by the licence page, one row per component.

#include <QString>
#include <QStringList>
#include <functional>
#include <utility>
#include <vector>

namespace zt {

struct LicenseEntry {
  QStringList packages;  // the component's names (one here)
  // Asked when the page shows the entry.
  std::function<QString()> text;
};

class LicenseRegistry {
 public:
  static void addLicense(LicenseEntry entry);
  static const std::vector<LicenseEntry> &entries();
  // The components in order of first registration, each once, with every
  // text registered under its name.
  struct Component {
    QString name;
    std::vector<std::function<QString()>> texts;
  };
  static std::vector<Component> components();
};

// Registers this program's entries; later calls do nothing.
void addLicenses();

// The copyright files taken at build time: (id, text), ids "qt", "qcoro",
// "zstd", "zlib", "libspng", "libdeflate", "libheif", "ffmpeg" and the font
// assets "fonts/OFL.txt" and "fonts/LICENSE.txt".
const std::vector<std::pair<const char *, const char *>> &bundledLicenseTexts();
// One of them by id; empty when there is none.
QString bundledLicenseText(const QString &id);

}  // namespace zt
