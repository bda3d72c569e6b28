// The earlier version's XML settings, read from hostile text: a short fuzz
// run over a real sample.
#include <gtest/gtest.h>

#include "FuzzSupport.h"
#include "model/EarlierSettings.h"

namespace earlier_settings_test {

using namespace zt;

TEST(EarlierSettingsReader, FuzzedFilesGiveOnlyUsableValues) {
  // The sample mixes reals, a whole number, a word for a truth value and a colour list in nested
  // XML, so mutations reach different conversions.
  const QByteArray sample =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<configuration><userSettings><Zeltra.Properties.Settings>"
      "<setting name=\"onionopacity\" serializeAs=\"String\"><value>0.35</value></setting>"
      "<setting name=\"previewscale\" serializeAs=\"String\"><value>4</value></setting>"
      "<setting name=\"defaultframerate\" serializeAs=\"String\"><value>23.976</value></setting>"
      "<setting name=\"antialias\" serializeAs=\"String\"><value>False</value></setting>"
      "<setting name=\"savedcolors\" serializeAs=\"Xml\"><value><ArrayOfColor><Color><R>255</R><G>0</G>"
      "<B>0</B></Color></ArrayOfColor></value></setting>"
      "</Zeltra.Properties.Settings></userSettings></configuration>";
  // The opening and closing halves of a construct are separate pieces, so a setting, a CDATA
  // section or an entity can turn up with its other half absent.
  test::fuzz(sample, 3000, 40005,
             {"<setting name=\"previewscale\"><value>", "-9223372036854775808", "</value></setting>",
              "<!DOCTYPE x [<!ENTITY a \"aaaa\">]>", "&a;", "<![CDATA[", "]]>", "<Color>", "<R>",
              "999999999999999999999", "1e308"},
             [](const QByteArray &in) {
               QString why;
               const auto map = Migration::parseEarlierSettings(in, &why);
               for (const auto &[key, value] : map) {
                 // A failed ASSERT returns from the lambda only, which therefore has to return
                 // void.
                 ASSERT_NE(key, QString("interfaceScale"));
                 if (key == "previewscale") {
                   // get_if gives null when the variant holds another type, so a scale stored as
                   // text or as a real fails here before it is dereferenced.
                   const qint64 *v = std::get_if<qint64>(&value.value());
                   ASSERT_TRUE(v);
                   ASSERT_TRUE(*v == 1 || *v == 2 || *v == 4) << *v;
                 }
                 if (key == "savedcolors2") {
                   ASSERT_TRUE(std::holds_alternative<QStringList>(value.value()));
                 }
               }
               // A reason and values exclude each other: a text refused halfway must not hand over
               // the settings read before the fault. An empty map without a reason is allowed.
               if (!why.isEmpty()) {
                 ASSERT_TRUE(map.empty());
               }
             });
}

}  // namespace earlier_settings_test
