// The base view control, the shared view globals, the library's cursors and the
// gradient fill of the background styles.
#include "vxview.h"

#include <algorithm>

#include "forms.h"
#include "tarnwickres.h"
#include "vxutils.h"
#include "winpaint.h"

// Keeps the process-wide screen values, loads the cursor set and carries the border, resolution
// and notification logic of the base view. VXViewInitialize fills the globals on the first of its
// counted calls. A view stores its border settings and turns them into window styles only when a
// window is created, so changing one recreates an existing window. Bitmap-change handlers sit in a
// list of heap records whose addresses are the handles; registering, removing, notifying and
// destruction all work on that list.
int32_t VXScreenBitsPerPixel = 32;
bool VXRemoteSession = false;
int32_t VXEdgeWidth = 2, VXEdgeHeight = 2;
int32_t VXBorderWidth = 1, VXBorderHeight = 1;

// Order matters: index n becomes cursor 1778 + n, so an insertion renumbers every later cursor.
// Numeric entries are resource names, not cursor numbers: "1795" sits at index 19 and becomes
// cursor 1797.
const char* const VXViewCursorNames[VXViewCursorCount] = {
    "ZOOMMENO", "ZOOMPIU", "CROCE",   "GOMMA",   "MANO",    "PENNA",   "CROCE1",  "CROCE3",
    "MOVE2",    "MOVEY",   "MOVE1",   "MOVEX",   "MOVE",    "CROCE3+", "CROCE3-", "CROCE2",
    "CROCE2+",  "CROCE2-", "CROCE2-", "1795",    "1796",    "1797",    "1798",    "1799",
    "1800",     "1801",    "1802",    "1803",    "1803",    "1805",    "1806",    "1807",
    "1808",     "ROT1",    "ROT2",    "ROT3",    "ROT4"};

namespace {
int GViewUnitRefs = 0;
}

void VXViewInitialize() {
  if (GViewUnitRefs++ > 0) return;
  HDC dc = GetDC(nullptr);
  VXScreenBitsPerPixel = GetDeviceCaps(dc, BITSPIXEL);
  VXRemoteSession = VXIsRemoteSession();
  // A zero from GetDeviceCaps becomes 1, so the resolution can be used as a divisor.
  VXScreenDpiX = std::max(1, GetDeviceCaps(dc, LOGPIXELSX));
  VXScreenDpiY = std::max(1, GetDeviceCaps(dc, LOGPIXELSY));
  ReleaseDC(nullptr, dc);
  VXDefaultDpiX = 300;
  VXDefaultDpiY = 300;
  VXEdgeWidth = GetSystemMetrics(SM_CXEDGE);
  VXEdgeHeight = GetSystemMetrics(SM_CYEDGE);
  VXBorderWidth = GetSystemMetrics(SM_CXBORDER);
  VXBorderHeight = GetSystemMetrics(SM_CYBORDER);
}

// Extra calls leave the count at zero. The values stay as read until a start from zero reads them
// again.
void VXViewFinalize() {
  if (GViewUnitRefs > 0) --GViewUnitRefs;
}

void VXLoadViewCursors() {
  // Every view asks for them: read the images once for each screen, which keeps
  // them until they are replaced or it goes.
  static TScreen* loadedFor = nullptr;
  // Without a Screen nothing is marked as loaded, so a later call can still do the work.
  if (!Screen || loadedFor == Screen) return;
  loadedFor = Screen;
  TarnwickRegisterResources();
  for (int32_t i = 1; i <= VXViewCursorCount; ++i)
    Screen->SetCursors(static_cast<TCursor>(VXViewCursorBase + i), LoadCursorFromResource(VXViewCursorNames[i - 1]));
}

// The window system here always has the gradient fill; there is no module to load.
bool VXLoadGradientFill() { return true; }

BOOL VXGradientFill(HDC DC, const TRIVERTEX* Vertices, UINT NumVertices, const GRADIENT_RECT* Mesh, UINT NumMesh,
                    UINT Mode) {
  return GradientFill(DC, Vertices, NumVertices, Mesh, NumMesh, Mode);
}

bool VXGradientFillRect(const TRect& Rect, HDC DC, TColor Color1, bool Vertical, TColor Color2) {
  if (!VXLoadGradientFill()) return false;
  const int32_t c1 = ColorToRGB(Color1), c2 = ColorToRGB(Color2);
  TRIVERTEX v[2];
  v[0].x = Rect.Left;
  v[0].y = Rect.Top;
  // A colour holds red in its low byte, while a vertex takes 16 bits per channel, so each byte
  // moves to the upper half: 0x6A240A gives red 0x0A00, green 0x2400 and blue 0x6A00.
  v[0].Red = static_cast<COLOR16>((c1 & 0xFF) << 8);
  v[0].Green = static_cast<COLOR16>(((c1 >> 8) & 0xFF) << 8);
  v[0].Blue = static_cast<COLOR16>(((c1 >> 16) & 0xFF) << 8);
  v[1].x = Rect.Right;
  v[1].y = Rect.Bottom;
  v[1].Red = static_cast<COLOR16>((c2 & 0xFF) << 8);
  v[1].Green = static_cast<COLOR16>(((c2 >> 8) & 0xFF) << 8);
  v[1].Blue = static_cast<COLOR16>(((c2 >> 16) & 0xFF) << 8);
  GRADIENT_RECT mesh;
  mesh.UpperLeft = 0;
  mesh.LowerRight = 1;
  return VXGradientFill(DC, v, 2, &mesh, 1, Vertical ? GRADIENT_FILL_RECT_V : GRADIENT_FILL_RECT_H) != 0;
}

