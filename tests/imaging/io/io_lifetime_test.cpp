// The components that follow a view (the I/O component, the processing component,
// the multi-image I/O component) and the views they follow may go in any order:
// neither side calls into the other after it is freed. Run under AddressSanitizer,
// a wrong order shows as a use-after-free report.
#include <gtest/gtest.h>

#include <functional>
#include <type_traits>

#include "io_testutil.h"
#include "uibackend.h"
#include "vistrelproc.h"
#include "vistrelview.h"
#include "vxmio.h"
#include "vxmview.h"

using namespace iotest;

namespace {

// A kind of view and a kind of component following it.
template <class TView, class TFollower>
struct TPairing {
  static void Attach(TFollower* Follower, TView* View) {
    if constexpr (std::is_same_v<TFollower, TVistrelMIO>) Follower->SetAttachedMView(View);
    else Follower->SetAttachedVistrel(View);
  }
  static bool Attached(TFollower* Follower) {
    if constexpr (std::is_same_v<TFollower, TVistrelMIO>) return Follower->GetAttachedMView() != nullptr;
    else return Follower->GetAttachedVistrel() != nullptr;
  }
};

// Each way of ending a view and a component that follows it: both are made, the
// component attached, and both freed in the order the case names. Owner is freed
// after the case.
template <class TView, class TFollower>
void RunEndingCases() {
  using P = TPairing<TView, TFollower>;
  struct TCase {
    const char* Name;
    std::function<void(TComponent* Owner)> Run;
  };
  const TCase cases[] = {
      {"view first, no owners",
       [](TComponent*) {
         auto* view = new TView(nullptr);
         auto* follower = new TFollower(nullptr);
         P::Attach(follower, view);
         delete view;
         EXPECT_FALSE(P::Attached(follower));
         delete follower;
       }},
      {"component first, no owners",
       [](TComponent*) {
         auto* view = new TView(nullptr);
         auto* follower = new TFollower(nullptr);
         P::Attach(follower, view);
         delete follower;
         delete view;
       }},
      {"one owner frees both, view made first",
       [](TComponent* Owner) {
         auto* view = new TView(Owner);
         P::Attach(new TFollower(Owner), view);
       }},
      {"one owner frees both, component made first",
       [](TComponent* Owner) {
         auto* follower = new TFollower(Owner);
         P::Attach(follower, new TView(Owner));
       }},
      {"view handed to another owner, then the component freed, then the view",
       [](TComponent* Owner) {
         TComponent other(nullptr);
         auto* view = new TView(Owner);
         auto* follower = new TFollower(Owner);
         P::Attach(follower, view);
         other.InsertComponent(view);
         delete follower;
       }},
      {"view taken from its owner, then the component freed, then the view",
       [](TComponent* Owner) {
         auto* view = new TView(Owner);
         auto* follower = new TFollower(Owner);
         P::Attach(follower, view);
         Owner->RemoveComponent(view);
         EXPECT_FALSE(P::Attached(follower));
         delete follower;
         delete view;
       }},
      {"component owned by the form the view sits on",
       [](TComponent*) {
         auto* form = new TForm(nullptr);
         auto* view = new TView(nullptr);
         view->SetParent(form);
         P::Attach(new TFollower(form), view);
         delete form;
       }},
  };
  StartIO();
  if (!HeadlessBackend()) SetUIBackend(std::make_unique<THeadlessBackend>());
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    auto owner = std::make_unique<TComponent>(nullptr);
    c.Run(owner.get());
  }
}

}  // namespace

TEST(FollowerLifetime, IOComponentAndViewEndInAnyOrder) { RunEndingCases<TVistrelView, TVistrelIO>(); }

TEST(FollowerLifetime, ProcessingComponentAndViewEndInAnyOrder) { RunEndingCases<TVistrelView, TVistrelProc>(); }

TEST(FollowerLifetime, MultiImageIOAndThumbnailViewEndInAnyOrder) { RunEndingCases<TVistrelMView, TVistrelMIO>(); }
