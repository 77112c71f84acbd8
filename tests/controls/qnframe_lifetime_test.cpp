// A frame controller and the styled controls it frames may part in any order: a
// control that forgets its controller also leaves the controller's list, so the
// controller never pushes to a freed control. A fault shows as an AddressSanitizer
// report.
#include <functional>

#include "QnCommon.h"
#include "QnEdit.h"
#include "QnLabel.h"
#include "QnPanel.h"
#include "QnRadChk.h"
#include "QnStatus.h"
#include "platform/ui_testutil.h"

namespace {

struct TFramedKind {
  const char* Name;
  std::function<TControl*(TComponent* Owner, TQnFrameController* Controller)> Make;
};

template <class TKind>
TControl* MakeFramed(TComponent* Owner, TQnFrameController* Controller) {
  auto* c = new TKind(Owner);
  c->SetFrameController(Controller);
  return c;
}

const TFramedKind kFramedKinds[] = {
    {"label", MakeFramed<TQnLabel>},     {"edit", MakeFramed<TQnCustomEdit>},
    {"panel", MakeFramed<TQnPanel>},     {"check box", MakeFramed<TQnCheckBox>},
    {"status pane", MakeFramed<TQnStatusPane>},
};

}  // namespace

TEST(QnFrameLifetime, AControlLeavesAControllerThatLeftTheirOwner) {
  Headless();
  for (const TFramedKind& kind : kFramedKinds) {
    SCOPED_TRACE(kind.Name);
    TComponent owner(nullptr), other(nullptr);
    auto* controller = new TQnFrameController(&owner);
    TControl* control = kind.Make(&owner, controller);
    ASSERT_EQ(controller->ControlCount(), 1);
    // Handing the controller to another owner tells the control it is gone.
    other.InsertComponent(controller);
    EXPECT_EQ(controller->ControlCount(), 0);
    delete control;
    controller->SetFrameColor(clRed);  // pushes to every control still registered
  }
}

TEST(QnFrameLifetime, ControllerAndControlsEndInAnyOrder) {
  Headless();
  for (const TFramedKind& kind : kFramedKinds) {
    SCOPED_TRACE(kind.Name);
    {
      // The controller first: the control forgets it.
      auto* controller = new TQnFrameController(nullptr);
      std::unique_ptr<TControl> control(kind.Make(nullptr, controller));
      delete controller;
      control->Invalidate();
    }
    {
      // The control first: it leaves the controller's list.
      TQnFrameController controller(nullptr);
      delete kind.Make(nullptr, &controller);
      EXPECT_EQ(controller.ControlCount(), 0);
      controller.SetFrameColor(clRed);
    }
    {
      // One owner frees both.
      TComponent owner(nullptr);
      kind.Make(&owner, new TQnFrameController(&owner));
    }
  }
}
