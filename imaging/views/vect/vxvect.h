// The vector-object view TVistrelVect: a TVistrelView with a list of vector objects
// (lines, boxes, ellipses, arcs, pictures, captions, memos, measuring lines,
// polylines, angles, labelled lines, plug-in objects) laid over the image in bitmap
// coordinates. The unit holds the object record, handles, the z-order and selection
// lists, the shared pictures, unit arithmetic, the hit test, the drawing of the
// objects and the objects stream with its combined form (layers and objects).
//
// Texts of the objects (Text, Name, memo characters) are kept in the stored code
// page, one byte per character (Windows-1252), so that a memo's per-character
// format indexes match its text; GetObjectText and SetObjectText convert to and
// from UTF-8, and drawing converts on the way to the canvas.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "graphics.h"
#include "vistrelview.h"
#include "vxtextc.h"

class TVistrelVect;
class TVXCanvas;

// ---------------------------------------------------------------------------
// Enumerations of the unit.
enum TVXUnits : uint8_t {
  vxuPIXELS, vxuINCHES, vxuKM, vxuMETERS, vxuCENTIMETERS, vxuMILLIMETERS, vxuMICRONS, vxuNANOMETERS
};
extern const char* const VXUnitNames[8];
enum TVXVUndoMode : uint8_t { vxumSeparated, vxumShared };
enum TVXGripStyle : uint8_t { vxgsSquare, vxgsCircle };

enum TVXObjectKind : uint8_t {
  vxokNone, vxokLine, vxokRectangle, vxokEllipse, vxokArc, vxokPicture, vxokCaption, vxokMeasure, vxokPolyline,
  vxokAngle, vxokMemo, vxokLabeledLine, vxokPlugin
};
constexpr uint8_t VXLastObjectKind = vxokPlugin;

enum TVXArrowShape : uint8_t { vxasNone, vxasReversed, vxasArrow };
enum TVXLabelBorder : uint8_t { vxlbNone, vxlbRectangle, vxlbRoundRect, vxlbEllipse };
enum TVXMeasureStyle : uint8_t { vxmsGraduated, vxmsLabelAtStart, vxmsLabelCentered, vxmsLabelAtEnd };

// Object flags (one byte).
constexpr uint8_t vxofSelectable = 1, vxofMovable = 2, vxofSizeable = 4, vxofVisible = 8;
constexpr uint8_t VXAllObjectFlags = vxofSelectable | vxofMovable | vxofSizeable | vxofVisible;

enum TVXObjectInteractItem : uint8_t {
  oiMeasureArea = 0, oiMeasurePerimeter = 1, oiDrawLine = 2, oiDrawRectangle = 3, oiDrawEllipse = 4, oiDrawPicture = 5,
  oiDrawCaption = 6, oiEditObjects = 7, oiMeasureDrag = 8, oiDrawMeasure = 9, oiDrawPolyline = 10, oiDrawAngle = 11,
  oiDrawMemo = 12, oiDrawLabeledLine = 13, oiEditPolylinePoints = 14, oiDrawPlugin = 16
};
using TVXObjectInteract = TSet<TVXObjectInteractItem>;

// Special handles.
constexpr int32_t VXTemplateHandle = -1, VXNewestHandle = -2, VXNoHandle = -3, VXGroupHandle = -4;
// An angle point whose x holds this value is not defined yet.
constexpr int32_t VXUndefinedAnglePoint = -1000000;

// One memo character format: 280 bytes as stored (reference count, face name as a
// length byte and characters, height, style bits, colours, brush style, alignment).
constexpr size_t VXCharFormatSize = 280;
using TVXCharFormatRecord = std::array<uint8_t, VXCharFormatSize>;

struct TVXDoublePoint {
  double X = 0.0, Y = 0.0;
  bool operator==(const TVXDoublePoint&) const = default;
};

