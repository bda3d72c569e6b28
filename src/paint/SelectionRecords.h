#pragma once

#include <QImage>
#include <functional>

#include "model/Action.h"
#include "model/UndoHistory.h"

namespace zt {

// The floating selection lives in the Stroke of the record on top of the
// undo list. These are the rules by which its records are pushed.

// The top record's Stroke when the top record is a StrokeAction or a
// SelectAction (the only records the selection operations act on).
Stroke *floatingStroke(const UndoHistory &history);

// The stroke of a StrokeAction on top that waits to be placed: a selection
// with lifted pixels that are not in the drawing yet (a finished brush
// stroke, fill, lasso fill or committed selection never qualifies). None
// otherwise.
Stroke *strokeAwaitingPlacement(const UndoHistory &history);

// Prepares the undo list for an edit of the floating selection: the first
// edit pushes a second SelectAction (a copy of the one on top, same backup and
// flag) and every later edit changes that one, so at most two SelectActions
// stand on top of each other and one undo returns to the selection as made.
// Clears the redo list. An empty list is left alone entirely.
void newSelectAction(UndoHistory &history);

// The commit's record: a StrokeAction copy of the SelectAction on top (same
// Stroke copy, backup and flag), pushed on top. Nothing when the top record
// is not a SelectAction. The redo list is kept while a second pointer is
// cancelling the first one's gesture.
void selectActionToStrokeAction(UndoHistory &history, bool cancellingGesture);

// The drawing once the selection is committed. A lasso selection that was
// never moved, turned, scaled or flipped comes back from the backup taken
// before the lift, so every pixel returns exactly (a feathered edge
// included); its lifted pixels are compressed. Otherwise the lifted pixels
// are drawn onto the drawing with the hole through the selection matrix.
// When the backup cannot be read (`readBackup` gives a null image or one of
// another size) the lifted pixels are drawn back instead.
QImage committedDrawing(const QImage &withHole, Stroke &stroke, const std::function<QImage()> &readBackup,
                        bool smooth);

}  // namespace zt
