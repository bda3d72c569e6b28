#pragma once

#include <QColor>
#include <QString>
#include <QtGlobal>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "model/Model.h"

namespace zt {

// Every kind of undo record. The kind is what the step dispatches on, so each
// record class answers exactly one of these.
enum class ActionKind {
  AddDrawing,
  AddForward,
  AddLayer,
  AudioDuration,
  Begin,
  BgColor,
  BlendMode,
  CameraMove,
  ChangeEnd,
  ChangeStart,
  ClippingMask,
  DeleteDrawing,
  DeleteLayer,
  DeselectDrawings,
  DuplicateMultiple,
  Duration,
  End,
  Framerate,
  IgnoreLayers,
  LabelChange,
  LayerDown,
  LayerLock,
  LayerName,
  LayerOpacity,
  LayerUp,
  LinkSetting,
  LoadFrame,
  MoveBack,
  MoveForward,
  Select,
  SelectDrawings,
  Stroke,
};
inline constexpr int actionKindCount = 32;

// The class name of a kind ("StrokeAction"), for messages and tests.
const char *actionKindName(ActionKind kind);

// A [layer, drawing] pair of a multi-selection of drawings.
using DrawingRef = std::pair<qint64, qint64>;
using DrawingSelection = std::vector<DrawingRef>;

// One undoable change. A record is plain data; its kind is its class. Which of
// the shared fields a kind uses is noted at each kind below.
struct Action {
  Action() = default;
  Action(const Action &) = delete;
  Action &operator=(const Action &) = delete;
  virtual ~Action() = default;
  virtual ActionKind kind() const = 0;

  // Name of a backup file or folder directly inside the temporary folder.
  std::optional<QString> backupId;
  std::optional<qint64> int1;
  std::optional<qint64> int2;
  std::optional<qint64> int3;
  std::optional<qint64> int4;
  std::optional<qint64> int5;
  std::optional<qint64> int6;
  std::unique_ptr<Stroke> stroke;
  std::optional<Layer> layer;
  // The drawing's blank flag before the change; the was-static flag of a
  // camera record.
  std::optional<bool> flag;

