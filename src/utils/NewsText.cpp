/*
 * Turns a piece of HTML into a flat row of paragraphs and headings that hold only text, line
 * breaks, styled spans and links. One pass over the input splits it into text and tags; text
 * becomes runs that carry the format in force, and block tags cut the runs into blocks. Nothing of
 * the input's markup is copied through: the output is written afresh from the blocks, with text
 * and attribute values escaped at that point. Input is decoded exactly once on the way in, which
 * the escaping on the way out relies on.
 */
#include "utils/NewsText.h"

#include <QRegularExpression>
#include <QStringList>
#include <vector>

namespace zt {

namespace {

// What holds for a stretch of text. Equality decides whether new text may join the run before it,
// so a new field takes part in that test by itself.
struct Format {
  bool bold = false, italic = false, underline = false;
  QString color, background, href;
  bool operator==(const Format &) const = default;
};

struct Run {
  QString text;  // empty: a line break
  Format format;
};

// One paragraph or heading of the output. Blocks never nest, and one without runs is not kept.
struct Block {
  QString tag = QStringLiteral("p");
  QString style;
  std::vector<Run> runs;
};

// A tag as read from the input, with values already decoded. Only the attributes that have a field
// here survive reading.
struct Tag {
  QString name;
  bool closing = false;
  QString style, href, fontColor;
};

// An open inline element and the format that held before it.
struct Open {
  QString name;
  Format before;
};

// Beyond this many open inline elements, further ones change nothing.
constexpr int maxOpenInline = 64;

// Both the start and the end of these elements cut the text, so nesting comes out flat:
// "<div>one<p>two</p>three</div>" gives three paragraphs.
bool isBlockTag(const QString &n) {
  static const QStringList blocks{"p",      "div",    "h1",      "h2",         "h3",    "h4",      "h5",
                                  "h6",     "li",     "ul",      "ol",         "table", "tr",      "tbody",
                                  "thead",  "tfoot",  "caption", "blockquote", "pre",   "section", "article",
                                  "header", "footer", "center",  "dl",         "dt",    "dd",      "body",
                                  "html",   "main",   "nav",     "aside",      "hr",    "address", "figure"};
  return blocks.contains(n);
}

// Only some of these set a format by themselves; the others are listed so that their style
// attribute counts and their end tag undoes it.
bool isInlineTag(const QString &n) {
  static const QStringList inlines{"b",    "strong", "i",  "em",  "u",   "a",    "span",  "font", "small",
                                   "big",  "code",   "tt", "sub", "sup", "s",    "del",   "ins",  "mark",
                                   "abbr", "cite",   "q",  "kbd", "var", "samp", "strike"};
  return inlines.contains(n);
}

// Elements whose content is not text to show.
bool isHiddenContent(const QString &n) {
  static const QStringList hidden{"script",   "style", "title", "head",   "template", "textarea",
                                  "noscript", "svg",   "math",  "object", "iframe",   "select"};
  return hidden.contains(n);
}

// The pattern is anchored at both ends, so a value passes whole or not at all: "#1a2b3c" and
// "rgb(1, 2, 3)" pass, "url(x)" does not. No accepted form has room for a quote or a semicolon, so
// a value cannot add a declaration of its own.
bool safeColour(const QString &v) {
  static const QRegularExpression colour(
      QStringLiteral("^(#[0-9a-fA-F]{3,8}|[a-zA-Z]{1,24}|rgba?\\([0-9.,%\\s]{1,48}\\))$"));
  return colour.match(v).hasMatch();
}

// Decodes in one pass without looking again at its own output: "&amp;lt;" becomes the text "&lt;",
// not "<". An ampersand that starts no known entity stays as it is.
QString decodeEntities(QStringView text) {
  QString out;
  out.reserve(text.size());
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    if (c != QLatin1Char('&')) {
      out += c;
      continue;
    }
    const qsizetype semi = text.indexOf(QLatin1Char(';'), i + 1);
    // An entity's name is at most 11 characters long here; a semicolon further off belongs to
    // ordinary text.
    if (semi < 0 || semi - i > 12) {
      out += c;
      continue;
    }
    const QStringView name = text.mid(i + 1, semi - i - 1);
    char32_t code = 0;
    if (name == u"amp")
      code = '&';
    else if (name == u"lt")
      code = '<';
    else if (name == u"gt")
      code = '>';
    else if (name == u"quot")
      code = '"';
    else if (name == u"apos")
      code = '\'';
    else if (name == u"nbsp")
      code = 0xA0;
    else if (name.startsWith(u'#')) {
      bool ok = false;
      // Hexadecimal after "#x", else decimal: "&#x41;" and "&#65;" both give "A". A number that
      // does not parse leaves ok false, and the ampersand stays text.
      const uint v = name.size() > 1 && (name[1] == u'x' || name[1] == u'X') ? name.mid(2).toUInt(&ok, 16)
                                                                             : name.mid(1).toUInt(&ok, 10);
      // No NUL, no surrogate halves, nothing past the last code point.
      if (ok && v > 0 && v <= 0x10FFFF && (v < 0xD800 || v > 0xDFFF)) code = v;
    }
    if (!code) {
      out += c;
      continue;
    }
    out += QString::fromUcs4(&code, 1);
    i = semi;
  }
  return out;
}

// The declarations of a style attribute that are kept, each checked.
void readStyle(const QString &style, Format &f, QString *align) {
  // Works on the format passed in: a declaration overrides what is there, and a property not named
  // keeps its value. Of two declarations of one property, the later valid one holds.
  for (const QString &declaration : style.split(QLatin1Char(';'))) {
    const qsizetype colon = declaration.indexOf(QLatin1Char(':'));
    if (colon < 0) continue;
    const QString property = declaration.left(colon).trimmed().toLower();
    const QString value = declaration.mid(colon + 1).trimmed();
    const QString lower = value.toLower();
    if (property == QLatin1String("color") && safeColour(value)) {
      f.color = value;
    } else if ((property == QLatin1String("background-color") || property == QLatin1String("background")) &&
               safeColour(value)) {
      f.background = value;
    } else if (property == QLatin1String("font-weight")) {
      // A word that is not a number converts to 0, so "normal" switches bold off, just as 400
      // does, while 600 and above switch it on.
      f.bold = lower == QLatin1String("bold") || lower == QLatin1String("bolder") || lower.toInt() >= 600;
    } else if (property == QLatin1String("font-style")) {
      f.italic = lower == QLatin1String("italic") || lower == QLatin1String("oblique");
    } else if (property == QLatin1String("text-decoration")) {
      f.underline = lower.contains(QLatin1String("underline"));
    } else if (property == QLatin1String("text-align") && align) {
      if (lower == QLatin1String("left") || lower == QLatin1String("right") ||
          lower == QLatin1String("center") || lower == QLatin1String("justify"))
        *align = lower;
    }
  }
}

// Reads the tag that starts at `at` (on its '<'); false when it is not a
// tag, and then the '<' is text. `end` is past the closing '>'.
bool readTag(const QString &s, qsizetype at, Tag &tag, qsizetype &end) {
  // The name must follow the '<' or "</" at once and begin with a letter, so in "a < b" and "<3"
  // the sign is text.
  qsizetype i = at + 1;
  const qsizetype n = s.size();
  if (i < n && s[i] == QLatin1Char('/')) {
    tag.closing = true;
    ++i;
  }
  const qsizetype nameStart = i;
  while (i < n && (s[i].isLetterOrNumber()) && s[i].unicode() < 128) ++i;
  if (i == nameStart || !s[nameStart].isLetter()) return false;
  tag.name = s.mid(nameStart, i - nameStart).toLower();
  // Attributes, to the first '>' outside quotes.
  while (i < n && s[i] != QLatin1Char('>')) {
    while (i < n && (s[i].isSpace() || s[i] == QLatin1Char('/'))) ++i;
    const qsizetype attrStart = i;
    while (i < n && !s[i].isSpace() && s[i] != QLatin1Char('=') && s[i] != QLatin1Char('>') &&
           s[i] != QLatin1Char('/'))
      ++i;
    const QString attr = s.mid(attrStart, i - attrStart).toLower();
    while (i < n && s[i].isSpace()) ++i;
    QString value;
    if (i < n && s[i] == QLatin1Char('=')) {
      ++i;
      while (i < n && s[i].isSpace()) ++i;
      // A quoted value may contain '>', which does not end the tag. Without a closing quote the
      // value takes the rest of the input.
      if (i < n && (s[i] == QLatin1Char('"') || s[i] == QLatin1Char('\''))) {
        const QChar quote = s[i];
        const qsizetype close = s.indexOf(quote, i + 1);
        const qsizetype stop = close < 0 ? n : close;
        value = s.mid(i + 1, stop - i - 1);
        i = close < 0 ? n : close + 1;
      } else {
        const qsizetype vs = i;
        while (i < n && !s[i].isSpace() && s[i] != QLatin1Char('>')) ++i;
        value = s.mid(vs, i - vs);
      }
    } else if (attr.isEmpty() && i < n && s[i] != QLatin1Char('>')) {
      ++i;  // a stray character
    }
    // Decoded here because write() escapes again: an href with "&amp;" is held with a plain "&"
    // and written with "&amp;" once more.
    value = decodeEntities(value);
    // Attributes other than these three are read past and dropped.
    if (attr == QLatin1String("style"))
      tag.style = value;
    else if (attr == QLatin1String("href"))
      tag.href = value.trimmed();
    else if (attr == QLatin1String("color") && safeColour(value.trimmed()))
      tag.fontColor = value.trimmed();
  }
  // A tag that is never closed uses up the rest of the input.
  end = i < n ? i + 1 : n;
  return true;
}

// The colours have passed safeColour before they reach a Format, so they are joined in unchanged.
// An empty result tells write() that no span is needed.
QString spanStyle(const Format &f) {
  QStringList parts;
  if (f.bold) parts << QStringLiteral("font-weight:700");
  if (f.italic) parts << QStringLiteral("font-style:italic");
  if (f.underline) parts << QStringLiteral("text-decoration:underline");
  if (!f.color.isEmpty()) parts << QStringLiteral("color:") + f.color;
  if (!f.background.isEmpty()) parts << QStringLiteral("background-color:") + f.background;
  return parts.join(QLatin1Char(';'));
}

// Holds the state of one conversion. Blocks and open elements pile up in the members and are not
// reset, so each text needs an object of its own.
class Flattener {
 public:
  // Each branch moves i past what it has handled, so the loop ends on any input, including a
  // comment or tag that is never closed.
  QString run(const QString &html) {
    const qsizetype n = html.size();
    qsizetype i = 0;
    while (i < n) {
      if (html[i] != QLatin1Char('<')) {
        qsizetype next = html.indexOf(QLatin1Char('<'), i + 1);
        if (next < 0) next = n;
        text(QStringView(html).mid(i, next - i));
        i = next;
        continue;
      }
      if (QStringView(html).mid(i, 4) == u"<!--") {
        const qsizetype close = html.indexOf(QLatin1String("-->"), i + 4);
        i = close < 0 ? n : close + 3;
        continue;
      }
      // Declarations such as a doctype, and processing instructions, run to the next '>' and leave
      // nothing behind.
      if (i + 1 < n && (html[i + 1] == QLatin1Char('!') || html[i + 1] == QLatin1Char('?'))) {
        const qsizetype close = html.indexOf(QLatin1Char('>'), i);
        i = close < 0 ? n : close + 1;
        continue;
      }
      Tag tag;
      qsizetype end = i;
      // Only the '<' itself is put out as text; what follows it is read afresh, so a real tag
      // right after it is still found.
      if (!readTag(html, i, tag, end)) {
        text(QStringView(html).mid(i, 1));
        ++i;
        continue;
      }
      i = end;
      if (!tag.closing && isHiddenContent(tag.name)) {
        // Skipped to its end tag, whatever it holds.
        const qsizetype close = html.indexOf(QStringLiteral("</") + tag.name, i, Qt::CaseInsensitive);
        // Without an end tag nothing after the element is shown, but the blocks gathered before it
        // are still written.
        if (close < 0) break;
        const qsizetype gt = html.indexOf(QLatin1Char('>'), close);
        i = gt < 0 ? n : gt + 1;
        continue;
      }
      element(tag);
    }
    // The last block may have no end tag to finish it.
    finishBlock();
    return write();
  }

