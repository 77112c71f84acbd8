// Actions of the class framework, as far as controls link to them: an action carries
// a caption, checked and enabled states, a hint and an image index, and runs its
// OnExecute; a control given an action follows it through an action link and runs
// the action when clicked. A hint action carries the application's current hint to
// whichever control takes it (a status pane showing hints). An action list gathers
// actions and holds the image list their image indexes refer to.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "classes.h"
#include "controls.h"
#include "imglist.h"

class TBasicActionLink;
class TCustomAction;

class TCustomActionList : public TComponent {
 public:
  using TComponent::TComponent;
  ~TCustomActionList() override;
  TCustomImageList* GetImages() const { return FImages; }
  void SetImages(TCustomImageList* v);
  int32_t GetActionCount() const { return static_cast<int32_t>(FActions.size()); }
  TCustomAction* GetAction(int32_t Index) const { return FActions.at(static_cast<size_t>(Index)); }

 protected:
  friend class TCustomAction;
  void Notification(TComponent* AComponent, TOperation Operation) override;
  TCustomImageList* FImages = nullptr;
  std::vector<TCustomAction*> FActions;
};

class TActionList : public TCustomActionList {
 public:
  using TCustomActionList::TCustomActionList;
};

class TBasicAction : public TComponent {
 public:
  using TComponent::TComponent;
  ~TBasicAction() override;
  // Runs OnExecute; without one, offers the action to the controls of the shown
  // forms (TControl::ExecuteAction). True when someone handled it.
  virtual bool Execute();
  // Whether the action acts on Target when offered to it (none by default).
  virtual bool HandlesTarget(TObject*) { return false; }
  virtual void ExecuteTarget(TObject*) {}
  void RegisterChanges(TBasicActionLink* Link);
  void UnRegisterChanges(TBasicActionLink* Link);
  TNotifyEvent OnExecute;

 protected:
  std::vector<TBasicActionLink*> FLinks;
};

class TCustomAction : public TBasicAction {
 public:
  using TBasicAction::TBasicAction;
  ~TCustomAction() override;
  // The list the action belongs to (none by default); the list does not own it.
  TCustomActionList* GetActionList() const { return FActionList; }
  void SetActionList(TCustomActionList* v);
  const String& GetCaption() const { return FCaption; }
  void SetCaption(const String& v);
  bool GetChecked() const { return FChecked; }
  void SetChecked(bool v);
  bool GetEnabled() const { return FEnabled; }
  void SetEnabled(bool v);
  const String& GetHint() const { return FHint; }
  void SetHint(const String& v);
  int32_t GetImageIndex() const { return FImageIndex; }
  void SetImageIndex(int32_t v);
  bool GetVisible() const { return FVisible; }
  void SetVisible(bool v);

 private:
  String FCaption, FHint;
  bool FChecked = false, FEnabled = true, FVisible = true;
  int32_t FImageIndex = -1;
  friend class TCustomActionList;
  TCustomActionList* FActionList = nullptr;
};

// Offered to the controls when the application's hint changes.
class THintAction : public TCustomAction {
 public:
  using TCustomAction::TCustomAction;
};

// Ties one client to one action: the action's changes reach the client through the
// Set... operations while the Is...Linked tests allow them.
class TBasicActionLink : public TObject {
 public:
  explicit TBasicActionLink(TObject* Client) : FClient(Client) {}
  ~TBasicActionLink() override;
  TBasicAction* GetAction() const { return FAction; }
  void SetAction(TBasicAction* v);
  TObject* GetClient() const { return FClient; }
  virtual bool Execute(TComponent* Target);
  virtual bool IsCaptionLinked() { return dynamic_cast<TCustomAction*>(FAction) != nullptr; }
  virtual bool IsCheckedLinked() { return dynamic_cast<TCustomAction*>(FAction) != nullptr; }
  virtual bool IsEnabledLinked() { return dynamic_cast<TCustomAction*>(FAction) != nullptr; }
  virtual bool IsHintLinked() { return dynamic_cast<TCustomAction*>(FAction) != nullptr; }
  virtual bool IsImageIndexLinked() { return dynamic_cast<TCustomAction*>(FAction) != nullptr; }
  virtual bool IsVisibleLinked() { return dynamic_cast<TCustomAction*>(FAction) != nullptr; }
  virtual void SetCaption(const String&) {}
  virtual void SetChecked(bool) {}
  virtual void SetEnabled(bool) {}
  virtual void SetHint(const String&) {}
  virtual void SetImageIndex(int32_t) {}
  virtual void SetVisible(bool) {}
  // The action was freed.
  void ActionFreed() { FAction = nullptr; }

 protected:
  TObject* FClient;
  TBasicAction* FAction = nullptr;
};

using TActionLink = TBasicActionLink;

// The link of a control: caption, enabled, hint and visibility follow the action
// while they still equal the action's values.
class TControlActionLink : public TBasicActionLink {
 public:
  explicit TControlActionLink(TControl* Client) : TBasicActionLink(Client), FControl(Client) {}
  bool IsCaptionLinked() override;
  bool IsEnabledLinked() override;
  bool IsHintLinked() override;
  bool IsVisibleLinked() override;
  void SetCaption(const String& v) override;
  void SetEnabled(bool v) override;
  void SetHint(const String& v) override;
  void SetVisible(bool v) override;

 protected:
  TControl* FControl;
};

// Offers an action to Root and every control below it (depth first) until one takes
// it through TControl::ExecuteAction.
bool ExecuteActionOnControls(TWinControl* Root, TBasicAction* Action);
