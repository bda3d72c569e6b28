/*
 * Translates an ActionKind into a class name or a new action object, and builds two kinds of
 * action with their fields already filled. The two switches list the same kinds, so a new kind
 * needs a case in both. Neither has a default label, which lets a compiler warn about an
 * enumerator left out; a value that matches no case drops to the return after the switch. The
 * functions share no state and may be called in any order.
 */
#include "model/Action.h"

namespace zt {

// Every case gives the enumerator's name followed by "Action", as Stroke gives "StrokeAction",
// which is also the class makeAction creates for it. The texts are string literals: they live as
// long as the program, and the caller must not free them.
const char *actionKindName(ActionKind kind) {
  switch (kind) {
    case ActionKind::AddDrawing: return "AddDrawingAction";
    case ActionKind::AddForward: return "AddForwardAction";
    case ActionKind::AddLayer: return "AddLayerAction";
    case ActionKind::AudioDuration: return "AudioDurationAction";
    case ActionKind::Begin: return "BeginAction";
    case ActionKind::BgColor: return "BgColorAction";
    case ActionKind::BlendMode: return "BlendModeAction";
    case ActionKind::CameraMove: return "CameraMoveAction";
    case ActionKind::ChangeEnd: return "ChangeEndAction";
    case ActionKind::ChangeStart: return "ChangeStartAction";
    case ActionKind::ClippingMask: return "ClippingMaskAction";
    case ActionKind::DeleteDrawing: return "DeleteDrawingAction";
    case ActionKind::DeleteLayer: return "DeleteLayerAction";
    case ActionKind::DeselectDrawings: return "DeselectDrawingsAction";
    case ActionKind::DuplicateMultiple: return "DuplicateMultipleAction";
    case ActionKind::Duration: return "DurationAction";
    case ActionKind::End: return "EndAction";
    case ActionKind::Framerate: return "FramerateAction";
    case ActionKind::IgnoreLayers: return "IgnoreLayersAction";
    case ActionKind::LabelChange: return "LabelChangeAction";
    case ActionKind::LayerDown: return "LayerDownAction";
    case ActionKind::LayerLock: return "LayerLockAction";
    case ActionKind::LayerName: return "LayerNameAction";
    case ActionKind::LayerOpacity: return "LayerOpacityAction";
    case ActionKind::LayerUp: return "LayerUpAction";
    case ActionKind::LinkSetting: return "LinkSettingAction";
    case ActionKind::LoadFrame: return "LoadFrameAction";
    case ActionKind::MoveBack: return "MoveBackAction";
    case ActionKind::MoveForward: return "MoveForwardAction";
    case ActionKind::Select: return "SelectAction";
    case ActionKind::SelectDrawings: return "SelectDrawingsAction";
    case ActionKind::Stroke: return "StrokeAction";
  }
  // Reached only by a value outside the listed kinds, such as a number cast to ActionKind. The
  // result is therefore never null and can be printed without a test.
  return "Action";
}

// Packs the two positions into the action's numbered fields: int1 to int3 hold the one before,
// int4 to int6 the one after, each as layer, drawing, frame. Going from layer 1, drawing 4, frame
// 10 to layer 2, drawing 7, frame 30 stores 1, 4, 10, 2, 7, 30. All six parameters have the same
// type, so the compiler cannot catch two that are swapped; code reading the fields depends on this
// order.
std::unique_ptr<LoadFrameAction> makeLoadFrameAction(qint64 layerBefore, qint64 drawingBefore, qint64 frameBefore,
                                                     qint64 layerAfter, qint64 drawingAfter, qint64 frameAfter) {
  auto a = std::make_unique<LoadFrameAction>();
  a->int1 = layerBefore;
  a->int2 = drawingBefore;
  a->int3 = frameBefore;
  a->int4 = layerAfter;
  a->int5 = drawingAfter;
  a->int6 = frameAfter;
  return a;
}

// Starts from a new SelectAction and carries over the backup id, the flag and the stroke. Nothing
// else is transferred, so a field added to the class that a copy should keep must be assigned here
// as well.
std::unique_ptr<SelectAction> copySelectAction(const SelectAction &from) {
  auto a = std::make_unique<SelectAction>();
  a->backupId = from.backupId;
  a->flag = from.flag;
  // An action may hold no stroke, and copy() must not be called through a null pointer; the new
  // action's stroke is then left as constructed. Otherwise it gets what copy() returns, not the
  // source's own pointer.
  if (from.stroke) a->stroke = from.stroke->copy();
  return a;
}

// The object comes back as its constructor leaves it, so the caller fills in the fields: a
// LoadFrame made here has none of the positions that makeLoadFrameAction sets. Ownership passes to
// the caller as a pointer to the base class, and the object is later destroyed through that base.
std::unique_ptr<Action> makeAction(ActionKind kind) {
  switch (kind) {
    case ActionKind::AddDrawing: return std::make_unique<AddDrawingAction>();
    case ActionKind::AddForward: return std::make_unique<AddForwardAction>();
    case ActionKind::AddLayer: return std::make_unique<AddLayerAction>();
    case ActionKind::AudioDuration: return std::make_unique<AudioDurationAction>();
    case ActionKind::Begin: return std::make_unique<BeginAction>();
    case ActionKind::BgColor: return std::make_unique<BgColorAction>();
    case ActionKind::BlendMode: return std::make_unique<BlendModeAction>();
    case ActionKind::CameraMove: return std::make_unique<CameraMoveAction>();
    case ActionKind::ChangeEnd: return std::make_unique<ChangeEndAction>();
    case ActionKind::ChangeStart: return std::make_unique<ChangeStartAction>();
    case ActionKind::ClippingMask: return std::make_unique<ClippingMaskAction>();
    case ActionKind::DeleteDrawing: return std::make_unique<DeleteDrawingAction>();
    case ActionKind::DeleteLayer: return std::make_unique<DeleteLayerAction>();
    case ActionKind::DeselectDrawings: return std::make_unique<DeselectDrawingsAction>();
    case ActionKind::DuplicateMultiple: return std::make_unique<DuplicateMultipleAction>();
    case ActionKind::Duration: return std::make_unique<DurationAction>();
    case ActionKind::End: return std::make_unique<EndAction>();
    case ActionKind::Framerate: return std::make_unique<FramerateAction>();
    case ActionKind::IgnoreLayers: return std::make_unique<IgnoreLayersAction>();
    case ActionKind::LabelChange: return std::make_unique<LabelChangeAction>();
    case ActionKind::LayerDown: return std::make_unique<LayerDownAction>();
    case ActionKind::LayerLock: return std::make_unique<LayerLockAction>();
    case ActionKind::LayerName: return std::make_unique<LayerNameAction>();
    case ActionKind::LayerOpacity: return std::make_unique<LayerOpacityAction>();
    case ActionKind::LayerUp: return std::make_unique<LayerUpAction>();
    case ActionKind::LinkSetting: return std::make_unique<LinkSettingAction>();
    case ActionKind::LoadFrame: return std::make_unique<LoadFrameAction>();
    case ActionKind::MoveBack: return std::make_unique<MoveBackAction>();
    case ActionKind::MoveForward: return std::make_unique<MoveForwardAction>();
    case ActionKind::Select: return std::make_unique<SelectAction>();
    case ActionKind::SelectDrawings: return std::make_unique<SelectDrawingsAction>();
    case ActionKind::Stroke: return std::make_unique<StrokeAction>();
  }
  // A kind outside the list gives null, so a caller whose kind comes from a number must test the
  // result before using it. A name from actionKindName is no proof that an object can be made,
  // since that function answers "Action" for the same value.
  return nullptr;
}

}  // namespace zt
