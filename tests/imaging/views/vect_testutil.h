// Helpers of the vector-object view tests: a shown form holding a borderless
// TVistrelVect over a white picture, and builders of object records.
#pragma once

#include "views_testutil.h"
#include "vxvect.h"

struct TVectHost {
  std::unique_ptr<TForm> Form;
  TVistrelVect* View = nullptr;
  TVectHost(int32_t W, int32_t H, int32_t ImageW = 0, int32_t ImageH = 0) {
    EnsureHeadless();
    Application->ResetTerminated();
    Form = std::make_unique<TForm>(nullptr);
    Form->SetBounds(50, 50, W + 40, H + 60);
    Form->Show();
    View = new TVistrelVect(Form.get());
    View->SetBorderStyle(bsNone);
    View->SetParent(Form.get());
    View->SetScrollBars(ssNone);
    View->SetBounds(0, 0, W, H);
    TVXBitmap* b = View->GetImageBitmap();
    b->Allocate(ImageW > 0 ? ImageW : W, ImageH > 0 ? ImageH : H, vx24RGB);
    b->Fill(0xFFFFFF);
    View->Update();
    Application->ProcessMessages();
  }
  void Pump() { Application->ProcessMessages(); }
};

inline TVXVObject MakeObject(TVXObjectKind Kind, int32_t L, int32_t T, int32_t R, int32_t B) {
  TVXVObject o;
  o.Kind = Kind;
  o.Left = L, o.Top = T, o.Right = R, o.Bottom = B;
  return o;
}
