#pragma once

#include <QString>

namespace zt {

class Document;

// The text of data.txt for the document as it stands.
QString dataFileText(const Document &d);

}  // namespace zt
