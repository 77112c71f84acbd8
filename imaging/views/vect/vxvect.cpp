// The object model of the vector-object view: records and their copies, handles,
// the z-order and selection lists, shared pictures, units, copying between views and
// the view's construction, settings and notifications.
#include "vxvect.h"
#include "vxvect_edit.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <typeindex>

#include "clipbrd.h"
#include "sysutils.h"
#include "vxcodepage.h"
#include "vxgdiplus.h"
#include "vxprocfx.h"
#include "vxutils.h"

// Keeps the vector objects of a view and what is attached to them. A handle is an index into
// FRecords; FObjects lists handles in z-order and FSelected the selected ones, so changing either
// list does not renumber a record. Pictures sit in counted slots of FPictures, which records name
// by PictureIndex, and the picture methods keep those counts in step. Many setters change a record
// or a setting and then call Update, which also places the text editor. A change of unit, measure
// scale or resolution recomputes FUnitScaleX and FUnitScaleY.
const char* const VXUnitNames[8] = {"pixels", "inches", "km", "mt", "cm", "mm", "microns", "nanometers"};

uint32_t VXVECT_CLIPFORMAT = 0;
TVXLayersStreamReader VXLayersStreamReader = nullptr;
TVXLayersStreamTest VXLayersStreamTest = nullptr;

// ---------------------------------------------------------------------------
// Plug-in classes.
namespace {

struct TPluginClass {
  String Name;
  TVXVPluginFactory Factory;
  // The exact class of the objects, which VXGetPluginClassName compares with an object's run-time
  // type.
  std::type_index Type;
};

std::vector<TPluginClass>& PluginClasses() {
  // Built on first use, so a registration made during static initialisation finds the list already
  // constructed.
  static std::vector<TPluginClass> list;
  return list;
}

// Records grow in blocks so that handles of a long session stay cheap to add.
constexpr size_t GrowthStep = 512, GrowthRoom = 522;

void GrowFor(std::vector<int32_t>& List) {
  // At size 0 this makes room for 522 entries and at size 512 for 1034. The room exceeds the step
  // by 10, so the next reserve comes before the list is full.
  if (List.size() % GrowthStep == 0) List.reserve(List.size() + GrowthRoom);
}

}  // namespace

void VXRegisterPluginClass(const String& Name, TVXVPluginFactory Factory, const std::type_info& Type) {
  // A repeated name is not refused. The lookups search from the front, so the first registration
  // of a name answers.
  PluginClasses().push_back({Name, std::move(Factory), std::type_index(Type)});
}

std::unique_ptr<TVXVPluginObject> VXCreatePluginObject(const String& Name) {
  for (const TPluginClass& c : PluginClasses())
    if (c.Name == Name) return c.Factory();
  // An unknown name gives null, which the caller must expect.
  return nullptr;
}

String VXGetPluginClassName(const TVXVPluginObject* Object) {
  if (!Object) return String();
  // The types must match exactly: an object of a class derived from a registered one gets an empty
  // name.
  for (const TPluginClass& c : PluginClasses())
    if (c.Type == std::type_index(typeid(*Object))) return c.Name;
  return String();
}

// ---------------------------------------------------------------------------
// Records.

TVXVObject::TVXVObject(const TVXVObject& Source) { CopyFrom(Source); }

TVXVObject& TVXVObject::operator=(const TVXVObject& Source) {
  if (this != &Source) {
    // CopyFrom overwrites the pointer without freeing it, so the old block has to go first. The
    // self test above keeps an object assigned to itself from losing its data here.
    FreeUserData();
    CopyFrom(Source);
  }
  return *this;
}

TVXVObject::~TVXVObject() { FreeUserData(); }

