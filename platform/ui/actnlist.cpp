// Actions and their links to controls.
#include "actnlist.h"

#include <algorithm>

#include "forms.h"

// Carries changes of an action's properties to the controls linked to it, and runs an action
// through its own handler or by offering it to the controls of the forms. Actions and links hold
// plain pointers to each other, so whichever dies first detaches itself from the other; lists and
// their actions do the same. A setter tells the links first, and a control link passes the new
// value on only while its control still shows the action's old one.
TBasicAction::~TBasicAction() {
  for (TBasicActionLink* l : FLinks) l->ActionFreed();
}

bool TBasicAction::Execute() {
  if (OnExecute) {
    OnExecute(this);
    return true;
  }
  if (!Screen) return false;
  for (int32_t i = 0; i < Screen->GetFormCount(); ++i)
    if (ExecuteActionOnControls(Screen->GetForms(i), this)) return true;
  return false;
}

TCustomActionList::~TCustomActionList() {
  Destroying();
  // Cleared directly, because SetActionList would erase from FActions during this loop.
  for (TCustomAction* a : FActions) a->FActionList = nullptr;
  FActions.clear();
  SetImages(nullptr);
}

void TCustomActionList::SetImages(TCustomImageList* v) {
  if (v == FImages) return;
  if (FImages) FImages->RemoveFreeNotification(this);
  FImages = v;
  // Asks to be told when the image list is freed; Notification then drops the pointer.
  if (v) v->FreeNotification(this);
}

void TCustomActionList::Notification(TComponent* AComponent, TOperation Operation) {
  TComponent::Notification(AComponent, Operation);
  if (Operation == TOperation::opRemove && AComponent == FImages) FImages = nullptr;
}

TCustomAction::~TCustomAction() { SetActionList(nullptr); }

void TCustomAction::SetActionList(TCustomActionList* v) {
  if (v == FActionList) return;
  if (FActionList) {
    auto& list = FActionList->FActions;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
  }
  FActionList = v;
  if (v) v->FActions.push_back(this);
}

void TBasicAction::RegisterChanges(TBasicActionLink* Link) {
  // A link is kept once, so it hears of each change once.
  if (std::find(FLinks.begin(), FLinks.end(), Link) == FLinks.end()) FLinks.push_back(Link);
}

void TBasicAction::UnRegisterChanges(TBasicActionLink* Link) {
  FLinks.erase(std::remove(FLinks.begin(), FLinks.end(), Link), FLinks.end());
}

// Each setter tells the links before storing, so that a link can still compare its
// client with the action's old value.
#define QN_ACTION_SETTER(Type, Name, Field)                      \
  void TCustomAction::Set##Name(Type v) {                        \
    if (v == Field) return;                                      \
    const std::vector<TBasicActionLink*> links = FLinks;         \
    for (TBasicActionLink* l : links) l->Set##Name(v);           \
    Field = v;                                                   \
  }
// The setters loop over a copy of FLinks, since a link may register or unregister while being
// told. If the caption goes from "Open" to "Save", a control showing "Open" follows and one
// showing "Load" keeps its text.
QN_ACTION_SETTER(const String&, Caption, FCaption)
QN_ACTION_SETTER(bool, Checked, FChecked)
QN_ACTION_SETTER(bool, Enabled, FEnabled)
QN_ACTION_SETTER(const String&, Hint, FHint)
QN_ACTION_SETTER(int32_t, ImageIndex, FImageIndex)
QN_ACTION_SETTER(bool, Visible, FVisible)
#undef QN_ACTION_SETTER

TBasicActionLink::~TBasicActionLink() {
  if (FAction) FAction->UnRegisterChanges(this);
}

void TBasicActionLink::SetAction(TBasicAction* v) {
  if (v == FAction) return;
  // The old action must forget this link first, or it would go on sending its changes here.
  if (FAction) FAction->UnRegisterChanges(this);
  FAction = v;
  if (v) v->RegisterChanges(this);
}

bool TBasicActionLink::Execute(TComponent*) { return FAction && FAction->Execute(); }

namespace {

// Null when there is no action or it is of a plainer type.
TCustomAction* CustomAction(TBasicAction* A) { return dynamic_cast<TCustomAction*>(A); }

}  // namespace

bool TControlActionLink::IsCaptionLinked() {
  // The base test must come first: it proves that the cast gives an action, which the comparison
  // then dereferences. The three tests below rely on the same order.
  return TBasicActionLink::IsCaptionLinked() && FControl->GetCaption() == CustomAction(FAction)->GetCaption();
}
bool TControlActionLink::IsEnabledLinked() {
  return TBasicActionLink::IsEnabledLinked() && FControl->GetEnabled() == CustomAction(FAction)->GetEnabled();
}
bool TControlActionLink::IsHintLinked() {
  return TBasicActionLink::IsHintLinked() && FControl->GetHint() == CustomAction(FAction)->GetHint();
}
bool TControlActionLink::IsVisibleLinked() {
  return TBasicActionLink::IsVisibleLinked() && FControl->GetVisible() == CustomAction(FAction)->GetVisible();
}
void TControlActionLink::SetCaption(const String& v) {
  if (IsCaptionLinked()) FControl->SetCaption(v);
}
void TControlActionLink::SetEnabled(bool v) {
  if (IsEnabledLinked()) FControl->SetEnabled(v);
}
void TControlActionLink::SetHint(const String& v) {
  if (IsHintLinked()) FControl->SetHint(v);
}
void TControlActionLink::SetVisible(bool v) {
  if (IsVisibleLinked()) FControl->SetVisible(v);
}

bool ExecuteActionOnControls(TWinControl* Root, TBasicAction* Action) {
  if (!Root || !Action) return false;
  if (Root->ExecuteAction(Action)) return true;
  for (int32_t i = 0; i < Root->GetControlCount(); ++i) {
    TControl* c = Root->GetControl(i);
    if (auto* w = dynamic_cast<TWinControl*>(c)) {
      // The recursive call asks w itself before its children, so w is not asked separately here.
      if (ExecuteActionOnControls(w, Action)) return true;
    } else if (c->ExecuteAction(Action)) {
      return true;
    }
  }
  return false;
}
