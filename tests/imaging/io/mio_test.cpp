// Multi-image I/O: the parameter sets follow the thumbnail view's image list,
// the dialog for all images shares set 0's settings, acquisitions land in order.
#include <gtest/gtest.h>

#include <functional>

#include "io_testutil.h"
#include "iopreviews.h"
#include "uibackend.h"
#include "vxmio.h"
#include "vxmview.h"
#include "vxwords.h"

using namespace iotest;

namespace {

// A thumbnail view reduced to its image list and its change notification.
class TFakeMView : public TComponent, public IVXMultiImageView {
 public:
  // Widths run 8, 9, 10 and so on at a common height of 6, so a picture can be told by its width.
  explicit TFakeMView(int32_t Count) : TComponent(nullptr) {
    for (int32_t i = 0; i < Count; ++i) Images.push_back(MakePicture(8 + i, 6));
  }
  // Tells each handler that the view is going, by true as the last argument. The loop runs over a
  // copy because a handler may remove itself, which would otherwise invalidate the iteration.
  ~TFakeMView() override {
    auto handlers = Handlers;
    for (auto& [h, f] : handlers) f(nullptr, nullptr, true);
  }
  TComponent* GetMViewComponent() override { return this; }
  // Handles count up from 1, so 0 is never given out and a removed handle is not reused.
  TVXBitmapChangeHandle AddBitmapChangeHandler(TVXBitmapChangeEvent Callback, TObject*) override {
    Handlers.emplace_back(++LastHandle, std::move(Callback));
    return LastHandle;
  }
  void RemoveBitmapChangeHandler(TVXBitmapChangeHandle Handle) override {
    std::erase_if(Handlers, [&](auto& e) { return e.first == Handle; });
  }
  int32_t GetImageCount() const override { return static_cast<int32_t>(Images.size()); }
  // The list changes before the notification, so a handler that asks for the count already sees
  // the new image. Index may equal the count, which appends.
  void InsertImage(int32_t Index) override {
    Images.insert(Images.begin() + Index, std::make_unique<TVXBitmap>());
    Changed(1, Index, 0);
  }
  void DeleteImage(int32_t Index) {
    Images.erase(Images.begin() + Index);
    Changed(2, Index, 0);
  }
  void MoveImage(int32_t Index, int32_t NewIndex) {
    auto b = std::move(Images[Index]);
    Images.erase(Images.begin() + Index);
    // The clamp uses the count after the erase: moving image 2 of five to 10 leaves four, so it
    // goes in at 4, the end.
    Images.insert(Images.begin() + std::min<int32_t>(NewIndex, GetImageCount()), std::move(b));
    // Reports NewIndex as it was passed, not clamped, so a listener has to deal with a target past
    // the end itself.
    Changed(3, Index, NewIndex);
  }
  void SwapImages(int32_t A, int32_t B) {
    std::swap(Images[A], Images[B]);
    Changed(4, A, B);
  }
  int32_t GetSelectedImage() const override { return Selected; }
  void SetSelectedImage(int32_t Index) override { Selected = Index; }
  // The caller owns the returned bitmap. A bad index throws from at().
  std::unique_ptr<TVXBitmap> GetImageCopy(int32_t Index) override {
    auto b = std::make_unique<TVXBitmap>();
    b->Assign(Images.at(Index).get());
    return b;
  }
  // Unlike the calls that alter the list, this sends no change notification.
  void SetImageBitmap(int32_t Index, TVXBitmap* Bitmap) override { Images.at(Index)->Assign(Bitmap); }
  void SetImageDelayTime(int32_t Index, int32_t Ms) override { Delays[Index] = Ms; }
  int32_t GetLastChangeKind() const override { return Kind; }
  int32_t GetLastChangeIndex() const override { return Index; }
  int32_t GetLastChangeParam() const override { return Param; }
  void Update() override { ++Updates; }

  std::vector<std::unique_ptr<TVXBitmap>> Images;
  std::map<int32_t, int32_t> Delays;
  int32_t Selected = -1, Updates = 0;