void TVXVObject::CopyFrom(const TVXVObject& S) {
  Left = S.Left, Top = S.Top, Right = S.Right, Bottom = S.Bottom;
  Kind = S.Kind;
  Transparency = S.Transparency;
  // The block belongs to one record and is freed with it. A copy therefore starts without one, or
  // two destructors would free the same memory.
  UserData = nullptr;
  UserDataLength = 0;
  KeepProportions = S.KeepProportions;
  StartArrow = S.StartArrow, EndArrow = S.EndArrow;
  ArrowWidth = S.ArrowWidth, ArrowLength = S.ArrowLength;
  LabelBrushColor = S.LabelBrushColor;
  LabelBrushStyle = S.LabelBrushStyle;
  LabelAtEnd = S.LabelAtEnd;
  LabelBorder = S.LabelBorder;
  LabelRect = S.LabelRect;
  PenColor = S.PenColor, PenStyle = S.PenStyle, PenWidth = S.PenWidth;
  BrushColor = S.BrushColor, BrushStyle = S.BrushStyle;
  Highlight = S.Highlight;
  ArcStart = S.ArcStart, ArcEnd = S.ArcEnd;
  // Only the index is copied and no count is raised. Whoever stores the copy has to take its own
  // reference, as AddObject does through SetObjectPictureIndex.
  PictureIndex = S.PictureIndex;
  PictureFrame = S.PictureFrame;
  Text = S.Text;
  Font = S.Font;
  TextAlign = S.TextAlign;
  AutoSize = S.AutoSize;
  UniformFormat = S.UniformFormat;
  CurvePoints = S.CurvePoints;
  CurveAngle = S.CurveAngle;
  TextEditable = S.TextEditable;
  CharFormatIndexes = S.CharFormatIndexes;
  CharFormats = S.CharFormats;
  MemoLineSpacing = S.MemoLineSpacing;
  MemoBorderColor = S.MemoBorderColor;
  MemoBorderStyle = S.MemoBorderStyle;
  MemoLineHeight = S.MemoLineHeight;
  MemoHasPicture = S.MemoHasPicture;
  MemoMargins = S.MemoMargins;
  MemoBackStyle = S.MemoBackStyle;
  Name = S.Name;
  Reference = S.Reference;
  Flags = S.Flags;
  MeasureUnit = S.MeasureUnit;
  MeasureStyle = S.MeasureStyle;
  Points = S.Points;
  PointsBounds = S.PointsBounds;
  Closed = S.Closed;
  ViewPoints = S.ViewPoints;
  AnglePoints = S.AnglePoints;
  DownRect = S.DownRect;
  DrawnExtent = S.DrawnExtent;
  DrawnPenWidth = S.DrawnPenWidth;
  SoftShadow.Enabled = S.SoftShadow.Enabled;
  SoftShadow.Radius = S.SoftShadow.Radius;
  SoftShadow.OffsetX = S.SoftShadow.OffsetX;
  SoftShadow.OffsetY = S.SoftShadow.OffsetY;
  SoftShadow.Intensity = S.SoftShadow.Intensity;
  SoftShadow.Color = S.SoftShadow.Color;
  Plugin = S.Plugin ? S.Plugin->Clone() : nullptr;
  // The clone must point back at this record, not at the source. Its Owner and handle are set by
  // AddObject.
  if (Plugin) Plugin->OwnerRecord = this;
}

bool TVXVObject::KeepsCornerOrder() const {
  // For these kinds the corners are a start and an end. Sorting a line from (50, 10) to (10, 40)
  // would turn it into (10, 10) to (50, 40), which slopes the other way.
  return Kind == vxokLine || Kind == vxokMeasure || Kind == vxokPolyline || Kind == vxokLabeledLine;
}

void TVXVObject::OrderCorners() {
  if (Left > Right) std::swap(Left, Right);
  if (Top > Bottom) std::swap(Top, Bottom);
}

void TVXVObject::FreeUserData() {
  // Freeing null does nothing, so repeated calls do no harm.
  std::free(UserData);
  UserData = nullptr;
  UserDataLength = 0;
}

// ---------------------------------------------------------------------------
// Units.

void VXUnitScale(TVXUnits Unit, int32_t DpiX, int32_t DpiY, double MeasureScale, double& ScaleX, double& ScaleY) {
  // f is the number of units in an inch, and the result is units per pixel: millimetres at 96 dpi
  // give 25.4 / 96, about 0.2646.
  double f = 1.0;
  switch (Unit) {
    // Pixels do not depend on the resolution, so the scales are set here and the block after the
    // switch is skipped.
    case vxuPIXELS: ScaleX = ScaleY = 1.0; break;
    case vxuINCHES: f = 1.0; break;
    case vxuKM: f = 2.54 / 100000; break;
    case vxuMETERS: f = 2.54 / 100; break;
    case vxuCENTIMETERS: f = 2.54; break;
    case vxuMILLIMETERS: f = 2.54 * 10; break;
    case vxuMICRONS: f = 2.54 * 10000; break;
    case vxuNANOMETERS: f = 2.54 * 10000000; break;
  }
  if (Unit != vxuPIXELS) {
    // A resolution of 0 would give infinite units per pixel; such a view measures
    // nothing (0 units per pixel) rather than infinity.
    ScaleX = DpiX > 0 ? 1.0 / DpiX * f : 0.0;
    ScaleY = DpiY > 0 ? 1.0 / DpiY * f : 0.0;
  }
  // The measure scale applies to every unit, pixels included.
  ScaleX *= MeasureScale;
  ScaleY *= MeasureScale;
}

// ---------------------------------------------------------------------------
// The view.

TVistrelVect::TVistrelVect(TComponent* AOwner) : TVistrelView(AOwner) {
  // The objects are drawn antialiased through GDI+, held while the view lives.
  VXLoadGDIPlus();
  FObjGripImage = std::make_unique<TPicture>();
  GripOutlinePen = std::make_unique<TPen>();
  GripOutlinePen->SetColor(clBlack);
  GripOutlinePen->SetStyle(TPenStyle::psSolid);
  GripOutlinePen->SetMode(TPenMode::pmCopy);
  GripOutlinePen->SetWidth(1);
  GripFillBrush = std::make_unique<TBrush>();
  GripFillBrush->SetColor(0xBAFFFF);
  GripFillBrush->SetStyle(TBrushStyle::bsSolid);
  ComputeUnitScale(vxuPIXELS, FUnitScaleX, FUnitScaleY);
  MakeTemplate();
  // The timer gets no owner component; the smart pointer alone deletes it.
  FRedrawTimer = std::make_unique<TTimer>(nullptr);
  FRedrawTimer->SetEnabled(false);
  FRedrawTimer->SetInterval(50);
  FRedrawTimer->SetOnTimer([this](TObject* Sender) { FastDrawTimer(Sender); });
}