 private:
  void text(QStringView raw) {
    // trimmed() takes a no-break space for whitespace, hence the separate test for it below: a
    // paragraph that holds just "&nbsp;" is kept as a deliberate blank line.
    const QString t = decodeEntities(raw);
    // An empty run stands for a line break, so empty text must not become one.
    if (t.isEmpty()) return;
    // Whitespace alone between blocks is not a paragraph of its own.
    if (current_.runs.empty() && t.trimmed().isEmpty() && !t.contains(QChar(0xA0))) return;
    // Text joins the run before it when the format is equal, but not a line break, whose text has
    // to stay empty.
    if (!current_.runs.empty() && current_.runs.back().format == format_ &&
        !current_.runs.back().text.isEmpty())
      current_.runs.back().text += t;
    else
      current_.runs.push_back({t, format_});
  }

  void element(const Tag &tag) {
    const QString &name = tag.name;
    // Makes the block non-empty, so "<p><br></p>" survives as an empty line.
    if (name == QLatin1String("br")) {
      current_.runs.push_back({QString(), format_});
      return;
    }
    // A table row becomes one block, with a space before each cell but the first: cells "a" and
    // "b" read "a b".
    if (name == QLatin1String("td") || name == QLatin1String("th")) {
      if (!tag.closing && !current_.runs.empty()) text(u" ");
      return;
    }
    // The inline format and the open elements are left alone here, so a "<b>" around two
    // paragraphs makes both bold.
    if (isBlockTag(name)) {
      finishBlock();
      if (tag.closing) return;
      // "h1" to "h6" keep their tag; other blocks are written as "p".
      if (name.size() == 2 && name[0] == QLatin1Char('h') && name[1] >= QLatin1Char('1') &&
          name[1] <= QLatin1Char('6'))
        current_.tag = name;
      // Read into a Format of its own, so that a block's colours go on the block and not on every
      // run in it.
      Format blockFormat;
      QString align;
      readStyle(tag.style, blockFormat, &align);
      QStringList parts;
      if (!blockFormat.color.isEmpty()) parts << QStringLiteral("color:") + blockFormat.color;
      if (!blockFormat.background.isEmpty())
        parts << QStringLiteral("background-color:") + blockFormat.background;
      if (!align.isEmpty()) parts << QStringLiteral("text-align:") + align;
      current_.style = parts.join(QLatin1Char(';'));
      // The list element itself is not written, so the bullet is put in as text, for numbered
      // lists too.
      if (name == QLatin1String("li")) current_.runs.push_back({QStringLiteral("\u2022 "), format_});
      return;
    }
    if (!isInlineTag(name)) return;
    // Closes the innermost open element of that name together with all opened inside it. In
    // "<b><i>x</b>y</i>" the "</b>" restores the plain format for "y", and the "</i>" then finds
    // nothing to close.
    if (tag.closing) {
      for (qsizetype k = qsizetype(open_.size()) - 1; k >= 0; --k)
        if (open_[size_t(k)].name == name) {
          format_ = open_[size_t(k)].before;
          open_.resize(size_t(k));
          break;
        }
      return;
    }
    if (int(open_.size()) >= maxOpenInline) return;
    // The format is saved before the element changes it; the end tag puts back this copy.
    open_.push_back({name, format_});
    if (name == QLatin1String("b") || name == QLatin1String("strong"))
      format_.bold = true;
    else if (name == QLatin1String("i") || name == QLatin1String("em"))
      format_.italic = true;
    else if (name == QLatin1String("u"))
      format_.underline = true;
    else if (name == QLatin1String("a") && !tag.href.isEmpty())
      format_.href = tag.href;
    if (name == QLatin1String("font") && !tag.fontColor.isEmpty()) format_.color = tag.fontColor;
    // Read last, so the style wins over the element: "<b style="font-weight:400">" is not bold.
    readStyle(tag.style, format_, nullptr);
  }

