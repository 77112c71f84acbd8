// The components that follow a view (the I/O component, the processing component,
// the multi-image I/O component) and the views they follow may go in any order:
// neither side calls into the other after it is freed. Run under AddressSanitizer,
// a wrong order shows as a use-after-free report.
#include <gtest/gtest.h>

#include <functional>
#include <map>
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

// Notes the order in which the watched components end: 'V' the view, 'F' the
// component following it.
class TEndProbe : public TComponent {
 public:
  TEndProbe() : TComponent(nullptr) {}
  ~TEndProbe() override {
    for (auto& [c, tag] : FTags) c->RemoveFreeNotification(this);
  }
  void Watch(TComponent* C, char Tag) {
    C->FreeNotification(this);
    FTags[C] = Tag;
  }
  String Ended;

 protected:
  void Notification(TComponent* AComponent, TOperation Operation) override {
    TComponent::Notification(AComponent, Operation);
    auto it = FTags.find(AComponent);
    if (Operation != TOperation::opRemove || it == FTags.end()) return;
    Ended += it->second;
    FTags.erase(it);
  }

 private:
  std::map<TComponent*, char> FTags;
};

// Each way of ending a view and a component that follows it: both are made, the
// component attached (the view then holds one more change handler, the component's),
// and both freed in the order the case names. Owner is freed after the case. A
// component freed first leaves the view without its handler; a view freed first
// leaves the component detached; both end once, in the named order.
template <class TView, class TFollower>
void RunEndingCases() {
  using P = TPairing<TView, TFollower>;
  struct TMade {
    TView* View;
    TFollower* Follower;
    int32_t Handlers;  // the view's handlers before the component attached
  };
  auto attach = [](TEndProbe& Probe, TView* View, TFollower* Follower) {
    Probe.Watch(View, 'V');
    Probe.Watch(Follower, 'F');
    const TMade made{View, Follower, View->GetBitmapChangeHandlerCount()};
    P::Attach(Follower, View);
    EXPECT_TRUE(P::Attached(Follower));
    EXPECT_EQ(View->GetBitmapChangeHandlerCount(), made.Handlers + 1);
    return made;
  };
  struct TCase {
    const char* Name;
    const char* Order;
    std::function<void(TComponent* Owner, TEndProbe& Probe)> Run;
  };
  const TCase cases[] = {
      {"view first, no owners", "VF",
       [&](TComponent*, TEndProbe& Probe) {
         const TMade m = attach(Probe, new TView(nullptr), new TFollower(nullptr));
         delete m.View;
         EXPECT_FALSE(P::Attached(m.Follower));
         delete m.Follower;
       }},
      {"component first, no owners", "FV",
       [&](TComponent*, TEndProbe& Probe) {
         const TMade m = attach(Probe, new TView(nullptr), new TFollower(nullptr));
         delete m.Follower;
         EXPECT_EQ(m.View->GetBitmapChangeHandlerCount(), m.Handlers);
         delete m.View;
       }},
      // The owner frees the last made first.
      {"one owner frees both, view made first", "FV",
       [&](TComponent* Owner, TEndProbe& Probe) {
         auto* view = new TView(Owner);
         attach(Probe, view, new TFollower(Owner));
       }},
      {"one owner frees both, component made first", "VF",
       [&](TComponent* Owner, TEndProbe& Probe) {
         auto* follower = new TFollower(Owner);
         attach(Probe, new TView(Owner), follower);
       }},
      {"view handed to another owner, then the component freed, then the view", "FV",
       [&](TComponent* Owner, TEndProbe& Probe) {
         TComponent other(nullptr);
         const TMade m = attach(Probe, new TView(Owner), new TFollower(Owner));
         other.InsertComponent(m.View);
         delete m.Follower;
         EXPECT_EQ(m.View->GetBitmapChangeHandlerCount(), m.Handlers);
         EXPECT_EQ(Probe.Ended, "F");
       }},
      {"view taken from its owner, then the component freed, then the view", "FV",
       [&](TComponent* Owner, TEndProbe& Probe) {
         const TMade m = attach(Probe, new TView(Owner), new TFollower(Owner));
         Owner->RemoveComponent(m.View);
         EXPECT_FALSE(P::Attached(m.Follower));
         EXPECT_EQ(m.View->GetBitmapChangeHandlerCount(), m.Handlers);
         delete m.Follower;
         delete m.View;
       }},
      // The form frees the controls on it before the components it owns.
      {"component owned by the form the view sits on", "VF",
       [&](TComponent*, TEndProbe& Probe) {
         auto* form = new TForm(nullptr);
         auto* view = new TView(nullptr);
         view->SetParent(form);
         attach(Probe, view, new TFollower(form));
         delete form;
       }},
  };
  StartIO();
  if (!HeadlessBackend()) SetUIBackend(std::make_unique<THeadlessBackend>());
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TEndProbe probe;
    auto owner = std::make_unique<TComponent>(nullptr);
    c.Run(owner.get(), probe);
    owner.reset();
    EXPECT_EQ(probe.Ended, c.Order);
  }
}

}  // namespace

TEST(FollowerLifetime, IOComponentAndViewEndInAnyOrder) { RunEndingCases<TVistrelView, TVistrelIO>(); }

TEST(FollowerLifetime, ProcessingComponentAndViewEndInAnyOrder) { RunEndingCases<TVistrelView, TVistrelProc>(); }

TEST(FollowerLifetime, MultiImageIOAndThumbnailViewEndInAnyOrder) { RunEndingCases<TVistrelMView, TVistrelMIO>(); }