TVistrelVect::~TVistrelVect() {
  VXUnloadGDIPlus();
  if (EditingObject >= 0) {
    // The flag is raised first, so it is already set while EndTextEdit runs.
    EditState().Destroying = true;
    EndTextEdit();
  }
  // The timer's handler calls into this view, so the timer goes before the records and pictures
  // that a redraw would use.
  FRedrawTimer.reset();
  FRecords.clear();
  FPictures.clear();
}

// The system's "stop" icon of the template: a red disc with a white cross.
static HICON MakeHandIcon() {
  TBitmap color;
  color.SetPixelFormat(TPixelFormat::pf24bit);
  color.SetSize(32, 32);
  TCanvas* c = color.GetCanvas();
  c->GetBrush()->SetColor(clWhite);
  c->FillRect(Rect(0, 0, 32, 32));
  // Colours are blue, green, red from the high byte down, so 0x0000C0 is a red of 192.
  c->GetBrush()->SetColor(0x0000C0);
  c->GetPen()->SetColor(0x000080);
  c->Ellipse(1, 1, 31, 31);
  c->GetPen()->SetColor(clWhite);
  c->GetPen()->SetWidth(4);
  c->MoveTo(10, 10);
  c->LineTo(22, 22);
  c->MoveTo(22, 10);
  c->LineTo(10, 22);
  TBitmap mask;
  mask.SetMonochrome(true);
  mask.SetSize(32, 32);
  // A black mask makes the whole square opaque, so the white corners around the disc belong to the
  // icon.
  mask.GetCanvas()->GetBrush()->SetColor(clBlack);
  mask.GetCanvas()->FillRect(Rect(0, 0, 32, 32));
  // The icon holds its own copies of both bitmaps. The caller owns the handle and must destroy it.
  return CreateIconFromBitmaps(color.GetHandle(), mask.GetHandle(), true, TPoint{});
}

void TVistrelVect::MakeTemplate() {
  FTemplate = TVXVObject();
  FTemplate.PenColor = GetCanvas() ? GetCanvas()->GetFont()->GetColor() : clBlack;
  LOGFONT lf;
  if (GetCanvas()) GetObject(GetCanvas()->GetFont()->GetHandle(), sizeof(LOGFONT), &lf);
  lf.lfFaceName = "Arial";
  FTemplate.Font = lf;
  FTemplate.MeasureUnit = FMUnit;
  HICON icon = MakeHandIcon();
  if (icon) {
    // The icon is drawn into a picture slot of the view, so it can be destroyed straight
    // afterwards.
    SetObjectPictureFromIcon(VXTemplateHandle, icon, 64, 64);
    DestroyIcon(icon);
  }
}

// Returns null for a handle out of range, and for the newest handle when there are no records. The
// pointer leads into FRecords, so it must not be kept across a call that adds or clears records.
TVXVObject* TVistrelVect::GetObjectRecord(int32_t hobj) {
  if (hobj == VXTemplateHandle) return &FTemplate;
  if (hobj == VXNewestHandle) hobj = static_cast<int32_t>(FRecords.size()) - 1;
  if (hobj < 0 || hobj >= static_cast<int32_t>(FRecords.size())) return nullptr;
  return &FRecords[static_cast<size_t>(hobj)];
}

int32_t TVistrelVect::AddObject(const TVXVObject& Record) {
  // The source may be a record of this very array: copy it before the array grows.
  TVXVObject copy(Record);
  GrowFor(FObjects);
  if (FRecords.size() % GrowthStep == 0) FRecords.reserve(FRecords.size() + GrowthRoom);
  // The handle is the index the record is about to get, so it has to be read before the append.
  const int32_t h = static_cast<int32_t>(FRecords.size());
  FRecords.emplace_back();
  TVXVObject& n = FRecords.back();
  n = copy;
  FObjects.push_back(h);
  // The new record owns its own copies only of what its kind uses.
  n.PictureIndex = -1;
  n.Text.reset();
  n.Font.reset();
  n.CharFormatIndexes.reset();
  n.CharFormats.reset();
  n.CurvePoints.clear();
  n.ViewPoints.clear();
  n.Plugin.reset();
  if (copy.Kind == vxokPlugin && copy.Plugin) {
    // The clone needs all three links: the stored record, this view and the new handle.
    n.Plugin = copy.Plugin->Clone();
    n.Plugin->OwnerRecord = &n;
    n.Plugin->Owner = this;
    n.Plugin->SetHandle(h);
  }
  if (copy.Kind == vxokPicture || (copy.Kind == vxokMemo && copy.MemoHasPicture))
    SetObjectPictureIndex(h, copy.PictureIndex);
  TVXVObject& o = FRecords[static_cast<size_t>(h)];
  switch (copy.Kind) {
    case vxokCaption:
    case vxokLabeledLine:
    case vxokPlugin:
      // A missing text becomes an empty one, so these kinds always hold a string after being
      // added.
      o.Text = copy.Text.value_or(std::string());
      o.Font = copy.Font;
      if (copy.CurveCount() >= 1) o.CurvePoints = copy.CurvePoints;
      break;
    case vxokMemo: {
      o.Text = copy.Text.value_or(std::string());
      o.Font = copy.Font;
      if (copy.CharFormatIndexes) {
        // One index per character of the copied text, whatever the source held.
        std::vector<int32_t> idx = *copy.CharFormatIndexes;
        idx.resize(o.Text->size(), 0);
        o.CharFormatIndexes = std::move(idx);
      }
      if (copy.CharFormats) o.CharFormats = copy.CharFormats;
      break;
    }
    case vxokMeasure:
    case vxokAngle: o.Font = copy.Font; break;
    default: break;
  }
  // From here on the other kinds have Left <= Right and Top <= Bottom.
  if (!o.KeepsCornerOrder()) o.OrderCorners();
  // Point lists are kept for polylines alone; for other kinds the copied points, bounds and closed
  // flag are reset.
  if (o.Kind == vxokPolyline) {
    o.Points = copy.Points;
    o.PointsBounds = copy.PointsBounds;
  } else {
    o.Points.clear();
    o.PointsBounds = TRect{};
    o.Closed = false;
  }
  if (!o.Name) o.Name = std::string();
  return h;
}