// ---------------------------------------------------------------------------

TVXView::TVXView(TComponent* AOwner) : TCustomControl(AOwner) {
  FControlStyle.Include(csAcceptsControls);
  FControlStyle.Include(csOpaque);
  FControlStyle.Include(csReplicatable);
  FControlStyle.Include(csNeedsBorderPaint);
  FBackground = clBtnFace;
  FBorderStyle = bsSingle;
  TWinControl::SetCtl3D(true);
}

// Tells each handler, with true as the last argument, that the view is going. The record leaves
// the list before its callback runs, so a handler that removes itself finds nothing to erase.
// Derived parts are already destroyed here, so handlers must not use them.
TVXView::~TVXView() {
  while (!FHandlers.empty()) {
    std::unique_ptr<THandlerRecord> rec = std::move(FHandlers.front());
    FHandlers.erase(FHandlers.begin());
    if (rec->Callback) rec->Callback(rec->Owner, this, true);
  }
}

TVXBitmapChangeHandle TVXView::AddBitmapChangeHandler(TVXBitmapChangeEvent Callback, TObject* Owner) {
  auto rec = std::make_unique<THandlerRecord>();
  rec->Callback = std::move(Callback);
  rec->Owner = Owner;
  // The record stays at its heap address when the vector grows, which keeps the handle valid until
  // removal.
  const auto handle = reinterpret_cast<TVXBitmapChangeHandle>(rec.get());
  FHandlers.push_back(std::move(rec));
  return handle;
}

void TVXView::RemoveBitmapChangeHandler(TVXBitmapChangeHandle Handle) {
  auto it = std::find_if(FHandlers.begin(), FHandlers.end(), [Handle](const auto& r) {
    return reinterpret_cast<TVXBitmapChangeHandle>(r.get()) == Handle;
  });
  if (it != FHandlers.end()) FHandlers.erase(it);
}

// Passes false as the last argument: the image changed and the view lives on.
void TVXView::NotifyBitmapChange() {
  // A handler may register or remove handlers: walk a snapshot of the records
  // that are still present when their turn comes.
  std::vector<THandlerRecord*> snapshot;
  for (auto& r : FHandlers) snapshot.push_back(r.get());
  for (THandlerRecord* r : snapshot) {
    const bool alive = std::any_of(FHandlers.begin(), FHandlers.end(), [r](const auto& p) { return p.get() == r; });
    if (alive && r->Callback) r->Callback(r->Owner, this, false);
  }
}

void TVXView::SetBackground(TColor Value) { FBackground = Value; }

// Zero means no change, so SetDPI(300, 0) sets only the horizontal value.
void TVXView::SetDpiX(int32_t Value) {
  if (Value != 0) FDpiX = Value;
}

void TVXView::SetDpiY(int32_t Value) {
  if (Value != 0) FDpiY = Value;
}

void TVXView::SetDPI(int32_t X, int32_t Y) {
  SetDpiX(X);
  SetDpiY(Y);
}

void TVXView::SetBorderStyle(TBorderStyle Value) {
  if (Value == FBorderStyle) return;
  FBorderStyle = Value;
  // CreateParams reads the style only at creation; without a window yet, the next creation picks
  // it up.
  if (HandleAllocated()) RecreateWnd();
}

void TVXView::SetCtl3D(bool Value) {
  if (Value == GetCtl3D()) return;
  TWinControl::SetCtl3D(Value);
  if (HandleAllocated()) RecreateWnd();
}

void TVXView::CreateParams(TCreateParams& Params) {
  TCustomControl::CreateParams(Params);
  if (FBorderStyle == bsSingle) {
    if (GetCtl3D())
      Params.ExStyle |= WS_EX_CLIENTEDGE;
    else
      Params.Style |= WS_BORDER;
  }
  // Without these class flags a change of size no longer invalidates the whole client area.
  Params.WindowClass.style &= ~(CS_HREDRAW | CS_VREDRAW);
}

void TVXView::CMMouseEnter(TMessage& M) {
  TCustomControl::CMMouseEnter(M);
  if (OnMouseEnter) OnMouseEnter(this);
}

void TVXView::CMMouseLeave(TMessage& M) {
  TCustomControl::CMMouseLeave(M);
  if (OnMouseLeave) OnMouseLeave(this);
}
