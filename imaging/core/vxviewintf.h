// What the image core needs of an image view, as abstract interfaces. The views
// (a library above the core) implement them, so that the processing component can
// follow a view's current image, its selection and its layers without the core
// linking against the views.
//
// A view class derives from the interface of its kind with `public virtual`
// (IVXView for the base view, IVXLayeredView for a view with layers, IVXVectorView
// for a vector view), so that a layered view built on a base view holds a single
// IVXView. The processing component registers its bitmap-change handler with
// AddBitmapChangeHandler and asks the view's component for a free notification.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "classes.h"

class TVXBitmap;
class TVXMask;
class TBitmap;
class IVXView;

// The 16-byte identifier a layer receives at creation.
using TVXLayerID = std::array<uint8_t, 16>;

// Called with Destroying = false whenever the view's current image object changes
// and once with Destroying = true when the view goes away.
using TVXBitmapChangeEvent = std::function<void(TObject* Owner, IVXView* View, bool Destroying)>;

// A handle returned by AddBitmapChangeHandler; -1 means "never registered".
using TVXBitmapChangeHandle = intptr_t;

// One layer of a layered view.
class IVXLayer {
 public:
  virtual ~IVXLayer() = default;
  virtual TVXBitmap* GetLayerBitmap() = 0;
  virtual TVXLayerID GetLayerID() const = 0;
  // Appends one record: int32 total length (itself included), the 16-byte
  // identifier, the properties, a flag byte and, when WithBitmap, the raw bitmap.
  virtual void SaveToStream(TStream* Stream, bool WithBitmap) = 0;
  // Reads one such record and leaves the stream after it.
  virtual void LoadFromStream(TStream* Stream) = 0;
};

class IVXLayeredView;
class IVXVectorView;

// The base image view.
class IVXView {
 public:
  virtual ~IVXView() = default;
  // The component behind the view, for free notifications.
  virtual TComponent* GetViewComponent() = 0;
  virtual TVXBitmapChangeHandle AddBitmapChangeHandler(TVXBitmapChangeEvent Callback, TObject* Owner) = 0;
  // A negative or unknown handle is ignored.
  virtual void RemoveBitmapChangeHandler(TVXBitmapChangeHandle Handle) = 0;
  virtual int32_t GetBackground() = 0;  // a TColor
  virtual void SetBackground(int32_t Value) = 0;
  // The current image as a framework bitmap, or nil when the view keeps no such mirror.
  virtual TBitmap* GetLegacyBitmap() = 0;
  // The current image buffer (for a layered view, the current layer's bitmap) or nil.
  virtual TVXBitmap* GetImageBitmap() = 0;
  virtual void DoImageChange() = 0;
  virtual void SetDpiX(int32_t Value) = 0;
  virtual void SetDpiY(int32_t Value) = 0;
  // Rebuilds caches and layers after the image changed, and repaints.
  virtual void Update() = 0;
  // Non-nil when the view is a layered view (or a vector view).
  virtual IVXLayeredView* AsLayeredView() { return nullptr; }
  virtual IVXVectorView* AsVectorView() { return nullptr; }
};

// A view with layers and a selection.
class IVXLayeredView : public virtual IVXView {
 public:
  virtual bool GetHasSelection() = 0;
  virtual TVXMask* GetSelectionMask() = 0;
  // The selection polygon: pairs of 32-bit integers.
  virtual const int32_t* GetSelectionPoints() = 0;
  virtual int32_t GetSelectionPointCount() = 0;
  virtual void SaveSelectionToStream(TStream* Stream) = 0;
  virtual void LoadSelectionFromStream(TStream* Stream, int32_t Mode) = 0;
  virtual int32_t GetLayerCount() = 0;
  virtual IVXLayer* GetLayer(int32_t Index) = 0;
  virtual int32_t GetCurrentLayerIndex() = 0;
  IVXLayeredView* AsLayeredView() override { return this; }
};

// A layered view with vector objects.
class IVXVectorView : public virtual IVXLayeredView {
 public:
  virtual void SaveObjectsToStream(TStream* Stream) = 0;
  // False when the stream holds no readable objects (the objects then stay as they were).
  virtual bool LoadObjectsFromStream(TStream* Stream) = 0;
  IVXVectorView* AsVectorView() override { return this; }
};