  template <typename T>
  bool is() const {
    return kind() == T::staticKind;
  }
  template <typename T>
  T *as() {
    return is<T>() ? static_cast<T *>(this) : nullptr;
  }
  template <typename T>
  const T *as() const {
    return is<T>() ? static_cast<const T *>(this) : nullptr;
  }
};

template <ActionKind K>
struct ActionOf : Action {
  static constexpr ActionKind staticKind = K;
  ActionKind kind() const override { return K; }
};

template <ActionKind K, typename V>
struct ValueAction : ActionOf<K> {
  ValueAction() = default;
  ValueAction(V oldValue, V newValue) : oldValue(std::move(oldValue)), newValue(std::move(newValue)) {}
  V oldValue{};
  V newValue{};
};

// int1..int3 position before; int4 the add type (0..5); int5 drawing after;
// int6 frame after.
struct AddDrawingAction : ActionOf<ActionKind::AddDrawing> {};
// int3 playhead frame before.
struct AddForwardAction : ActionOf<ActionKind::AddForward> {};
// int1..int3 position before; int4..int6 position after (int4 the new
// layer's index); backupId a copy of the new layer's folder; layer the Layer.
struct AddLayerAction : ActionOf<ActionKind::AddLayer> {};

enum class DragType { inPoint, move, outPoint };
// int1 old lead-in length; int2 old clip length; int3 old in-point; int4 the
// layer; int6 the change in frames.
struct AudioDurationAction : ActionOf<ActionKind::AudioDuration> {
  DragType dragType = DragType::move;
};
struct BeginAction : ActionOf<ActionKind::Begin> {};
struct BgColorAction : ValueAction<ActionKind::BgColor, QRgb> {
  using ValueAction::ValueAction;
};
// int4 layer.
struct BlendModeAction : ValueAction<ActionKind::BlendMode, const XoBlendMode *> {
  using ValueAction::ValueAction;
};
// flag: true when the static camera was changed, none when the first key was
// created, false when keys existed.
struct CameraMoveAction : ActionOf<ActionKind::CameraMove> {
  std::optional<Keyframe> oldKey;
  std::optional<Keyframe> newKey;  // none when the key was deleted
  bool mergeable = true;
  // The static camera before a deletion of the last key made that key the
  // static camera; undo puts it back.
  std::optional<Keyframe> oldStaticCamera;
};
// int3 old end, int6 new end (-1 is the end of the movie).
struct ChangeEndAction : ActionOf<ActionKind::ChangeEnd> {};
// int3 old start, int6 new start.
struct ChangeStartAction : ActionOf<ActionKind::ChangeStart> {};
// int4 layer.
struct ClippingMaskAction : ValueAction<ActionKind::ClippingMask, bool> {
  using ValueAction::ValueAction;
};
// backupId a PNG of the drawing; int1 its length; int2 its index; int3 frame
// before; int4 old length of the neighbour that absorbed it; int5 that
// neighbour's index; int6 frame after; flag its blank flag.
struct DeleteDrawingAction : ActionOf<ActionKind::DeleteDrawing> {
  std::optional<QString> label;  // none when the lone drawing was only cleared
  std::vector<qint64> cycles;
};
// int1..int3 position before; int4..int6 position after; backupId a copy of
// the layer's folder; layer the deleted Layer.
struct DeleteLayerAction : ActionOf<ActionKind::DeleteLayer> {};
// backupId a folder holding the raw file "backup" and one PNG copy per
// selected drawing named "<layer>.<drawing>".
struct DeselectDrawingsAction : ActionOf<ActionKind::DeselectDrawings> {
  DrawingSelection selection;
  // Drawings left as they were because their copy could not be made: undo
  // has nothing to put back for them.
  DrawingSelection unchanged;
};
struct DuplicateMultipleAction : ActionOf<ActionKind::DuplicateMultiple> {};
// int2 old length; int3 old frame; int5 new length; int6 new frame.
struct DurationAction : ActionOf<ActionKind::Duration> {};
struct EndAction : ActionOf<ActionKind::End> {};
// The timing of one sound layer at one frame rate.
struct SoundLayerTiming {
  qint64 layer = 0;
  qint64 leadIn = 0;
  qint64 clip = 0;
  QString inPoint;
  bool operator==(const SoundLayerTiming &) const = default;
};
// The sound layers' timings before and after are kept so that undo and redo
// put back exactly what was there instead of rounding again.
struct FramerateAction : ValueAction<ActionKind::Framerate, double> {
  using ValueAction::ValueAction;
  std::vector<SoundLayerTiming> soundBefore;
  std::vector<SoundLayerTiming> soundAfter;
};
struct IgnoreLayersAction : ActionOf<ActionKind::IgnoreLayers> {
  std::vector<qint64> ignored;
};
// flag the blank flag before, when the change cleared the drawing; backupId a
// raw file of the drawing when the change makes or removes a cycle.
struct LabelChangeAction : ValueAction<ActionKind::LabelChange, QString> {
  using ValueAction::ValueAction;
};
// int4 the layer's index before the move.
struct LayerDownAction : ActionOf<ActionKind::LayerDown> {};
// int4 layer.
struct LayerLockAction : ValueAction<ActionKind::LayerLock, bool> {
  using ValueAction::ValueAction;
};
// int4 layer.
struct LayerNameAction : ValueAction<ActionKind::LayerName, QString> {
  using ValueAction::ValueAction;
};
// int4 layer; int3 old opacity; int6 new opacity.
struct LayerOpacityAction : ActionOf<ActionKind::LayerOpacity> {};
// int4 the layer's index before the move.
struct LayerUpAction : ActionOf<ActionKind::LayerUp> {};
// int3 old, int6 new setting.
struct LinkSettingAction : ActionOf<ActionKind::LinkSetting> {};
// int1..int3 position before; int4..int6 position after.
struct LoadFrameAction : ActionOf<ActionKind::LoadFrame> {};
struct MoveBackAction : ActionOf<ActionKind::MoveBack> {};
struct MoveForwardAction : ActionOf<ActionKind::MoveForward> {};
// stroke the selection; backupId a raw file of the drawing before the cut;
// flag blank flag.
struct SelectAction : ActionOf<ActionKind::Select> {};
struct SelectDrawingsAction : ActionOf<ActionKind::SelectDrawings> {
  DrawingSelection selection;
};
// stroke the Stroke; backupId a raw file of the drawing before; flag blank flag.
struct StrokeAction : ActionOf<ActionKind::Stroke> {
  // Set by code that places a picture by pushing its selection stroke
  // without drawing it: the stroke is not in the drawing yet. Entering lasso
  // mode floats it and committing the selection draws it in once. Every
  // other stroke record is already in the drawing when it is on the list.
  bool awaitingPlacement = false;
};

// Helpers for creators: a record with its position fields filled.
std::unique_ptr<LoadFrameAction> makeLoadFrameAction(qint64 layerBefore, qint64 drawingBefore, qint64 frameBefore,
                                                     qint64 layerAfter, qint64 drawingAfter, qint64 frameAfter);

// The record pushed above a floating selection that is being edited: a copy
// of its stroke (sharing the lifted pixels' identity), the same backup and
// blank flag.
std::unique_ptr<SelectAction> copySelectAction(const SelectAction &from);

// A fresh record of the given kind with every field empty.
std::unique_ptr<Action> makeAction(ActionKind kind);

}  // namespace zt
