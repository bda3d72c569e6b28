/*
 * Collects license texts in one process-wide registry and groups them by component name.
 * addLicenses fills it once, and components builds the grouped list anew on each call. Entries
 * hold functions, not strings, so a text can be fetched as late as when it is shown.
 */
#include "app/Licenses.h"

#include <algorithm>

namespace zt {

namespace {
std::vector<LicenseEntry> &registry() {
  // Made on first use, so an entry can be added even during static initialisation.
  static std::vector<LicenseEntry> entries;
  return entries;
}
}  // namespace

void LicenseRegistry::addLicense(LicenseEntry entry) {
  registry().push_back(std::move(entry));
}

const std::vector<LicenseEntry> &LicenseRegistry::entries() {
  return registry();
}

std::vector<LicenseRegistry::Component> LicenseRegistry::components() {
  std::vector<Component> out;
  for (const LicenseEntry &entry : registry())
    for (const QString &name : entry.packages) {
      auto it = std::find_if(out.begin(), out.end(), [&](const Component &c) { return c.name == name; });
      // Inserting may move the vector's storage, so the iterator is taken from what insert
      // returns. The two font entries share a name and become one component with two texts, in the
      // order added.
      if (it == out.end()) it = out.insert(out.end(), Component{name, {}});
      it->texts.push_back(entry.text);
    }
  return out;
}

QString bundledLicenseText(const QString &id) {
  for (const auto &[key, text] : bundledLicenseTexts())
    if (id == QLatin1String(key)) return QString::fromUtf8(text);
  return {};
}

void addLicenses() {
  static bool added = false;
  if (added) return;
  added = true;
  const auto fixed = [](const char *name, const char *id, QString note = {}) {
    // Looked up now and captured, unlike the fonts below, whose texts are looked up when their
    // function is called.
    const QString text = bundledLicenseText(QString::fromLatin1(id));
    LicenseRegistry::addLicense({{QString::fromUtf8(name)}, [text, note] { return note + text; }});
  };
  fixed("Qt", "qt");
  fixed("QCoro", "qcoro");
  fixed("zstd", "zstd");
  fixed("zlib", "zlib");
  fixed("libspng", "libspng");
  fixed("libdeflate", "libdeflate");
  fixed("libheif", "libheif");
  fixed("libxkbcommon", "libxkbcommon");
  fixed("libxcb", "libxcb");
  fixed("FFmpeg", "ffmpeg",
        QStringLiteral("Zeltra does not contain FFmpeg: it runs the separately installed ffmpeg program "
                       "for video and sound work.\n\n"));
  // The fonts' texts are assets, read when the page shows them.
  const QString fonts = QStringLiteral("Roboto and Noto Sans Mono fonts");
  for (const char *asset : {"fonts/OFL.txt", "fonts/LICENSE.txt"}) {
    const QString id = QString::fromLatin1(asset);
    LicenseRegistry::addLicense({{fonts}, [id] { return bundledLicenseText(id); }});
  }
}

}  // namespace zt