// Shadow parameters of one object.
class TVXVSoftShadow : public TObject {
 public:
  bool Enabled = false;
  double Radius = 3.0;
  int32_t OffsetX = 0, OffsetY = 0;
  int32_t Intensity = 100;
  TVXRGB Color{0, 0, 0};
};

// The base of the objects that carry out vxokPlugin records.
class TVXVPluginObject : public TObject {
 public:
  TVistrelVect* Owner = nullptr;
  struct TVXVObject* OwnerRecord = nullptr;
  int32_t Handle = -1;
  int32_t Tag = 0;

  virtual void Init() {}
  virtual void Reserved() {}
  virtual void SetHandle(int32_t hobj) { Handle = hobj; }
  virtual void SaveToStream(TStream* Stream) = 0;
  virtual void LoadFromStream(TStream* Stream) = 0;
  virtual std::unique_ptr<TVXVPluginObject> Clone() = 0;
  virtual void MouseDown(TMouseButton, TShiftState, int32_t, int32_t) {}
  virtual void MouseUp(TMouseButton, TShiftState, int32_t, int32_t) {}
  virtual void MouseMove(TShiftState, int32_t, int32_t) {}
  virtual void MouseEnter() {}
  virtual void MouseLeave() {}
  virtual void KeyDown(uint16_t&, TShiftState) {}
  // Target coordinates; zy and zx the zoom factors of the drawing.
  virtual void Draw(TBitmap* Target, int32_t Left, int32_t Top, int32_t Right, int32_t Bottom, double zy, double zx,
                    bool DrawingAlpha) = 0;
};
using TVXVPluginFactory = std::function<std::unique_ptr<TVXVPluginObject>()>;
// Registers a plug-in class under a name (the list is empty in this program).
void VXRegisterPluginClass(const String& Name, TVXVPluginFactory Factory, const std::type_info& Type);
std::unique_ptr<TVXVPluginObject> VXCreatePluginObject(const String& Name);
String VXGetPluginClassName(const TVXVPluginObject* Object);

// ---------------------------------------------------------------------------
// One object. Copying a record copies everything except the user data, which
// belongs to one object only; the plug-in object is cloned.
struct TVXVObject {
  TVXVObject() = default;
  TVXVObject(const TVXVObject& Source);
  TVXVObject& operator=(const TVXVObject& Source);
  ~TVXVObject();

  int32_t Left = 0, Top = 0, Right = 63, Bottom = 63;
  TVXObjectKind Kind = vxokNone;
  int32_t Transparency = 255;
  void* UserData = nullptr;  // malloc'd, freed with the record
  int32_t UserDataLength = 0;
  bool KeepProportions = false;
  TVXArrowShape StartArrow = vxasNone, EndArrow = vxasNone;
  int32_t ArrowWidth = 10, ArrowLength = 20;
  TColor LabelBrushColor = 0xFFFFFF;
  TBrushStyle LabelBrushStyle = TBrushStyle::bsSolid;
  uint8_t LabelAtEnd = 1;
  TVXLabelBorder LabelBorder = vxlbRectangle;
  TRect LabelRect;
  TColor PenColor = clBlack;
  TPenStyle PenStyle = TPenStyle::psSolid;
  int32_t PenWidth = 1;
  TColor BrushColor = 0xFFFFFF;
  TBrushStyle BrushStyle = TBrushStyle::bsClear;
  bool Highlight = false;
  double ArcStart = 0.0, ArcEnd = 6.283185307179586;
  int32_t PictureIndex = -1;
  bool PictureFrame = false;
  std::optional<std::string> Text;   // stored code page; nullopt = nil
  std::optional<LOGFONT> Font;       // nullopt = no font
  uint8_t TextAlign = 0;
  bool AutoSize = false;
  bool UniformFormat = true;
  std::vector<TVXDoublePoint> CurvePoints;  // CurveCount = size
  int32_t CurveAngle = -10;
  bool TextEditable = true;
  std::optional<std::vector<int32_t>> CharFormatIndexes;
  std::optional<std::vector<TVXCharFormatRecord>> CharFormats;
  int32_t MemoLineSpacing = 0;
  TColor MemoBorderColor = 0xFFFFFF;
  TPenStyle MemoBorderStyle = TPenStyle::psSolid;
  int32_t MemoLineHeight = 0;
  bool MemoHasPicture = false;
  std::array<double, 4> MemoMargins{};
  TBrushStyle MemoBackStyle = TBrushStyle::bsSolid;
  std::optional<std::string> Name;  // stored code page
  int32_t Reference = 0;
  uint8_t Flags = VXAllObjectFlags;
  TVXUnits MeasureUnit = vxuPIXELS;
  TVXMeasureStyle MeasureStyle = vxmsLabelCentered;
  std::vector<TPoint> Points;  // PointCount = size
  TRect PointsBounds;
  bool Closed = false;
  std::vector<TPoint> ViewPoints;
  std::array<TPoint, 3> AnglePoints{TPoint{0, 0}, TPoint{50, 0}, TPoint{50, 50}};
  TRect DownRect;
  TRect DrawnExtent;
  int32_t DrawnPenWidth = 0;
  TVXVSoftShadow SoftShadow;
  std::unique_ptr<TVXVPluginObject> Plugin;

