#pragma once

// The news message comes from the web as markup that nothing here controls.
// Laid out as it stands, nesting alone (tables in tables) can hold the
// interface for minutes or overflow the stack of the text layout. It is
// therefore rebuilt into rich text of one fixed, shallow shape before
// anything lays it out: a list of paragraphs or headings, each a row of
// text runs, each run at most a link around one styled span. Text, links,
// bold, italic, underline, colours and paragraph alignment survive; tables,
// lists and other structure become plain paragraphs; images, scripts, style
// sheets and anything that would load a resource are dropped.

#include <QString>

namespace zt {

QString flattenNewsHtml(const QString &html);

}  // namespace zt
