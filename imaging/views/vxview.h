// The base of the library's window views: TVXView is a custom control with a
// border, a background colour, a resolution, mouse enter/leave events and the list
// of bitmap-change handlers through which the processing and I/O components follow
// the view's image. The unit also holds the process-wide view globals (screen
// metrics, remote-session flag, edge metrics), the library's cursor numbers and
// the gradient fill used by the background styles.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "controls.h"
#include "forms.h"
#include "graphics.h"
#include "vxsettings.h"
#include "vxviewintf.h"

class TVXBitmap;

class TVXView : public TCustomControl, public virtual IVXView {
 public:
  explicit TVXView(TComponent* AOwner);
  ~TVXView() override;

  // IVXView.
  TComponent* GetViewComponent() override { return this; }
  TVXBitmapChangeHandle AddBitmapChangeHandler(TVXBitmapChangeEvent Callback, TObject* Owner) override;
  void RemoveBitmapChangeHandler(TVXBitmapChangeHandle Handle) override;
  TColor GetBackground() override { return FBackground; }
  void SetBackground(TColor Value) override;
  TBitmap* GetLegacyBitmap() override { return nullptr; }
  TVXBitmap* GetImageBitmap() override { return nullptr; }
  void DoImageChange() override {}
  void SetDpiX(int32_t Value) override;
  void SetDpiY(int32_t Value) override;
  void Update() override { TCustomControl::Update(); }

  virtual TVXBitmap* GetAlphaChannel() = 0;
  virtual bool HasAlphaChannel() = 0;
  virtual void RemoveAlphaChannel(bool Merge) = 0;
  virtual void LockUpdate() = 0;
  virtual int32_t UnlockUpdate() = 0;
  virtual int32_t UnlockUpdateNoRefresh() = 0;
  void SetDPI(int32_t X, int32_t Y);
  void NotifyBitmapChange();

  int32_t GetDpiX() const { return FDpiX; }
  int32_t GetDpiY() const { return FDpiY; }
  TBorderStyle GetBorderStyle() const { return FBorderStyle; }
  void SetBorderStyle(TBorderStyle Value);
  bool GetCtl3D() const { return TWinControl::GetCtl3D(); }
  void SetCtl3D(bool Value);
  int32_t GetBitmapChangeHandlerCount() const { return static_cast<int32_t>(FHandlers.size()); }

  TNotifyEvent OnMouseEnter, OnMouseLeave;

 protected:
  void CreateParams(TCreateParams& Params) override;
  void CMMouseEnter(TMessage& M) override;
  void CMMouseLeave(TMessage& M) override;

  TColor FBackground = clBtnFace;
  int32_t FDpiX = 0, FDpiY = 0;

 private:
  struct THandlerRecord {
    TVXBitmapChangeEvent Callback;
    TObject* Owner = nullptr;
  };
  TBorderStyle FBorderStyle = bsSingle;
  std::vector<std::unique_ptr<THandlerRecord>> FHandlers;
};

// Process-wide values filled once by the view unit's start-up.
extern int32_t VXScreenBitsPerPixel;
extern bool VXRemoteSession;
extern int32_t VXEdgeWidth, VXEdgeHeight;
extern int32_t VXBorderWidth, VXBorderHeight;
// Start-up and shut-down of the view units (reference-counted; the first start
// reads the screen and the metrics and sets the default resolution of 300 dpi).
void VXViewInitialize();
void VXViewFinalize();

// Number and resource names of the library's cursors: cursor 1777 + i is name i.
constexpr int32_t VXViewCursorCount = 37;
constexpr TCursor VXViewCursorBase = 1777;
extern const char* const VXViewCursorNames[VXViewCursorCount];
void VXLoadViewCursors();

// The gradient fill of the window system; available when VXLoadGradientFill is true.
bool VXLoadGradientFill();
BOOL VXGradientFill(HDC DC, const TRIVERTEX* Vertices, UINT NumVertices, const GRADIENT_RECT* Mesh, UINT NumMesh,
                    UINT Mode);
// A two-colour gradient over Rect: left to right, or top to bottom when Vertical.
bool VXGradientFillRect(const TRect& Rect, HDC DC, TColor Color1, bool Vertical, TColor Color2);