  int32_t CurveCount() const { return static_cast<int32_t>(CurvePoints.size()); }
  int32_t PointCount() const { return static_cast<int32_t>(Points.size()); }
  // Kinds whose corners are the two ends of a line and stay unordered.
  bool KeepsCornerOrder() const;
  void OrderCorners();
  // The character set of the font, which picks the code page of the stored text.
  uint8_t TextCharSet() const { return Font ? Font->lfCharSet : 0; }
  void FreeUserData();

 private:
  void CopyFrom(const TVXVObject& Source);
};

// A slot of the shared pictures.
struct TVXVPictureSlot {
  std::unique_ptr<TVXBitmap> Bitmap;
  int32_t RefCount = 0;
};

// Event types.
using TVXUserSelectObject = std::function<void(TObject* Sender, int32_t hobj)>;
using TVXVNewObject = TVXUserSelectObject;
using TVXVObjectClickEvent = TVXUserSelectObject;
using TVXVMeasureHintEvent = std::function<void(TObject* Sender, String& Text, double Value)>;
using TVXVDragLenEndEvent = std::function<void(TObject* Sender, double Value)>;
using TVXVObjectMoveResizeEvent =
    std::function<void(TObject* Sender, int32_t hobj, int32_t Grip, int32_t& OffsetX, int32_t& OffsetY)>;
using TVXDrawObjectEvent = std::function<void(TObject* Sender, int32_t hobj, TBitmap* destination,
                                              const TRect& destRect, bool drawingAlpha, bool& handled)>;
using TKeyEvent = std::function<void(TObject* Sender, uint16_t& Key, TShiftState Shift)>;

// The scale of a measuring unit: units per bitmap pixel for the given resolution
// and measure scale.
void VXUnitScale(TVXUnits Unit, int32_t DpiX, int32_t DpiY, double MeasureScale, double& ScaleX, double& ScaleY);

// The box an object covers, corners ordered: its corners and, for an angle, every
// defined point, so that both legs lie inside.
TRect VXObjectBox(const TVXVObject& Record);

// Distance from a point to the box of the corners (0 inside when Filled).
double VXDistanceToBox(int32_t X, int32_t Y, const TRect& Corners, bool Filled);
// Distance from a point to the ellipse inscribed in the corners, as a polygon.
double VXDistanceToEllipse(int32_t X, int32_t Y, const TRect& Corners, bool Filled);

// Stream tests (the position is restored).
constexpr char VXObjectsStreamVersion = 'P';
bool VXIsObjectsStream(TStream* Stream);
bool VXIsAllStream(TStream* Stream);

