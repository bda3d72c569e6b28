#pragma once

#include <QString>
#include <QtGlobal>

namespace zt {

// A text file written later on a worker keeps its place among the writes of
// the same path: the ticket is taken on the UI thread where the write belongs
// in order, and the worker's write is dropped when any write of the path was
// asked for after it (writeTextFile and writeTextFileIfChanged count as asked
// when they run). The file then ends as the latest request left it, never
// older. True when written, already holding `text`, or superseded.
quint64 textFileWriteTicket(const QString &path);
bool writeTextFileIfChangedAndCurrent(const QString &path, const QString &text, quint64 ticket);

}  // namespace zt