 private:
  // The callback carries no details of the change, so kind, index and parameter are stored first
  // for handlers to read through the GetLastChange methods. Kinds are 1 insert, 2 delete, 3 move
  // and 4 swap; Param has a meaning only for the last two.
  void Changed(int32_t K, int32_t I, int32_t P) {
    Kind = K, Index = I, Param = P;
    auto handlers = Handlers;
    for (auto& [h, f] : handlers) f(nullptr, nullptr, false);
  }
  std::vector<std::pair<TVXBitmapChangeHandle, TVXBitmapChangeEvent>> Handlers;
  TVXBitmapChangeHandle LastHandle = 0;
  int32_t Kind = 0, Index = 0, Param = 0;
};

// Each set marked with its own quality, so moves can be followed.
void MarkSets(TVistrelMIO& M) {
  for (int32_t i = 0; i < M.GetParamsCount(); ++i) M.GetParams(i)->JPEGQuality = 10 + i;
}

std::vector<int32_t> Qualities(TVistrelMIO& M) {
  std::vector<int32_t> q;
  for (int32_t i = 0; i < M.GetParamsCount(); ++i) q.push_back(M.GetParams(i)->JPEGQuality);
  return q;
}

TEST(MultiImageIO, SetsFollowTheViewsImageList) {
  TFakeMView view(3);
  TVistrelMIO mio(nullptr);
  mio.SetAttachedMView(&view);
  ASSERT_EQ(mio.GetParamsCount(), 3);
  EXPECT_EQ(mio.GetParams(0)->JPEGQuality, TIOParamsVals().JPEGQuality);
  EXPECT_EQ(mio.GetParams(3), nullptr);
  EXPECT_EQ(mio.GetParams(-1), nullptr);

  MarkSets(mio);
  mio.GetParams(0)->FileName = "first.jpg";
  // Qualities 10, 11, 12 become 10, 10, 11, 12. The file name set just above must stay with the
  // old first set, now at index 1.
  view.InsertImage(0);  // takes the compression settings of the former first set
  EXPECT_EQ(Qualities(mio), (std::vector<int32_t>{10, 10, 11, 12}));
  EXPECT_EQ(mio.GetParams(0)->FileName, "");
  view.InsertImage(4);  // appended: those of the last set
  EXPECT_EQ(Qualities(mio), (std::vector<int32_t>{10, 10, 11, 12, 12}));

  // Marked afresh because the inserts left duplicates (10 twice, 12 twice), which would hide a
  // wrong move.
  MarkSets(mio);
  // From 10, 11, 12, 13, 14 the set marked 12 is taken out and put last.
  view.MoveImage(2, 10);  // past the end: to the end
  EXPECT_EQ(Qualities(mio), (std::vector<int32_t>{10, 11, 13, 14, 12}));
  view.SwapImages(0, 4);
  EXPECT_EQ(Qualities(mio), (std::vector<int32_t>{12, 11, 13, 14, 10}));
  view.DeleteImage(1);
  EXPECT_EQ(Qualities(mio), (std::vector<int32_t>{12, 13, 14, 10}));
  // A negative source and a move onto itself both leave the order alone.
  mio.MoveParams(-1, 2);
  mio.MoveParams(1, 1);
  EXPECT_EQ(Qualities(mio), (std::vector<int32_t>{12, 13, 14, 10}));
}

TEST(MultiImageIO, ViewGoneDetaches) {
  TVistrelMIO mio(nullptr);
  {
    // The inner scope destroys the view before the I/O component, which must then drop its pointer
    // but keep its two sets.
    TFakeMView view(2);
    mio.SetAttachedMView(&view);
  }
  EXPECT_EQ(mio.GetAttachedMView(), nullptr);
  EXPECT_EQ(mio.GetParamsCount(), 2);
  EXPECT_FALSE(mio.DoPreviews(0, ioppAllPages));
}

// Answers the previews dialog by Answer once it is first activated.
void AnswerPreviews(TVistrelMIO& Mio, std::function<void(TfIOPreviews*)> Answer) {
  // Answer is captured by value, since the handler runs after this function has returned.
  Mio.OnIOPreview = [Answer](TObject*, TForm* Form) {
    auto* d = static_cast<TfIOPreviews*>(Form);
    d->OnActivate = [d, Answer](TObject* s) {
      // Read before FormActivate runs, so that a later activation does not answer the dialog a
      // second time.
      const bool first = !d->GetActivated();
      // Assigning OnActivate replaces the form's own handler, so it is called here by hand.
      d->FormActivate(s);
      if (first) Answer(d);
    };
  };
}

TEST(MultiImageIO, PreviewsForAllImagesShareTheFirstSetsSettings) {
  if (!HeadlessBackend()) SetUIBackend(std::make_unique<THeadlessBackend>());
  StartIO();
  if (VXMessageTable[msEnglish][0].empty()) VXFillMessageTable();
  TFakeMView view(3);
  TVistrelMIO mio(nullptr);
  mio.SetAttachedMView(&view);
  mio.SimplifiedParamsDialogs = false;
  MarkSets(mio);
  for (int32_t i = 0; i < 3; ++i) {
    mio.GetParams(i)->FileType = vxftJPEG;
    mio.GetParams(i)->FileName = Format("f%d", i);
  }
  AnswerPreviews(mio, [](TfIOPreviews* d) {
    d->Edit22->SetText("55");
    HeadlessBackend()->KeyPress(d->GetHandle(), VK_RETURN);  // OK, read by the modal loop
  });
  // Index -1 asks for all images. The sets start at 10, 11, 12, and the 55 typed once must reach
  // all three.
  ASSERT_TRUE(mio.DoPreviews(-1, ioppCurrentPage));
  EXPECT_EQ(view.Selected, 0);  // none was selected: the first is
  EXPECT_EQ(Qualities(mio), (std::vector<int32_t>{55, 55, 55}));
  // Only settings are shared; each set keeps its own file name.
  EXPECT_EQ(mio.GetParams(2)->FileName, "f2");
  EXPECT_GT(view.Updates, 0);
  // Apply writes into the first set; a Cancel after it still leaves every image
  // with the first set's settings.
  mio.PreviewsParams = TIOPreviewsParams{ioppApplyButton};
  AnswerPreviews(mio, [](TfIOPreviews* d) {
    d->Edit22->SetText("33");
    d->Button4Click(d->Button4);  // Apply
    HeadlessBackend()->KeyPress(d->GetHandle(), VK_ESCAPE);
  });
  // False reports the Cancel, yet the 33 applied before it has reached every set.
  EXPECT_FALSE(mio.DoPreviews(-1, ioppCurrentPage));
  EXPECT_EQ(Qualities(mio), (std::vector<int32_t>{33, 33, 33}));
}

TEST(MultiImageIO, AcquisitionsLandInOrder) {
  TFakeMView view(0);
  TVistrelMIO mio(nullptr);
  mio.SetAttachedMView(&view);
  std::vector<int32_t> landed;
  mio.OnAfterAcquireBitmap = [&](TObject*, int32_t i) { landed.push_back(i); };
  for (int32_t w : {5, 7}) {
    auto b = MakePicture(w, 4);
    TIOParamsVals* p = nullptr;
    mio.ReceiveAcquiredBitmap(b.get(), p);
    // The call points p at the set belonging to the index the picture landed on, not at a separate
    // copy.
    EXPECT_EQ(p, mio.GetParams(landed.back()));
  }
  EXPECT_EQ(landed, (std::vector<int32_t>{0, 1}));
  ASSERT_EQ(view.GetImageCount(), 2);
  EXPECT_EQ(view.Images[0]->GetWidth(), 5);
  EXPECT_EQ(view.Images[1]->GetWidth(), 7);
  EXPECT_EQ(view.Delays[1], 100);
  EXPECT_EQ(mio.GetParamsCount(), 2);
  // A handler that sets Handled takes the picture over, so the view's count stays at 2.
  mio.OnAcquireBitmap = [](TObject*, TVXBitmap*, bool& Handled) { Handled = true; };
  TIOParamsVals* p = nullptr;
  mio.ReceiveAcquiredBitmap(view.Images[0].get(), p);
  EXPECT_EQ(view.GetImageCount(), 2);
}

// Repeats the insert, delete and acquire checks on the real TVistrelMView, whose notifications the
// fake imitates.
TEST(MultiImageIO, FollowsTheLibrarysThumbnailView) {
  if (!HeadlessBackend()) SetUIBackend(std::make_unique<THeadlessBackend>());
  StartIO();
  TVistrelMView view(nullptr);
  for (int32_t i = 0; i < 3; ++i) {
    view.InsertImage(i);
    // InsertImage adds only the cell; its picture is given separately.
    view.SetImageBitmap(i, MakePicture(10 + i, 8).get());
  }
  TVistrelMIO mio(nullptr);
  mio.SetAttachedMView(&view);
  ASSERT_EQ(mio.GetParamsCount(), 3);
  mio.GetParams(0)->JPEGQuality = 21;
  view.InsertImage(0);
  ASSERT_EQ(mio.GetParamsCount(), 4);
  // The inserted set takes 21 from the former first set, as with the fake view.
  EXPECT_EQ(mio.GetParams(0)->JPEGQuality, 21);
  view.DeleteImage(3);
  EXPECT_EQ(mio.GetParamsCount(), 3);
  auto picture = MakePicture(17, 5);
  TIOParamsVals* p = nullptr;
  mio.ReceiveAcquiredBitmap(picture.get(), p);
  ASSERT_EQ(view.GetImageCount(), 4);
  // With three images already there, the acquired picture lands in front: width 17 at index 0, and
  // p is that index's set.
  EXPECT_EQ(view.GetImageWidth(0), 17);
  EXPECT_EQ(p, mio.GetParams(0));
  EXPECT_EQ(mio.GetAttachedMView()->GetImageCopy(0)->GetWidth(), 17);
}

}  // namespace