// The layers part of a combined stream is read by the I/O library, above this one;
// its unit installs the reader here (nil: combined streams cannot be read).
using TVXLayersStreamReader = bool (*)(TVistrelView* View, TStream* Stream);
using TVXLayersStreamTest = bool (*)(TStream* Stream);
extern TVXLayersStreamReader VXLayersStreamReader;
extern TVXLayersStreamTest VXLayersStreamTest;

// The clipboard format registered at start; no operation uses it.
extern uint32_t VXVECT_CLIPFORMAT;
// The unit's start and end.
void VXVectInitialize();
void VXVectFinalize();
struct TVXParsedObjects;

// ---------------------------------------------------------------------------
class TVistrelVect : public TVistrelView, public IVXVectorView {
 public:
  explicit TVistrelVect(TComponent* AOwner);
  ~TVistrelVect() override;

  // --- view overrides
  void Assign(TPersistent* Source) override;
  void Update() override;
  void SetDpiX(int32_t Value) override;
  void SetDpiY(int32_t Value) override;
  void SetMouseInteract(TVXMouseInteract Value) override;
  void DoViewChange(int32_t Change) override;
  void OffsetMouseAnchors(int32_t DX, int32_t DY) override;
  void DrawLayers(TVXBitmap* Destination, TVXRenderRowTable* RowCache, bool DrawBoxes, bool DrawBackground,
                  const TRect* ClipRect) override;
  void SelectRect(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, int32_t Op) override {
    TVistrelView::SelectRect(X1, Y1, X2, Y2, Op);
  }
  void AddSelectionPoint(int32_t X, int32_t Y) override { TVistrelView::AddSelectionPoint(X, Y); }

  // --- IVXVectorView
  void SaveObjectsToStream(TStream* Stream) override;
  // Replaces the objects by those of the stream; false (the objects unchanged) when
  // the stream is not an objects stream or is damaged in any way.
  bool LoadObjectsFromStream(TStream* Stream) override;
  bool LoadObjectsFromFile(const String& FileName);
  bool LoadAllFromStream(TStream* Stream);
  bool LoadAllFromFile(const String& FileName);
  // Writes the objects file; a failed write leaves an existing file as it was.
  void SaveObjectsToFile(const String& FileName);
  // One record (hobj -3: every object in z-order).
  void SaveObjectToStream(TStream* Stream, int32_t hobj);
  // Reads one record of an objects stream of the given version character at the
  // stream's position (a stream that knows its size) and adds it: the new handle, -4
  // for a group (its members are added), -3 when the record is damaged (nothing is
  // added and the position is kept). The stream ends after the record.
  int32_t LoadObjectFromStream(TStream* Stream, uint8_t Version);

  // --- virtual notifications
  virtual void DoVectorialChanged();
  virtual void PlaceTextEditor();
  virtual void DoObjectMoveResize(int32_t hobj, int32_t Grip, int32_t& DX, int32_t& DY);
  virtual void DoObjectClick(int32_t hobj);
  virtual void DoObjectDblClick(int32_t hobj);
  virtual void DoObjectOver(int32_t hobj);
  virtual void SetObjectDrawOption(bool Value);
  virtual void DoVectorialChangedOnce();
  virtual void DoNewObject(int32_t hobj);
  virtual void DoUserSelectObject(int32_t hobj);
  virtual void DoUserDeselectObject(int32_t hobj);

