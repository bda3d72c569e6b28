#include "model/EarlierSettings.h"

#include <QColor>
#include <QXmlStreamReader>
#include <algorithm>
#include <cmath>
#include <optional>

#include "model/StoredValues.h"
#include "utils/Utils.h"

namespace zt::Migration {

namespace {

bool readsAsDouble(const QString &text, double *value) {
  bool ok = false;
  const double v = text.trimmed().toDouble(&ok);
  if (ok) *value = v;
  return ok;
}

// The value kinds of other settings: exact "True"/"False", else a whole
// number, else the text as it stands.
PrefValue plainValue(const QString &text) {
  if (text == QLatin1String("True")) return PrefValue(true);
  if (text == QLatin1String("False")) return PrefValue(false);
  bool ok = false;
  const qint64 n = text.trimmed().toLongLong(&ok);
  if (ok) return PrefValue(n);
  return PrefValue(text);
}

// A fraction stored as a whole percentage, within the 0 to 100 % the
// settings' sliders offer (a number too large to round would be undefined).
PrefValue percentage(const QString &text) {
  double v = 0.2;
  if (!readsAsDouble(text, &v) || !std::isfinite(v)) v = 0.2;
  return PrefValue(qint64(std::llround(std::clamp(v, 0.0, 1.0) * 100)));
}

// Reads the element the reader stands on to its end: its text, and for a
// "value", the colours of an "ArrayOfColor" in it.
struct ValueElement {
  QString text;
  bool hasColorArray = false;
  QStringList colors;
};

int component(const QString &text) {
  bool ok = false;
  const qint64 v = text.trimmed().toLongLong(&ok);
  return ok ? int(v & 0xFF) : 0;
}

ValueElement readValue(QXmlStreamReader &xml) {
  ValueElement value;
  int depth = 1;
  // Where the reader is inside the first ArrayOfColor: its depth, and the
  // colour being read with the first R, G, B met in it.
  int arrayDepth = -1, colorDepth = -1;
  bool arrayDone = false;
  QString r, g, b;
  bool haveR = false, haveG = false, haveB = false;
  QString *current = nullptr;
  int currentDepth = -1;
  while (depth > 0 && !xml.atEnd()) {
    xml.readNext();
    if (xml.isStartElement()) {
      ++depth;
      const auto name = xml.name();
      if (depth == 2 && name == QLatin1String("ArrayOfColor") && !value.hasColorArray && !arrayDone) {
        value.hasColorArray = true;
        arrayDepth = depth;
      } else if (arrayDepth > 0 && colorDepth < 0 && name == QLatin1String("Color")) {
        colorDepth = depth;
        r = g = b = QString();
        haveR = haveG = haveB = false;
      } else if (colorDepth > 0 && depth == colorDepth + 1 && !current) {
        if (name == QLatin1String("R") && !haveR) {
          current = &r;
          haveR = true;
        } else if (name == QLatin1String("G") && !haveG) {
          current = &g;
          haveG = true;
        } else if (name == QLatin1String("B") && !haveB) {
          current = &b;
          haveB = true;
        }
        if (current) currentDepth = depth;
      }
    } else if (xml.isCharacters()) {
      value.text += xml.text();
      if (current) *current += xml.text();
    } else if (xml.isEndElement()) {
      if (current && depth == currentDepth) current = nullptr;
      if (colorDepth > 0 && depth == colorDepth) {
        value.colors << rgbToHex(qRgb(component(r), component(g), component(b))).toUpper();
        colorDepth = -1;
      }
      if (arrayDepth > 0 && depth == arrayDepth) {
        arrayDepth = -1;
        arrayDone = true;
      }
      --depth;
    }
  }
  return value;
}

void put(std::vector<std::pair<QString, PrefValue>> &map, const QString &key, PrefValue value) {
  for (auto &entry : map)
    if (entry.first == key) {
      entry.second = std::move(value);
      return;
    }
  map.emplace_back(key, std::move(value));
}

}  // namespace

std::vector<std::pair<QString, PrefValue>> parseEarlierSettings(const QByteArray &bytes, QString *why) {
  std::vector<std::pair<QString, PrefValue>> map;
  QXmlStreamReader xml(bytes);
  while (!xml.atEnd()) {
    xml.readNext();
    if (!xml.isStartElement() || xml.name() != QLatin1String("setting")) continue;
    const bool named = xml.attributes().hasAttribute(QLatin1String("name"));
    const QString name = xml.attributes().value(QLatin1String("name")).toString();
    // The first "value" child; other children (and settings inside them)
    // are passed over.
    std::optional<ValueElement> value;
    int depth = 1;
    while (depth > 0 && !xml.atEnd()) {
      xml.readNext();
      if (xml.isStartElement()) {
        if (depth == 1 && !value && xml.name() == QLatin1String("value")) {
          value = readValue(xml);
          continue;  // readValue consumed the element to its end
        }
        ++depth;
      } else if (xml.isEndElement()) {
        --depth;
      }
    }
    if (!named || !value) continue;
    if (name == QLatin1String("savedcolors")) {
      if (!value->hasColorArray) continue;
      put(map, QStringLiteral("savedcolors2"), PrefValue(value->colors));
    } else if (name == QLatin1String("interfaceScale")) {
      // The scale of the earlier version meant something else.
    } else if (name == QLatin1String("previewscale")) {
      // Only the divisors the previews know are kept.
      bool whole = false;
      const qint64 n = value->text.trimmed().toLongLong(&whole);
      if (whole) put(map, name, PrefValue(qint64(stored::previewScale(n))));
    } else if (name == QLatin1String("defaultframerate")) {
      double v = 24;
      readsAsDouble(value->text, &v);
      put(map, name, PrefValue(v));
    } else if (name == QLatin1String("onionopacity") || name == QLatin1String("minsize") ||
               name == QLatin1String("minFlow")) {
      put(map, name, percentage(value->text));
    } else {
      put(map, name, plainValue(value->text));
    }
  }
  if (xml.hasError()) {
    if (why) *why = xml.errorString() + " at line " + QString::number(xml.lineNumber());
    map.clear();
  }
  return map;
}

}  // namespace zt::Migration