void TVistrelVect::FreeObjectResources(TVXVObject& R) {
  // The slot is released while its index is still known. The record itself stays in FRecords, so
  // other handles keep their meaning.
  if (R.PictureIndex >= 0) ReleasePicture(R.PictureIndex);
  R.PictureIndex = -1;
  R.FreeUserData();
  R.Plugin.reset();
  R.Text.reset();
  R.Font.reset();
  R.CharFormatIndexes.reset();
  R.CharFormats.reset();
  R.CurvePoints.clear();
  R.Points.clear();
  R.ViewPoints.clear();
}

void TVistrelVect::RemoveAllObjects() {
  CancelInteraction();
  // The undo step is requested while the records are still whole, before their resources are
  // freed.
  SaveObjectUndo();
  for (int32_t h : FObjects)
    if (TVXVObject* r = GetObjectRecord(h)) FreeObjectResources(*r);
  FSelected.clear();
  FRecords.clear();
  FRecords.shrink_to_fit();
  // The template keeps its picture: detach it, drop every slot, give it back.
  std::unique_ptr<TVXBitmap> kept;
  // The bitmap is copied out because clearing FPictures destroys the original.
  if (TVXBitmap* p = GetPicture(FTemplate.PictureIndex)) {
    kept = std::make_unique<TVXBitmap>();
    kept->Assign(p);
  }
  // With the index at -1, SetObjectPicture has nothing to release and simply puts the copy into a
  // new slot.
  FTemplate.PictureIndex = -1;
  FPictures.clear();
  if (kept) SetObjectPicture(VXTemplateHandle, kept.get());
  FObjects.clear();
  FObjects.shrink_to_fit();
  DoVectorialChanged();
  Update();
}

void TVistrelVect::GetObjectsExtent(TRect& Extent) {
  Extent = TRect{};
  if (FObjects.empty()) return;
  // The 64-bit maxima leave room for the + 1 below even when a box ends at INT32_MAX.
  int64_t maxX = INT64_MIN, maxY = INT64_MIN;
  for (int32_t h : FObjects) {
    const TVXVObject* r = GetObjectRecord(h);
    if (!r) continue;
    const TRect box = VXObjectBox(*r);
    maxX = std::max<int64_t>(maxX, box.Right);
    maxY = std::max<int64_t>(maxY, box.Bottom);
  }
  if (maxX == INT64_MIN) return;
  // The extent ends one past the last pixel: a box with Right 99 gives 100. Left and Top stay 0,
  // so the extent is measured from the origin.
  Extent.Right = static_cast<int32_t>(std::clamp<int64_t>(maxX + 1, INT32_MIN, INT32_MAX));
  Extent.Bottom = static_cast<int32_t>(std::clamp<int64_t>(maxY + 1, INT32_MIN, INT32_MAX));
}

void TVistrelVect::SetObjectFont(int32_t hobj, TFont* Font) {
  TVXVObject* r = GetObjectRecord(hobj);
  if (!r || !Font) return;
  LOGFONT lf;
  GetObject(Font->GetHandle(), sizeof(LOGFONT), &lf);
  r->Font = lf;
  // A LOGFONT carries no colour, so the font's colour is kept in the record's pen colour.
  r->PenColor = Font->GetColor();
  if (hobj != VXTemplateHandle) Update();
}

TFontStyles TVistrelVect::GetObjectFontStyle(int32_t hobj) {
  TFontStyles s;
  TVXVObject* r = GetObjectRecord(hobj);
  if (!r || !r->Font) return s;
  const uint8_t f = VXFontStyleFlags(&*r->Font);
  if (f & 1) s.Include(TFontStyle::fsBold);
  if (f & 2) s.Include(TFontStyle::fsItalic);
  if (f & 4) s.Include(TFontStyle::fsUnderline);
  if (f & 8) s.Include(TFontStyle::fsStrikeOut);
  return s;
}