  // --- objects
  // The record of a handle (-1 template, -2 newest); nil for -3, -4 and handles
  // outside the array.
  TVXVObject* GetObjectRecord(int32_t hobj);
  int32_t AddObject(const TVXVObject& Record);
  void RemoveAllObjects();
  int32_t GetObjectsCount() const { return static_cast<int32_t>(FObjects.size()); }
  // Records in the array, and the room reserved for them.
  int32_t GetRecordCount() const { return static_cast<int32_t>(FRecords.size()); }
  int32_t GetRecordCapacity() const { return static_cast<int32_t>(FRecords.capacity()); }
  // The z-order list (bottom first).
  const std::vector<int32_t>& GetZOrder() const { return FObjects; }
  std::vector<int32_t>& ZOrder() { return FObjects; }
  void GetObjectsExtent(TRect& Extent);
  void SetObjectFont(int32_t hobj, TFont* Font);
  TFontStyles GetObjectFontStyle(int32_t hobj);
  void SetObjectUserData(int32_t hobj, void* Data);
  void SetObjectUserDataLength(int32_t hobj, int32_t Length);
  // The object's text in UTF-8 ("" for none) and its setter (stored converted).
  String GetObjectText(int32_t hobj);
  void SetObjectText(int32_t hobj, const String& Text);

  // --- selection
  void AddToSelection(int32_t hobj);
  void SelectObjectNotify(int32_t hobj);
  bool IsObjectSelected(int32_t hobj) const;
  void DeselectObject(int32_t hobj);
  void DeselectAll();
  void DeselectAllAndUpdate();
  void GetSelectionBounds(TRect& Bounds);
  const std::vector<int32_t>& GetSelectedObjects() const { return FSelected; }

  // --- shared pictures
  void SetObjectPicture(int32_t hobj, TVXBitmap* Bitmap);
  void SetObjectPictureIndex(int32_t hobj, int32_t Index);
  void SetObjectPictureFromIcon(int32_t hobj, HICON Icon, int32_t Width, int32_t Height);
  TVXBitmap* GetPicture(int32_t Index);
  int32_t FindEqualPicture(TVXBitmap* Bitmap);
  void PackPictures();
  int32_t GetPictureSlotCount() const { return static_cast<int32_t>(FPictures.size()); }
  int32_t GetPictureRefCount(int32_t Index) const;

  // --- copying
  void CopyObjectsTo(TVistrelVect* Target);
  int32_t CopyObjectTo(int32_t hobj, TVistrelVect* Target);

  // --- hit testing
  double GetObjectDistance(TVXVObject& Record, int32_t X, int32_t Y);
  int32_t FindObjectAt(int32_t X, int32_t Y, bool SelectableOnly, double& Distance);
  int32_t FindObjectAtClient(int32_t X, int32_t Y, double& Distance);

  // --- units
  TVXUnits GetMUnit() const { return FMUnit; }
  void SetMUnit(TVXUnits Value);
  double GetMeasureScale() const { return MeasureScale; }
  void SetMeasureScale(double Value);
  void ComputeUnitScale(TVXUnits Unit, double& ScaleX, double& ScaleY);
  double GetUnitScaleX() const { return FUnitScaleX; }
  double GetUnitScaleY() const { return FUnitScaleY; }
  int32_t GetFloatDigits() const { return FFloatDigits; }
  void SetFloatDigits(int32_t Value);
  int32_t GetFloatPrecision() const { return FFloatPrecision; }
  void SetFloatPrecision(int32_t Value);
  // A measured value as shown: fixed, FloatPrecision significant and FloatDigits
  // decimal digits.
  String FormatMeasure(double Value);

  // --- published settings
  bool GetShareBitmaps() const { return FShareBitmaps; }
  void SetShareBitmaps(bool Value) { FShareBitmaps = Value; }
  bool GetZoomObjectsWidth() const { return FZoomObjectsWidth; }
  void SetZoomObjectsWidth(bool Value);
  TResampleFilter GetBitmapResampleFilter() const { return FBitmapResampleFilter; }
  void SetBitmapResampleFilter(TResampleFilter Value);
  bool GetObjAntialias() const { return FObjAntialias; }
  void SetObjAntialias(bool Value);
  int32_t GetObjUndoLimit() const { return FObjUndoLimit; }
  void SetObjUndoLimit(int32_t Value) { FObjUndoLimit = Value; }
  bool GetObjAutoUndo() const { return FObjAutoUndo; }
  void SetObjAutoUndo(bool Value) { FObjAutoUndo = Value; }
  TVXVUndoMode GetObjUndoMode() const { return FObjUndoMode; }
  void SetObjUndoMode(TVXVUndoMode Value) { FObjUndoMode = Value; }
  bool GetSelectOnMouseDown() const { return FSelectOnMouseDown; }
  void SetSelectOnMouseDown(bool Value) { FSelectOnMouseDown = Value; }
  TPicture* GetObjGripImage() { return FObjGripImage.get(); }
  void SetObjGripImage(TPicture* Value);