  void finishBlock() {
    // Blocks without runs are dropped with their tag and style. The fresh Block afterwards
    // matters, as the old one may have been moved from.
    if (!current_.runs.empty()) blocks_.push_back(std::move(current_));
    current_ = Block();
  }

  QString write() const {
    QString out;
    for (const Block &b : blocks_) {
      out += QLatin1Char('<') + b.tag;
      if (!b.style.isEmpty()) out += QStringLiteral(" style=\"") + b.style.toHtmlEscaped() + QLatin1Char('"');
      out += QLatin1Char('>');
      for (const Run &r : b.runs) {
        if (r.text.isEmpty()) {
          out += QStringLiteral("<br />");
          continue;
        }
        // Restores what decoding took away: "&lt;b&gt;" was held as "<b>" and goes out as
        // "&lt;b&gt;", text and not a tag.
        QString piece = r.text.toHtmlEscaped();
        const QString style = spanStyle(r.format);
        if (!style.isEmpty())
          piece = QStringLiteral("<span style=\"") + style.toHtmlEscaped() + "\">" + piece + "</span>";
        // The link is wrapped around each run separately, so a link with one bold word inside
        // becomes several links with the same target.
        if (!r.format.href.isEmpty())
          piece = QStringLiteral("<a href=\"") + r.format.href.toHtmlEscaped() + "\">" + piece + "</a>";
        out += piece;
      }
      out += QStringLiteral("</") + b.tag + QLatin1Char('>');
    }
    return out;
  }

  std::vector<Block> blocks_;
  Block current_;
  // The format that the next text gets; it changes with inline tags only and lasts across blocks.
  Format format_;
  std::vector<Open> open_;
};

}  // namespace

QString flattenNewsHtml(const QString &html) {
  return Flattener().run(html);
}

}  // namespace zt
