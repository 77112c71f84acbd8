// Shared by the I/O component tests: the library start-up, the Pillow/numpy oracle,
// temporary files, test pictures, and a minimal window view that records the
// messages a worker thread sends it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "controls.h"
#include "vistrelio.h"

namespace iotest {

// Starts the I/O unit once for the test program.
void StartIO();

// Runs a Python program (Pillow, numpy) and returns its standard output.
std::string Python(const std::string& Program, const std::vector<std::string>& Args = {});

// W x H x 3 RGB bytes, rows from the top.
struct TRgb {
  int32_t Width = 0, Height = 0;
  std::vector<uint8_t> Rgb;
};
TRgb PillowRgb(const std::string& Path);
TRgb BitmapRgb(TVXBitmap* Bitmap);
int MaxDifference(const TRgb& A, const TRgb& B);

// Everything of a picture an operation must keep or give whole: its shape, format,
// bytes, palette and alpha.
struct TSnapshot {
  int32_t Width = 0, Height = 0;
  TVXPixelFormat Format = vxNoFormat;
  std::vector<uint8_t> Rows, Alpha;
  std::vector<uint8_t> Palette;
  bool operator==(const TSnapshot&) const = default;
};
TSnapshot SnapshotOf(TVXBitmap* B);

// A colourful deterministic vx24RGB picture.
std::unique_ptr<TVXBitmap> MakePicture(int32_t Width, int32_t Height);

// A fresh empty folder, removed with its content when the object goes.
class TTempDir {
 public:
  // A new folder in Parent (/tmp by default).
  explicit TTempDir(const std::string& Parent = "/tmp");
  ~TTempDir();
  std::string operator/(const std::string& Name) const { return FPath + "/" + Name; }
  const std::string& Path() const { return FPath; }

 private:
  std::string FPath;
};

// A grey TIFF of Pages one-pixel pages, page I holding the value I mod 256, its
// directories one after another (written by Python's struct module).
void WriteManyPageTiff(const std::string& Path, int32_t Pages);

std::vector<uint8_t> ReadFileBytes(const std::string& Path);
void WriteFileBytes(const std::string& Path, const std::vector<uint8_t>& Bytes);

// A window view with one image: what the I/O component needs of a view, and a record
// of the worker messages it received (with the thread they arrived on).
class TTestView : public TCustomControl, public virtual IVXView {
 public:
  explicit TTestView(TComponent* AOwner);
  ~TTestView() override;
  TComponent* GetViewComponent() override { return this; }
  TVXBitmapChangeHandle AddBitmapChangeHandler(TVXBitmapChangeEvent Callback, TObject* Owner) override;
  void RemoveBitmapChangeHandler(TVXBitmapChangeHandle Handle) override;
  int32_t GetBackground() override { return FBackground; }
  void SetBackground(int32_t Value) override { FBackground = Value; }
  TBitmap* GetLegacyBitmap() override { return nullptr; }
  TVXBitmap* GetImageBitmap() override { return &Image; }
  void DoImageChange() override { ++ImageChanges; }
  void SetDpiX(int32_t Value) override { DpiX = Value; }
  void SetDpiY(int32_t Value) override { DpiY = Value; }
  void Update() override { ++Updates; }

  struct TRecord {
    UINT Msg;
    WPARAM WParam;
    bool MainThread;
    LPARAM LParam = 0;
  };
  std::vector<TRecord> Received;
  std::function<void(UINT, WPARAM)> OnWorkerMessage;
  TVXBitmap Image;
  int32_t FBackground = 0;
  int32_t DpiX = 0, DpiY = 0, ImageChanges = 0, Updates = 0;

 protected:
  void WndProc(TMessage& Message) override;

 private:
  std::vector<TVXBitmapChangeEvent> FHandlers;
};

}  // namespace iotest