void TVistrelVect::SetObjectUserData(int32_t hobj, void* Data) {
  TVXVObject* r = GetObjectRecord(hobj);
  if (!r) return;
  // The record takes ownership and later calls std::free, so Data must come from malloc or be
  // null. Passing the pointer already held does not free it.
  if (r->UserData != Data) std::free(r->UserData);
  r->UserData = Data;
  if (hobj != VXTemplateHandle) Update();
}

void TVistrelVect::SetObjectUserDataLength(int32_t hobj, int32_t Length) {
  TVXVObject* r = GetObjectRecord(hobj);
  if (!r) return;
  // Only the number is stored, with negative values taken as 0; the block is not resized.
  r->UserDataLength = std::max(0, Length);
  if (hobj != VXTemplateHandle) Update();
}

String TVistrelVect::GetObjectText(int32_t hobj) {
  TVXVObject* r = GetObjectRecord(hobj);
  return r && r->Text ? VXAnsiToUtf8(*r->Text, r->TextCharSet()) : String();
}

void TVistrelVect::SetObjectText(int32_t hobj, const String& Text) {
  TVXVObject* r = GetObjectRecord(hobj);
  if (!r) return;
  // The text is held as bytes in the record's character set, and GetObjectText converts it back
  // with the same one.
  r->Text = VXUtf8ToAnsi(Text, r->TextCharSet());
  // Keeps one format index per stored byte. Going from 3 to 5 bytes adds two entries of 0, and a
  // shorter text drops the tail.
  if (r->CharFormatIndexes) r->CharFormatIndexes->resize(r->Text->size(), 0);
  if (hobj != VXTemplateHandle) Update();
}

// ---------------------------------------------------------------------------
// Selection.

void TVistrelVect::AddToSelection(int32_t hobj) {
  // The list has to hold real indexes, so the newest handle is resolved first. Without records it
  // becomes -1, which the test below rejects.
  if (hobj == VXNewestHandle) hobj = static_cast<int32_t>(FRecords.size()) - 1;
  TVXVObject* r = GetObjectRecord(hobj);
  if (!r || hobj < 0 || !(r->Flags & vxofSelectable)) return;
  GrowFor(FSelected);
  // There is no search for an existing entry: selecting an object twice adds it twice, and
  // DeselectObject takes out one entry per call.
  FSelected.push_back(hobj);
}

void TVistrelVect::SelectObjectNotify(int32_t hobj) {
  AddToSelection(hobj);
  if (OnSelectObject) OnSelectObject(this);
}

bool TVistrelVect::IsObjectSelected(int32_t hobj) const {
  return std::find(FSelected.begin(), FSelected.end(), hobj) != FSelected.end();
}

void TVistrelVect::DeselectObject(int32_t hobj) {
  auto it = std::find(FSelected.begin(), FSelected.end(), hobj);
  if (it == FSelected.end()) return;
  FSelected.erase(it);
  if (OnSelectObject) OnSelectObject(this);
}

void TVistrelVect::DeselectAll() {
  FSelected.clear();
  if (OnSelectObject) OnSelectObject(this);
}

void TVistrelVect::DeselectAllAndUpdate() {
  DeselectAll();
  Update();
}

void TVistrelVect::GetSelectionBounds(TRect& B) {
  TVXBitmap* bmp = GetImageBitmap();
  // Starts turned inside out so that the first object sets the sides. In a 100 by 80 image, an
  // object at 10, 20, 30, 40 gives exactly that box. With nothing selected the result stays
  // inverted, with Left at the width and Right at 0.
  B = Rect(bmp ? bmp->GetWidth() : 0, bmp ? bmp->GetHeight() : 0, 0, 0);
  for (int32_t h : FSelected) {
    const TVXVObject* r = GetObjectRecord(h);
    if (!r) continue;
    // Both ends are compared on each side because lines and similar kinds keep unsorted corners.
    B.Left = std::min({B.Left, r->Left, r->Right});
    B.Top = std::min({B.Top, r->Top, r->Bottom});
    B.Right = std::max({B.Right, r->Left, r->Right});
    B.Bottom = std::max({B.Bottom, r->Top, r->Bottom});
  }
}

// ---------------------------------------------------------------------------
// Shared pictures.

TVXBitmap* TVistrelVect::GetPicture(int32_t Index) {
  if (Index < 0 || Index >= static_cast<int32_t>(FPictures.size())) return nullptr;
  return FPictures[static_cast<size_t>(Index)].Bitmap.get();
}

int32_t TVistrelVect::GetPictureRefCount(int32_t Index) const {
  if (Index < 0 || Index >= static_cast<int32_t>(FPictures.size())) return 0;
  return FPictures[static_cast<size_t>(Index)].RefCount;
}