  // --- interaction hooks used by the editing code
  // Ends interaction (drawing state, grip drag, text editing).
  virtual void CancelInteraction();
  // Takes an undo snapshot of the objects (own list or the processing component's).
  virtual void SaveObjectUndo();
  std::vector<std::unique_ptr<TMemoryStream>>& GetObjectUndoList() { return FUndoList; }

  // --- editing with the mouse (vxvect_edit.cpp)
  // The grip under a client point: its index in the selection list (-4 none) and its
  // code (TVXGripCode: 0 none, 1..9 corners, body and sides, 10..12 angle points).
  int32_t FindGripAt(int32_t X, int32_t Y, int32_t& Code);
  void ClickSelect(TShiftState Shift, int32_t X, int32_t Y, bool AtPress);
  void SelectObjectsInRect(int32_t Left, int32_t Top, int32_t Right, int32_t Bottom);
  void MoveObject(int32_t hobj, int32_t DX, int32_t DY);
  void ResizeObject(int32_t hobj, int32_t DX1, int32_t DY1, int32_t DX2, int32_t DY2, int32_t Code,
                    bool KeepProportions);
  void AddPolylinePoint(int32_t hobj, int32_t X, int32_t Y);
  int32_t FindPolylinePoint(int32_t X, int32_t Y);
  int32_t FindPolylineSegment(int32_t X, int32_t Y);
  void FitPolylineBounds(TVXVObject& Record);
  void PushObjectUndo();
  void DropLastObjectUndo();
  void ClearObjectUndo();
  // The kind being drawn (0 none; polylines and angles persist between clicks).
  int32_t GetDrawingKind();

  // --- measuring (vxvect_measure.cpp)
  void ShowMeasureHint(int32_t X, int32_t Y);
  void HideMeasureHint();
  void RefreshMeasureHint(int32_t X, int32_t Y);
  // Shows the hint again over a freshly painted window.
  void PaintMeasureHint();
  double GetSelectionArea();
  double GetSelectionPerimeter();
  bool MeasureHintVisible = false;
  double GetLastMeasureValue();
  String GetLastMeasureText();

  // --- in-place text editing (vxvect_text.cpp)
  void BeginTextEdit();
  // Takes the edited text back into its object and hides the editor.
  void EndTextEdit();
  bool IsEditingText() const { return EditingObject >= 0; }
  TVXEdit* GetTextEdit();
  TVXTextControl* GetMemoEdit();
  TNotifyEvent GetOnTextEditCursorMoved();
  void SetOnTextEditCursorMoved(TNotifyEvent Value);

  // --- drawing
  void DrawObjectOverlay(TBitmap* Target);
  // hobj -1: every object in z-order.
  void DrawObjects(int32_t hobj, bool Antialias, TBitmap* Target);
  // Draws one object; true when it was drawn. Factor is the supersampling factor;
  // with MapToView the coordinates go through the view's zoom and scroll.
  bool DrawObject(TVXVObject& Record, int32_t hobj, bool DrawingAlpha, int32_t Factor, TVXBitmap* Work,
                  bool MapToView, bool ClipToView, TBitmap* Target);
  void DrawSelectionGrips(TCanvas* Canvas);
  void DrawObjectGrips(TCanvas* Canvas, TVXVObject& Record);
  void DrawPolylinePoints(TCanvas* Canvas);
  int32_t GetDrawnObjectCount() const { return FDrawnCount; }
  void GetPolylineScale(const TVXVObject& Record, double& SX, double& SY);

