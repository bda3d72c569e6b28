// The news fragment is rebuilt into flat rich text before any layout: what
// it may say survives, its structure never reaches the layout.
#include <gtest/gtest.h>

#include <QAbstractTextDocumentLayout>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextDocument>

#include "FuzzSupport.h"
#include "utils/NewsText.h"

namespace news_text_test {

using namespace zt;

namespace {

// The deepest nesting of elements in the text.
int depthOf(const QString &html) {
  int depth = 0, deepest = 0;
  static const QRegularExpression tag(QStringLiteral("<(/?)([a-zA-Z0-9]+)[^>]*?(/?)>"));
  for (auto it = tag.globalMatch(html); it.hasNext();) {
    const auto m = it.next();
    if (!m.captured(3).isEmpty()) continue;  // <br />
    depth += m.captured(1).isEmpty() ? 1 : -1;
    deepest = std::max(deepest, depth);
  }
  return deepest;
}

QString nestedTables(int depth) {
  QString html;
  for (int i = 0; i < depth; ++i) html += "<table><tr><td>";
  html += "deep";
  for (int i = 0; i < depth; ++i) html += "</td></tr></table>";
  return html;
}

// Lays the text out the way the home screen does.
QSizeF laidOut(const QString &flat) {
  QTextDocument doc;
  doc.setHtml(flat);
  doc.setTextWidth(600);
  return doc.documentLayout()->documentSize();
}

}  // namespace

TEST(NewsText, TextLinksAndSimpleStylingSurvive) {
  const QString flat = flattenNewsHtml(
      "<p>Zeltra news: <b>version 3 is out</b>.</p>"
      "<p style=\"background-color:#ff0000\">&nbsp;<br>&nbsp;</p>"
      "<p><a href=\"https://example.org/page\">web</a> &amp; <i>more</i> &#x263A;</p>"
      "<h2 style=\"text-align:center\">Title</h2><ul><li>one</li><li>two</li></ul>");
  QTextDocument doc;
  doc.setHtml(flat);
  const QString text = doc.toPlainText();
  for (const char *piece :
       {"Zeltra news: version 3 is out.", "web & more \u263A", "Title", "\u2022 one", "\u2022 two"})
    EXPECT_TRUE(text.contains(QString::fromUtf8(piece))) << piece << "\n" << text.toStdString();
  EXPECT_TRUE(flat.contains("<a href=\"https://example.org/page\">")) << flat.toStdString();
  EXPECT_TRUE(flat.contains("font-weight:700"));
  EXPECT_TRUE(flat.contains("<p style=\"background-color:#ff0000\">"));
  EXPECT_TRUE(flat.contains("<h2 style=\"text-align:center\">"));
  EXPECT_LE(depthOf(flat), 3);
}

// What could load, run or hide something is left out; what looks like
// markup inside the text stays text.
TEST(NewsText, HostileMarkupIsLeftOut) {
  struct Case {
    const char *name;
    const char *html;
    const char *absent;  // must not be in the flat text
    const char *shown;   // must be in the laid-out text ("" for nothing)
  };
  const Case cases[] = {
      {"image", "<p>a<img src=\"file:///etc/passwd\">b</p>", "img", "ab"},
      {"script", "<p>a</p><script>alert('x')</script><p>b</p>", "alert", "b"},
      {"style sheet", "<style>p{color:red}</style><p>x</p>", "color:red", "x"},
      {"style with a url", "<p style=\"background:url(file:///etc/passwd)\">x</p>", "url(", "x"},
      {"css expression", "<span style=\"color:expression(alert(1))\">x</span>", "expression", "x"},
      {"link element", "<link rel=stylesheet href=style.css><p>x</p>", "style.css", "x"},
      {"iframe", "<iframe src=\"https://example.org\">inner</iframe><p>x</p>", "inner", "x"},
      {"quote in an address", "<a href='https://x/\"onmouseover=\"y'>x</a>", "\"onmouseover", "x"},
      {"escaped markup stays text", "<p>&lt;a href=&quot;file:///etc&quot;&gt;</p>", "<a href=\"file",
       "<a href=\"file:///etc\">"},
      {"unterminated tag", "<p>a<b", "<b", "a"},
      {"unterminated comment", "<p>a</p><!-- b", "b", "a"},
      {"NUL entity", "<p>a&#0;b</p>", "&#0;", ""},
      {"surrogate entity", "<p>a&#xD800;b</p>", "\xED\xA0\x80", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const QString flat = flattenNewsHtml(QString::fromUtf8(c.html));
    EXPECT_FALSE(flat.contains(QString::fromUtf8(c.absent))) << flat.toStdString();
    QTextDocument doc;
    doc.setHtml(flat);
    EXPECT_TRUE(doc.toPlainText().contains(QString::fromUtf8(c.shown))) << doc.toPlainText().toStdString();
    EXPECT_LE(depthOf(flat), 3);
  }
}

// Nesting of any depth comes out flat and lays out at once: 300 tables
// (minutes of layout as they stood) and 4,300 (a stack overflow).
TEST(NewsText, DeepNestingComesOutFlat) {
  for (int depth : {300, 4300}) {
    SCOPED_TRACE(depth);
    // Closed, and unclosed as a page may come.
    QString unclosed;
    for (int i = 0; i < depth; ++i) unclosed += "<table><tr><td>";
    EXPECT_EQ(flattenNewsHtml(unclosed + "deep"), flattenNewsHtml(nestedTables(depth)));
    const QString flat = flattenNewsHtml(nestedTables(depth));
    EXPECT_LE(depthOf(flat), 3);
    QTextDocument doc;
    doc.setHtml(flat);
    EXPECT_EQ(doc.toPlainText().trimmed(), QString("deep"));
    EXPECT_GT(laidOut(flat).height(), 0);
  }
  // Inline elements nested beyond reason change nothing past a point.
  QString spans;
  for (int i = 0; i < 20000; ++i) spans += "<span><b>";
  spans += "x";
  const QString flat = flattenNewsHtml(spans);
  EXPECT_LE(depthOf(flat), 3);
  EXPECT_GT(laidOut(flat).height(), 0);
}

TEST(NewsText, FuzzedFragmentsStayFlat) {
  const QByteArray sample =
      "<p>Zeltra news: <b>version 3 is out</b>.</p><p style=\"background-color:#ff0000;color:white\">"
      "&nbsp;<br>x</p><table><tr><td><a href=\"guide.html\">guide</a></td><td>&#9731;</td></tr></table>"
      "<ul><li><i>one</i></li></ul><!-- c --><script>x</script><font color=red>r</font>";
  int laid = 0;
  test::fuzz(sample, 3000, 40003,
             {"<table>", "<td>", "</tr>", "<a href='", "\"", "'", "<", ">", "&#", ";", "<!--", "-->",
              "<script>", "<b>", "</b>", "style=\"", "<br>"},
             [&laid](const QByteArray &in) {
               const QString flat = flattenNewsHtml(QString::fromUtf8(in));
               ASSERT_LE(depthOf(flat), 3) << flat.toStdString();
               ASSERT_FALSE(flat.contains("<img") || flat.contains("<script") || flat.contains("<table"));
               // Laying out is the slow part: every 20th input is laid out.
               if (++laid % 20 == 0) {
                 ASSERT_GE(laidOut(flat).height(), 0);
               }
             });
}

}  // namespace news_text_test