int32_t TVistrelVect::FindEqualPicture(TVXBitmap* Bitmap) {
  for (int32_t i = static_cast<int32_t>(FPictures.size()) - 1; i >= 0; --i) {
    TVXBitmap* b = FPictures[static_cast<size_t>(i)].Bitmap.get();
    // Equality is judged by the bitmaps' contents, not by their addresses; released slots hold no
    // bitmap and are passed over.
    if (b && VXSameBitmaps(b, Bitmap)) return i;
  }
  return -1;
}

int32_t TVistrelVect::NewPictureSlot(std::unique_ptr<TVXBitmap> Bitmap) {
  // Released slots are filled first, so an index may stand for a different picture later on.
  for (size_t i = 0; i < FPictures.size(); ++i)
    if (!FPictures[i].Bitmap) {
      FPictures[i].Bitmap = std::move(Bitmap);
      // The new slot starts with one reference, which belongs to the caller.
      FPictures[i].RefCount = 1;
      return static_cast<int32_t>(i);
    }
  FPictures.push_back({std::move(Bitmap), 1});
  return static_cast<int32_t>(FPictures.size()) - 1;
}

void TVistrelVect::ReleasePicture(int32_t Index) {
  if (Index < 0 || Index >= static_cast<int32_t>(FPictures.size())) return;
  TVXVPictureSlot& s = FPictures[static_cast<size_t>(Index)];
  // The last release empties the slot but leaves it in the list, because erasing it would shift
  // the indexes held by other records. PackPictures is what closes the gaps.
  if (s.RefCount <= 1) {
    s.Bitmap.reset();
    s.RefCount = 0;
  } else {
    --s.RefCount;
  }
}

void TVistrelVect::SetObjectPicture(int32_t hobj, TVXBitmap* Bitmap) {
  TVXVObject* r = GetObjectRecord(hobj);
  if (!r) return;
  const int32_t old = r->PictureIndex;
  r->PictureIndex = -1;
  ReleasePicture(old);
  if (!Bitmap) return;
  // When sharing is on, an equal picture already held gains a reference instead of being stored
  // again.
  if (FShareBitmaps) {
    const int32_t i = FindEqualPicture(Bitmap);
    if (i >= 0) {
      ++FPictures[static_cast<size_t>(i)].RefCount;
      r->PictureIndex = i;
      return;
    }
  }
  // The view stores its own copy, so the caller keeps ownership of Bitmap.
  auto copy = std::make_unique<TVXBitmap>();
  copy->Assign(Bitmap);
  r->PictureIndex = NewPictureSlot(std::move(copy));
}

void TVistrelVect::SetObjectPictureIndex(int32_t hobj, int32_t Index) {
  TVXVObject* r = GetObjectRecord(hobj);
  if (!r) return;
  const int32_t old = r->PictureIndex;
  r->PictureIndex = -1;
  // The slot is taken before the old one is released: they may be the same.
  if (Index < 0 || !GetPicture(Index)) {
    ReleasePicture(old);
    // A negative index is stored as given, while an index of a missing or empty slot becomes -1.
    r->PictureIndex = Index < 0 ? Index : -1;
    return;
  }
  if (FShareBitmaps) {
    // If the object already holds the only reference to this slot, the count goes from 1 to 2 and
    // back to 1. Releasing first would have destroyed the picture.
    ++FPictures[static_cast<size_t>(Index)].RefCount;
    r->PictureIndex = Index;
  } else {
    auto copy = std::make_unique<TVXBitmap>();
    copy->Assign(GetPicture(Index));
    r->PictureIndex = NewPictureSlot(std::move(copy));
  }
  ReleasePicture(old);
}

void TVistrelVect::SetObjectPictureFromIcon(int32_t hobj, HICON Icon, int32_t Width, int32_t Height) {
  if (!Icon || Width <= 0 || Height <= 0) return;
  TBitmap bmp;
  bmp.SetPixelFormat(TPixelFormat::pf24bit);
  bmp.SetSize(Width, Height);
  // The see-through parts of the icon show this white, since the stored picture is a plain 24-bit
  // one.
  bmp.GetCanvas()->GetBrush()->SetColor(clWhite);
  bmp.GetCanvas()->FillRect(Rect(0, 0, Width, Height));
  DrawIconEx(bmp.GetCanvas()->GetHandle(), 0, 0, Icon, Width, Height, 0, nullptr, DI_NORMAL);
  TVXBitmap pic;
  pic.CopyFromTBitmap(&bmp);
  SetObjectPicture(hobj, &pic);
  if (hobj != VXTemplateHandle) Update();
}

void TVistrelVect::PackPictures() {
  // Maps old indexes to new ones: with a picture, an empty slot and a picture, the map is 0, -1,
  // 1.
  std::vector<int32_t> map(FPictures.size(), -1);
  std::vector<TVXVPictureSlot> packed;
  for (size_t i = 0; i < FPictures.size(); ++i) {
    if (!FPictures[i].Bitmap) continue;
    map[i] = static_cast<int32_t>(packed.size());
    packed.push_back(std::move(FPictures[i]));
  }
  FPictures = std::move(packed);
  // Each index must pass through the map exactly once, since a second pass would treat a new index
  // as an old one.
  auto renumber = [&map](TVXVObject& r) {
    if (r.PictureIndex >= 0)
      r.PictureIndex = r.PictureIndex < static_cast<int32_t>(map.size()) ? map[static_cast<size_t>(r.PictureIndex)] : -1;
  };
  renumber(FTemplate);
  // Objects are reached through FObjects, so a record not listed there keeps its old index.
  for (int32_t h : FObjects)
    if (TVXVObject* r = GetObjectRecord(h)) renumber(*r);
}