  // Public fields (defaults as set by the constructor).
  TVXObjectInteract ObjectInteract;
  double MeasureScale = 1.0;
  int32_t GripHalfSize = 5;
  TVXGripStyle GripStyle = vxgsCircle;
  std::unique_ptr<TPen> GripOutlinePen;
  std::unique_ptr<TBrush> GripFillBrush;
  bool MoveByCentreOnly = false;
  bool FillRectanglesHit = false;
  int32_t MaxHitDistance = -1;
  bool ClickPlacesCentred = false;
  bool AllowMoveOffBitmap = true;
  bool RubberBandSelect = true;
  bool EditNewTexts = true;
  bool UprightMeasureText = true;
  bool ReflexAngles = false;
  bool SuspendObjectDrawing = false;
  bool SupersampleObjects = false;
  bool FastDraw = false;
  int32_t EditingObject = -1;

  // Events.
  TNotifyEvent OnSelectObject;
  TVXUserSelectObject OnUserSelectObject, OnUserDeselectObject;
  TVXVMeasureHintEvent OnMeasureHint;
  TVXVDragLenEndEvent OnDragLenEnd;
  TNotifyEvent OnVectorialChanged, OnBeforeVectorialChanged;
  TVXVNewObject OnNewObject;
  TVXVObjectMoveResizeEvent OnObjectMoveResize;
  TVXVObjectClickEvent OnObjectClick, OnObjectDblClick, OnObjectOver;
  TKeyEvent OnTextKeyDown;
  TNotifyEvent OnActivateTextEdit, OnDeactivateTextEdit;
  TVXDrawObjectEvent OnBeforeDrawObject, OnAfterDrawObject;

 protected:
  void Paint() override;
  void WMSize(TMessage& M) override;
  void MouseDown(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) override;
  void MouseMove(TShiftState Shift, int32_t X, int32_t Y) override;
  void MouseUp(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) override;
  void KeyDown(uint16_t& Key, TShiftState Shift) override;
  void WMSetFocus(TMessage& M) override;
  void WMKillFocus(TMessage& M) override;
  void WMGetDlgCode(TMessage& M) override;
  void WMKeyDown(TMessage& M) override;
  // Whether objects changed in the current gesture (set by DoVectorialChanged).
  bool FObjectsChanged = false;