// ---------------------------------------------------------------------------
// Copying.

int32_t TVistrelVect::CopyObjectTo(int32_t hobj, TVistrelVect* Target) {
  TVXVObject* src = GetObjectRecord(hobj);
  if (!src || !Target) return VXNoHandle;
  // Works on a copy because Target may be this same view, whose record array can move while
  // AddObject grows it.
  TVXVObject rec(*src);
  const bool withPicture = rec.Kind == vxokPicture || (rec.Kind == vxokMemo && rec.MemoHasPicture);
  int32_t slot = -1;
  if (withPicture) {
    // The index means a slot of this view, not of Target, so it is dropped until the picture has a
    // slot over there.
    rec.PictureIndex = -1;
    if (TVXBitmap* p = GetPicture(src->PictureIndex)) {
      auto copy = std::make_unique<TVXBitmap>();
      copy->Assign(p);
      slot = Target->NewPictureSlot(std::move(copy));
      rec.PictureIndex = slot;
    }
  }
  // If Target shares bitmaps, the object takes a second reference to the slot. If not, it gets a
  // copy in another slot, and the release below empties this one.
  const int32_t h = Target->AddObject(rec);
  // AddObject raised the slot's count for the new object; the slot was made for it alone.
  if (slot >= 0) Target->ReleasePicture(slot);
  Target->Update();
  return h;
}

void TVistrelVect::CopyObjectsTo(TVistrelVect* Target) {
  if (!Target) return;
  // When Target is this view, the copies are appended to FObjects during the loop, so the loop
  // runs over a list taken beforehand.
  const std::vector<int32_t> order = FObjects;
  for (int32_t h : order) CopyObjectTo(h, Target);
  Target->Update();
}

void TVistrelVect::Assign(TPersistent* Source) {
  TVistrelView::Assign(Source);
  // Assigning null empties the view. A source of another class gets only what the base class
  // copies, and the objects here stay.
  if (!Source) {
    CancelInteraction();
    RemoveAllObjects();
    return;
  }
  auto* src = dynamic_cast<TVistrelVect*>(Source);
  if (!src || src == this) return;
  CancelInteraction();
  RemoveAllObjects();
  src->CopyObjectsTo(this);
  // Goes through the setter so that the unit scales are recomputed along with the value.
  SetMeasureScale(src->MeasureScale);
  DoVectorialChanged();
  Update();
}

// ---------------------------------------------------------------------------
// Units and settings.

void TVistrelVect::ComputeUnitScale(TVXUnits Unit, double& ScaleX, double& ScaleY) {
  VXUnitScale(Unit, GetDpiX(), GetDpiY(), MeasureScale, ScaleX, ScaleY);
}

void TVistrelVect::SetMUnit(TVXUnits Value) {
  FMUnit = Value;
  // The template follows the view's unit; records already in the view keep their own.
  FTemplate.MeasureUnit = Value;
  ComputeUnitScale(FMUnit, FUnitScaleX, FUnitScaleY);
  RefreshMeasureHint();
}

void TVistrelVect::SetMeasureScale(double Value) {
  MeasureScale = Value;
  ComputeUnitScale(FMUnit, FUnitScaleX, FUnitScaleY);
  RefreshMeasureHint();
  Update();
}

void TVistrelVect::SetFloatDigits(int32_t Value) {
  FFloatDigits = Value;
  RefreshMeasureHint();
}

void TVistrelVect::SetFloatPrecision(int32_t Value) {
  FFloatPrecision = Value;
  RefreshMeasureHint();
}

String TVistrelVect::FormatMeasure(double Value) {
  const int32_t digits = std::clamp(FFloatDigits, 0, 18);
  const int32_t precision = std::clamp(FFloatPrecision, 1, 18);
  // Infinity and NaN have no usable digit count, so they leave before the logarithm is taken.
  if (!std::isfinite(Value)) return Format("%g", Value);
  // Fixed notation, but no more significant digits than the precision allows.
  const double mag = Value == 0 ? 0 : std::floor(std::log10(std::fabs(Value))) + 1;
  // For 123.456 with 2 digits and precision 4, mag is 3 and one decimal is allowed, giving 123.5.
  // Values below 1 count as no whole digits, so the full precision is left for decimals.
  const int32_t allowed = std::max(0, precision - static_cast<int32_t>(std::max(0.0, mag)));
  return Format("%.*f", std::min(digits, allowed), Value);
}

void TVistrelVect::SetZoomObjectsWidth(bool Value) {
  FZoomObjectsWidth = Value;
  Update();
}

void TVistrelVect::SetBitmapResampleFilter(TResampleFilter Value) {
  FBitmapResampleFilter = Value;
  Update();
}

void TVistrelVect::SetObjAntialias(bool Value) {
  if (FObjAntialias == Value) return;
  FObjAntialias = Value;
  Update();
}