 private:
  friend class TVXObjectsReader;
  // Reads a whole objects stream; false when it is not one or is damaged.
  bool ParseObjectsStream(TStream* Stream, TVXParsedObjects& Out);
  void ApplyParsedObjects(TVXParsedObjects& In);
  // Adds one object read from a stream, handing it its user data and plug-in object.
  int32_t AddReadObject(struct TReadObject& Object);
  void ReleasePicture(int32_t Index);
  int32_t NewPictureSlot(std::unique_ptr<TVXBitmap> Bitmap);
  void FreeObjectResources(TVXVObject& Record);
  void MakeTemplate();
  void RefreshMeasureHint() { RefreshMeasureHint(-1000000, -1000000); }
  // Gesture, measure hint and editor state of the editing units (vxvect_edit.h).
  struct TVXVEditState& EditState();
  void EndGesture();
  void OffsetEditAnchors(int32_t DX, int32_t DY);
  void CaptionChanged();
  // A memo edited in place shows the view's freshly drawn back buffer under its text.
  void RefreshMemoEditorBackground(TVXBitmap* Drawn);
  int32_t CaptionTextWidth(const String& Text);
  std::shared_ptr<struct TVXVEditState> FEditState;
  // Editing helpers (vxvect_edit.cpp).
  TPoint ClampToImage(int32_t X, int32_t Y);
  int32_t FirstDrawingKind();
  void PressAngle(TShiftState Shift, TPoint P);
  void PressPolyline(TShiftState Shift, TPoint P, bool Double);
  void PressEditObjects(TShiftState Shift, int32_t X, int32_t Y, bool Double);
  void DragDrawing(TShiftState Shift, int32_t X, int32_t Y);
  void DragGrip(TShiftState Shift, int32_t X, int32_t Y);
  void DragPolylinePoint(int32_t X, int32_t Y);
  void DragRubberBand(TShiftState Shift, int32_t X, int32_t Y);
  void Hover(TShiftState Shift, int32_t X, int32_t Y);
  void ReleaseLeft(TShiftState Shift, int32_t X, int32_t Y, bool Click);
  void FinishDrawing(bool Click);
  void ReleasePolylinePoint(TShiftState Shift, int32_t X, int32_t Y);
  void DrawRubber(bool Erase);
  // Kind: a TVXVEditState::TPreview; pvNone ends the preview.
  void ShowDrawingPreview(int32_t Kind, TPoint A, TPoint B);
  void PaintDrawingPreview();
  void RoutePluginMouse(int32_t X, int32_t Y, const std::function<void(TVXVPluginObject*)>& Call);
  void FastDrawTimer(TObject* Sender);
  // Drawing helpers (vxvect_draw.cpp).
  struct TDrawContext;
  void ComposeObject(TVXVObject& Record, int32_t hobj, TBitmap* Target);
  TRect HighlightArea(const TVXVObject& Record, int32_t hobj, TBitmap* Target);
  void DrawObjectsSupersampled(int32_t hobj, TBitmap* Target);
  void DrawKind(TDrawContext& C);
  void DrawArrowHead(TDrawContext& C, int32_t Length, int32_t Width, TVXArrowShape Shape, TPoint Tip, TPoint Other);
  void DrawLineLabel(TDrawContext& C);
  void DrawObjectText(TDrawContext& C);
  void DrawCaptionOnPath(TDrawContext& C, const String& Text);
  void DrawMemo(TDrawContext& C);
  void DrawObjectPicture(TDrawContext& C);
  void DrawMeasure(TDrawContext& C, TPoint Start, TPoint End, double Length);
  void DrawAngle(TDrawContext& C);
  void DrawGrip(TCanvas* Canvas, int32_t Kind, int32_t X, int32_t Y);
  // The corners the grips stand on, in client pixels, as drawn: a zoomed picture
  // covers whole zoomed pixels, so its right and bottom grips sit on its last ones.
  TRect GripCorners(const TVXVObject& R);
  int32_t ZoomedPenWidth(const TVXVObject& R, double ZX, double ZY);
  void PrepareObjectCanvas(TVXCanvas& VC, const TVXVObject& R, int32_t PenWidth);
  int32_t ObjectToTargetX(const TDrawContext& C, int64_t X);
  int32_t ObjectToTargetY(const TDrawContext& C, int64_t Y);

  std::vector<TVXVObject> FRecords;
  std::vector<int32_t> FObjects;   // z-order
  std::vector<int32_t> FSelected;  // selection order
  std::vector<TVXVPictureSlot> FPictures;
  TVXVObject FTemplate;
  TVXUnits FMUnit = vxuPIXELS;
  double FUnitScaleX = 1.0, FUnitScaleY = 1.0;
  int32_t FFloatDigits = 2, FFloatPrecision = 15;
  bool FShareBitmaps = true;
  bool FZoomObjectsWidth = true;
  TResampleFilter FBitmapResampleFilter = rfNone;
  bool FObjAntialias = true;
  int32_t FObjUndoLimit = 1;
  bool FObjAutoUndo = false;
  TVXVUndoMode FObjUndoMode = vxumSeparated;
  bool FSelectOnMouseDown = true;
  std::unique_ptr<TPicture> FObjGripImage;
  std::vector<std::unique_ptr<TMemoryStream>> FUndoList;
  std::unique_ptr<TTimer> FRedrawTimer;
  std::unique_ptr<TVXBitmap> FComposition;
  bool FChangedOnceArmed = true;
  int32_t FDrawnCount = 0;
};