void TVistrelVect::SetObjGripImage(TPicture* Value) {
  FObjGripImage->Assign(Value);
  // An empty image leaves the grip size as it was. A 9 by 7 image gives a half size of 4, from the
  // longer side.
  if (FObjGripImage->GetWidth() > 0 || FObjGripImage->GetHeight() > 0)
    GripHalfSize = std::max(FObjGripImage->GetWidth(), FObjGripImage->GetHeight()) / 2;
}

void TVistrelVect::SetDpiX(int32_t Value) {
  TVistrelView::SetDpiX(Value);
  ComputeUnitScale(FMUnit, FUnitScaleX, FUnitScaleY);
  RefreshMeasureHint();
  Update();
}

void TVistrelVect::SetDpiY(int32_t Value) {
  TVistrelView::SetDpiY(Value);
  ComputeUnitScale(FMUnit, FUnitScaleX, FUnitScaleY);
  RefreshMeasureHint();
  Update();
}

void TVistrelVect::SetMouseInteract(TVXMouseInteract Value) {
  TVistrelView::SetMouseInteract(Value);
  // Any mouse interaction of the base view switches the object interactions off, except measuring
  // area and perimeter. An empty set leaves them as they are.
  if (!Value.Empty()) {
    const bool area = ObjectInteract.Contains(oiMeasureArea), perimeter = ObjectInteract.Contains(oiMeasurePerimeter);
    ObjectInteract = TVXObjectInteract();
    if (area) ObjectInteract.Include(oiMeasureArea);
    if (perimeter) ObjectInteract.Include(oiMeasurePerimeter);
  }
  CancelInteraction();
}

void TVistrelVect::Update() {
  TVistrelView::Update();
  // The editor is placed after the base update and on each call, so it follows changes to the
  // edited object.
  PlaceTextEditor();
}

void TVistrelVect::DoViewChange(int32_t Change) {
  TVistrelView::DoViewChange(Change);
  if (EditingObject >= 0) PlaceTextEditor();
}

void TVistrelVect::OffsetMouseAnchors(int32_t DX, int32_t DY) {
  TVistrelView::OffsetMouseAnchors(DX, DY);
  OffsetEditAnchors(DX, DY);
}

void TVistrelVect::WMSize(TMessage& M) {
  TVistrelView::WMSize(M);
  CancelInteraction();
  Update();
}

void TVistrelVect::CancelInteraction() {
  EndGesture();
  // Remembered beforehand, since EditingObject is reset below and the redraw is needed only if an
  // edit was open.
  const bool editing = EditingObject >= 0;
  EndTextEdit();
  EditingObject = -1;
  if (editing) Update();
}

// ---------------------------------------------------------------------------
// Notifications.

void TVistrelVect::DoVectorialChanged() {
  FObjectsChanged = true;
  // Arms DoVectorialChangedOnce again, so its next call will notify.
  FChangedOnceArmed = true;
  if (OnVectorialChanged) OnVectorialChanged(this);
}

void TVistrelVect::DoVectorialChangedOnce() {
  // Notifies only if armed and then disarms, so a run of calls raises the event at most once until
  // something arms it again.
  if (FChangedOnceArmed && OnVectorialChanged) OnVectorialChanged(this);
  FChangedOnceArmed = false;
}

void TVistrelVect::DoObjectMoveResize(int32_t hobj, int32_t Grip, int32_t& DX, int32_t& DY) {
  // Bit 7 of the grip is stripped for the handler, so 0x83 arrives as 3. DX and DY go by
  // reference, which lets the handler change the movement.
  if (OnObjectMoveResize) OnObjectMoveResize(this, hobj, Grip & 0x7F, DX, DY);
}

void TVistrelVect::DoObjectClick(int32_t hobj) {
  if (OnObjectClick) OnObjectClick(this, hobj);
}

void TVistrelVect::DoObjectDblClick(int32_t hobj) {
  if (OnObjectDblClick) OnObjectDblClick(this, hobj);
}

void TVistrelVect::DoObjectOver(int32_t hobj) {
  if (OnObjectOver) OnObjectOver(this, hobj);
}

void TVistrelVect::DoNewObject(int32_t hobj) {
  if (OnNewObject) OnNewObject(this, hobj);
}

void TVistrelVect::DoUserSelectObject(int32_t hobj) {
  if (OnUserSelectObject) OnUserSelectObject(this, hobj);
}

void TVistrelVect::DoUserDeselectObject(int32_t hobj) {
  if (OnUserDeselectObject) OnUserDeselectObject(this, hobj);
}

void TVistrelVect::SetObjectDrawOption(bool Value) {
  SupersampleObjects = Value;
  Update();
}

void TVistrelVect::FastDrawTimer(TObject*) {
  // While the button is down the timer stays enabled and asks again at its next tick, set to 50 ms
  // in the constructor.
  if (VXIsPrimaryMouseDown()) return;
  FRedrawTimer->SetEnabled(false);
  // Cleared before Update, so the repaint already finds fast drawing switched off.
  FastDraw = false;
  Update();
}
