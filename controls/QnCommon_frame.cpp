// The shared non-visual pieces of the control library: the frame controller that
// pushes one set of frame and colour settings to its registered controls (through
// their own framing hook or their published properties by name), the one blinking
// list behind every blinking label, and the settings location component.
#include <algorithm>

#include "QnCommon.h"

// Spreads shared settings to controls that hold no copy of the logic themselves. A control joins a
// frame controller through QnChangeFrameController, gets the full set at once and later receives
// single changes by way of PushToAll and PushToControl, unless updates are held. The name table
// here is indexed by TQnFrameControllerProperty, so its order must match that enum. Blinking
// controls share one global list, whose timer flips a common state and sends it round; the list
// exists only while something is registered. The settings component merely records a location and
// flags that it has changed.
const std::array<const char*, 16> QnFrameControllerPropertyNames{
    "Color",         "FocusColor",    "DisabledColor", "ReadOnlyColor", "ReadOnlyColorOnFocus", "ParentColor",
    "FlatButtonColor", "FlatButtons", "FrameColor",    "FrameHotColor", "FrameHotTrack",        "FrameHotStyle",
    "FrameSides",    "FrameStyle",    "FrameVisible",  "FramingPreference"};

namespace {
// Indexed by TSide, for writing and for parsing, so the order must follow that enum.
const char* const SideNames[4] = {"sdLeft", "sdTop", "sdRight", "sdBottom"};
// The position of a name is its TFrameStyle value; inserting or moving one changes what stored
// names mean.
const char* const FrameStyleNames[] = {"fsNone",       "fsFlat",   "fsGroove", "fsBump",
                                       "fsLowered",    "fsButtonDown", "fsRaised", "fsButtonUp",
                                       "fsStatus",     "fsPopup",  "fsFlatBold", "fsFlatRounded"};
}  // namespace

String SidesToString(TSides Sides) {
  String r = "[";
  for (int i = 0; i < 4; ++i) {
    if (!Sides.Contains(TSide(i))) continue;
    // A length above 1 means that a name already follows the bracket. Left and top give
    // [sdLeft,sdTop], and an empty set gives [].
    if (r.size() > 1) r += ',';
    r += SideNames[i];
  }
  return r + "]";
}

// The match is case-sensitive, and Style is left untouched when it fails, so callers must test the
// result before using it.
bool QnFrameStyleFromName(const String& Name, TFrameStyle& Style) {
  for (size_t i = 0; i < std::size(FrameStyleNames); ++i) {
    if (Name == FrameStyleNames[i]) {
      Style = TFrameStyle(i);
      return true;
    }
  }
  return false;
}

// ---------------------------------------------------------------------------
// Frame controller

void QnChangeFrameController(TControl* Control, TQnFrameController*& Field, TQnFrameController* Value) {
  if (Value == Field) return;
  if (Field) {
    Field->UnregisterControl(Control);
    Field->RemoveFreeNotification(Control);
  }
  // Set before RegisterControl, because registering pushes the settings straight away and the
  // control may look at its controller while handling them.
  Field = Value;
  if (Value) {
    Value->FreeNotification(Control);
    Value->RegisterControl(Control);
  }
}

// Meant to be called from the control's own Notification, so that its pointer does not outlive the
// controller. Removals of other components are ignored.
void QnFrameControllerRemoved(TControl* Control, TQnFrameController*& Field, TComponent* AComponent,
                              TOperation Operation) {
  if (Operation != TOperation::opRemove || !Field || AComponent != Field) return;
  // A controller being freed may be half destroyed: its list goes with it anyway.
  if (!Field->GetComponentState().Contains(TComponentStateItem::csDestroying)) Field->UnregisterControl(Control);
  Field = nullptr;
}

// Returns true when the value has been consumed from the reader. Each recognised name must read or
// skip exactly one value, or the reader would stand at the wrong place for the next property.
bool QnReadFrameLegacyProperty(const String& Name, TReader& Reader, const TQnFrameLegacySetters& Set) {
  if (Name == "FrameFlat") {
    const bool flat = Reader.ReadBoolean();
    Set.SetFrameHotTrack(flat);
    // False turns off hot tracking alone and leaves both styles as they are.
    if (flat) {
      Set.SetFrameStyle(fsStatus);
      Set.SetFrameHotStyle(fsLowered);
    }
    return true;
  }
  if (Name == "FrameFocusStyle") {
    TFrameStyle st;
    // The identifier is read before it is checked, so an unknown style name is dropped while the
    // stream still moves on.
    if (QnFrameStyleFromName(Reader.ReadIdent(), st)) Set.SetFrameHotStyle(st);
    return true;
  }
  if (Name == "FrameFlatStyle") {
    TQnOldPropReader::SkipIdentValue(Reader);
    return true;
  }
  return false;
}

TQnFrameController::TQnFrameController(TComponent* AOwner) : TComponent(AOwner) {}

TQnFrameController::~TQnFrameController() = default;

// The first control creates the list. A second registration of the same control does nothing, not
// even a push. The first push goes directly to PushToControl, so it happens even while updates are
// held.
void TQnFrameController::RegisterControl(TControl* Control) {
  if (!Control) return;
  if (!FFrameList) FFrameList = std::make_unique<std::vector<TControl*>>();
  if (std::find(FFrameList->begin(), FFrameList->end(), Control) != FFrameList->end()) return;
  FFrameList->push_back(Control);
  PushToControl(Control, fcpAll);
}

void TQnFrameController::UnregisterControl(TControl* Control) {
  if (!FFrameList) return;
  std::erase(*FFrameList, Control);
  // An empty list is freed, so a null FFrameList stands for no controls. Code that walks the list
  // must allow for it disappearing.
  if (FFrameList->empty()) FFrameList.reset();
}

// Only the release that brings the count to 0 pushes: with a count of 2, the first call leaves 1
// and sends nothing. A surplus call is reset to 0 instead of leaving a negative count.
void TQnFrameController::ReleaseUpdates() {
  if (--FUpdateCount <= 0) {
    FUpdateCount = 0;
    PushToAll(fcpAll);
  }
}

// Controls that registered during streaming got the values the controller had at that moment,
// hence another push once loading is done.
void TQnFrameController::Loaded() {
  TComponent::Loaded();
  PushAllProperties();
}

void TQnFrameController::Notification(TComponent* AComponent, TOperation Operation) {
  TComponent::Notification(AComponent, Operation);
  // Pairs with the FreeNotification call in SetRegIniFile, which makes the settings component
  // announce its removal even when it has another owner.
  if (Operation == TOperation::opRemove && AComponent == FRegIniFile) FRegIniFile = nullptr;
}

// Fields are copied directly, without the setters and their side effects, and ReleaseUpdates then
// sends everything in one go. The registered controls and FRegIniFile stay as they were.
void TQnFrameController::Assign(TPersistent* Source) {
  auto* src = dynamic_cast<TQnFrameController*>(Source);
  if (!src) {
    TComponent::Assign(Source);
    return;
  }
  HoldUpdates();
  FColor = src->FColor;
  FDisabledColor = src->FDisabledColor;
  FReadOnlyColor = src->FReadOnlyColor;
  FReadOnlyColorOnFocus = src->FReadOnlyColorOnFocus;
  FFlatButtonColor = src->FFlatButtonColor;
  FFlatButtons = src->FFlatButtons;
  FFocusColor = src->FFocusColor;
  FFrameColor = src->FFrameColor;
  FFrameHotColor = src->FFrameHotColor;
  FFrameHotStyle = src->FFrameHotStyle;
  FFrameHotTrack = src->FFrameHotTrack;
  FFrameSides = src->FFrameSides;
  FFrameStyle = src->FFrameStyle;
  FFrameVisible = src->FFrameVisible;
  FFramingPreference = src->FFramingPreference;
  FParentColor = src->FParentColor;
  ReleaseUpdates();
}

bool TQnFrameController::ReadLegacyProperty(const String& Name, TReader& Reader) {
  const TQnFrameLegacySetters set{[this](bool v) { SetFrameHotTrack(v); }, [this](TFrameStyle v) { SetFrameStyle(v); },
                                  [this](TFrameStyle v) { SetFrameHotStyle(v); }};
  // The base class is asked only if the shared reader did not take the name, so a value is not
  // read twice.
  return QnReadFrameLegacyProperty(Name, Reader, set) || TComponent::ReadLegacyProperty(Name, Reader);
}

// Values travel as ordinals except the sides, which go as set text that SetPublishedProp parses
// again with SidesFromString.
TPropValue TQnFrameController::PropertyValue(TQnFrameControllerProperty Prop) const {
  auto ord = [](int64_t v) { return TPropValue::OfOrdinal(v); };
  switch (Prop) {
    case fcpColor: return ord(FColor);
    case fcpFocusColor: return ord(FFocusColor);
    case fcpDisabledColor: return ord(FDisabledColor);
    case fcpReadOnlyColor: return ord(FReadOnlyColor);
    case fcpReadOnlyColorOnFocus: return ord(FReadOnlyColorOnFocus);
    case fcpParentColor: return ord(FParentColor);
    case fcpFlatButtonColor: return ord(FFlatButtonColor);
    case fcpFlatButtons: return ord(FFlatButtons);
    case fcpFrameColor: return ord(FFrameColor);
    case fcpFrameHotColor: return ord(FFrameHotColor);
    case fcpFrameHotTrack: return ord(FFrameHotTrack);
    case fcpFrameHotStyle: return ord(FFrameHotStyle);
    case fcpFrameSides: return TPropValue::OfText(SidesToString(FFrameSides));
    case fcpFrameStyle: return ord(FFrameStyle);
    case fcpFrameVisible: return ord(FFrameVisible);
    case fcpFramingPreference: return ord(FFramingPreference);
    default: return ord(0);
  }
}

// Sends one property, or the whole set for fcpAll. A control can narrow what it gets by publishing
// an ordinal FrameControllerNotifications; without it the default set applies.
void TQnFrameController::PushToControl(TControl* Control, TQnFrameControllerProperty Prop) {
  if (!Control) return;
  TQnFrameControllerNotifications n = QnAllFrameNotifications;
  TPropValue v;
  if (Control->GetPublishedProp("FrameControllerNotifications", v) && v.Kind == TPropValue::pvOrdinal) {
    n = TQnFrameControllerNotifications();
    // Bit i stands for property i, so a value of 5 admits Color and DisabledColor.
    for (int i = 0; i < fcpAll; ++i)
      if (v.Ordinal & (int64_t{1} << i)) n.Include(TQnFrameControllerProperty(i));
  }
  // A control with its own framing hook just gets the call, without being told which property
  // changed.
  if (auto* framing = dynamic_cast<IQnFramingNotification*>(Control)) {
    framing->FramingChanged();
    return;
  }
  auto push = [&](TQnFrameControllerProperty p) {
    if (n.Contains(p)) Control->SetPublishedProp(QnFrameControllerPropertyNames[p], PropertyValue(p));
  };
  if (Prop != fcpAll) {
    push(Prop);
    return;
  }
  push(fcpParentColor);
  // Setting a control's Color normally clears its ParentColor, so the colour is left out while the
  // parent's is wanted.
  if (!FParentColor) push(fcpColor);
  for (TQnFrameControllerProperty p :
       {fcpDisabledColor, fcpReadOnlyColor, fcpReadOnlyColorOnFocus, fcpFocusColor, fcpFlatButtonColor,
        fcpFlatButtons, fcpFrameColor, fcpFrameHotColor, fcpFrameHotTrack, fcpFrameHotStyle, fcpFrameSides,
        fcpFrameStyle, fcpFrameVisible, fcpFramingPreference})
    push(p);
}

void TQnFrameController::PushToAll(TQnFrameControllerProperty Prop) {
  // Changes made while updates are held are not queued; the final ReleaseUpdates makes up for them
  // by pushing the full set.
  if (FUpdateCount > 0 || !FFrameList) return;
  // A control may unregister while it is being updated; walk a copy.
  const std::vector<TControl*> controls = *FFrameList;
  for (TControl* c : controls) PushToControl(c, Prop);
}

void TQnFrameController::SetColor(TColor v) {
  if (FColor == v) return;
  // A focus colour equal to the normal one follows it, while a different one is kept. The test has
  // to come before FColor is overwritten.
  if (FFocusColor == FColor) FFocusColor = v;
  FColor = v;
  FParentColor = false;
  PushToAll(fcpColor);
}

void TQnFrameController::SetParentColor(bool v) {
  if (FParentColor == v) return;
  FParentColor = v;
  PushToAll(fcpParentColor);
  // Controls that stop following their parent need an explicit colour again.
  if (!v) PushToAll(fcpColor);
}

// The id passed beside a field must be the one for which PropertyValue returns that same field.
void TQnFrameController::SetFlatButtonColor(TColor v) { Change(FFlatButtonColor, v, fcpFlatButtonColor); }
void TQnFrameController::SetFlatButtons(bool v) { Change(FFlatButtons, v, fcpFlatButtons); }
void TQnFrameController::SetDisabledColor(TColor v) { Change(FDisabledColor, v, fcpDisabledColor); }
void TQnFrameController::SetReadOnlyColor(TColor v) { Change(FReadOnlyColor, v, fcpReadOnlyColor); }
void TQnFrameController::SetReadOnlyColorOnFocus(bool v) {
  Change(FReadOnlyColorOnFocus, v, fcpReadOnlyColorOnFocus);
}
void TQnFrameController::SetFocusColor(TColor v) { Change(FFocusColor, v, fcpFocusColor); }
void TQnFrameController::SetFrameColor(TColor v) { Change(FFrameColor, v, fcpFrameColor); }
void TQnFrameController::SetFrameHotColor(TColor v) { Change(FFrameHotColor, v, fcpFrameHotColor); }

void TQnFrameController::SetFrameHotTrack(bool v) {
  if (FFrameHotTrack == v) return;
  FFrameHotTrack = v;
  if (v) {
    SetFrameVisible(true);
    // During loading the sides may already have been read from the stream, so they are not
    // overwritten then.
    if (!GetComponentState().Contains(TComponentStateItem::csLoading)) FFrameSides = AllSides;
  }
  PushToAll(fcpFrameHotTrack);
}

void TQnFrameController::SetFrameHotStyle(TFrameStyle v) { Change(FFrameHotStyle, v, fcpFrameHotStyle); }
void TQnFrameController::SetFrameSides(TSides v) { Change(FFrameSides, v, fcpFrameSides); }
void TQnFrameController::SetFrameStyle(TFrameStyle v) { Change(FFrameStyle, v, fcpFrameStyle); }
void TQnFrameController::SetFrameVisible(bool v) { Change(FFrameVisible, v, fcpFrameVisible); }
void TQnFrameController::SetFramingPreference(TFramingPreference v) {
  Change(FFramingPreference, v, fcpFramingPreference);
}

void TQnFrameController::SetRegIniFile(TQnRegIniFile* v) {
  if (FRegIniFile == v) return;
  if (FRegIniFile) FRegIniFile->RemoveFreeNotification(this);
  FRegIniFile = v;
  if (v) v->FreeNotification(this);
}

// Searches the same name table that pushes use; names outside it go to the base class.
bool TQnFrameController::GetPublishedProp(const String& Name, TPropValue& Value) {
  for (int i = 0; i < fcpAll; ++i) {
    if (Name == QnFrameControllerPropertyNames[size_t(i)]) {
      Value = PropertyValue(TQnFrameControllerProperty(i));
      return true;
    }
  }
  return TComponent::GetPublishedProp(Name, Value);
}

// Goes through the setters, so a change made by name behaves like one made in code. A new property
// needs a branch here as well as an entry in the name table and a case in PropertyValue.
bool TQnFrameController::SetPublishedProp(const String& Name, const TPropValue& Value) {
  const int64_t o = Value.Ordinal;
  if (Name == "Color") SetColor(TColor(o));
  else if (Name == "FocusColor") SetFocusColor(TColor(o));
  else if (Name == "DisabledColor") SetDisabledColor(TColor(o));
  else if (Name == "ReadOnlyColor") SetReadOnlyColor(TColor(o));
  else if (Name == "ReadOnlyColorOnFocus") SetReadOnlyColorOnFocus(o != 0);
  else if (Name == "ParentColor") SetParentColor(o != 0);
  else if (Name == "FlatButtonColor") SetFlatButtonColor(TColor(o));
  else if (Name == "FlatButtons") SetFlatButtons(o != 0);
  else if (Name == "FrameColor") SetFrameColor(TColor(o));
  else if (Name == "FrameHotColor") SetFrameHotColor(TColor(o));
  else if (Name == "FrameHotTrack") SetFrameHotTrack(o != 0);
  else if (Name == "FrameHotStyle") SetFrameHotStyle(TFrameStyle(o));
  else if (Name == "FrameSides") SetFrameSides(SidesFromString(Value.Text));
  else if (Name == "FrameStyle") SetFrameStyle(TFrameStyle(o));
  else if (Name == "FrameVisible") SetFrameVisible(o != 0);
  else if (Name == "FramingPreference") SetFramingPreference(TFramingPreference(o));
  else return TComponent::SetPublishedProp(Name, Value);
  return true;
}

// Looks for each name anywhere in the text, so brackets, order and unknown words do not matter.
// This works because no side name is contained in another.
TSides SidesFromString(const String& Text) {
  TSides s;
  for (int i = 0; i < 4; ++i)
    if (Text.find(SideNames[i]) != String::npos) s.Include(TSide(i));
  return s;
}

// ---------------------------------------------------------------------------
// Blinking list

namespace {
std::unique_ptr<TQnBlinkingControlsList> GBlinkingList;
}

TQnBlinkingControlsList::TQnBlinkingControlsList() : FTimer(std::make_unique<TTimer>(nullptr)) {
  FTimer->SetInterval(FIntervalOff);
  // The callback captures this, which holds because the list owns the timer and both end together.
  FTimer->SetOnTimer([this](TObject* Sender) { TimerExpired(Sender); });
  FTimer->SetEnabled(true);
}

TQnBlinkingControlsList::~TQnBlinkingControlsList() = default;

// Ignoring duplicates means one message per tick for a control and a single removal to take it
// out.
void TQnBlinkingControlsList::AddBlinker(TControl* Control) {
  if (std::find(FControls.begin(), FControls.end(), Control) == FControls.end()) FControls.push_back(Control);
}

void TQnBlinkingControlsList::RemoveBlinker(TControl* Control) {
  auto it = std::find(FControls.begin(), FControls.end(), Control);
  if (it != FControls.end()) FControls.erase(it);
}

void TQnBlinkingControlsList::TimerExpired(TObject*) {
  // The state flips first and the interval is then set to the length of the phase just begun, so
  // on and off times can differ.
  if (FBlinkState != 0) {
    FBlinkState = 0;
    FTimer->SetInterval(FIntervalOff);
  } else {
    FBlinkState = 1;
    FTimer->SetInterval(FIntervalOn);
  }
  // A control may leave the list while it repaints; walk a copy and skip the gone.
  const std::vector<TControl*> controls = FControls;
  for (TControl* c : controls) {
    if (std::find(FControls.begin(), FControls.end(), c) == FControls.end()) continue;
    // A control that does not answer the query with 1 is left alone for this tick but stays in the
    // list.
    if (c->Perform(QN_BLINK_QUERY, 0, 0) == 1) c->Perform(QN_BLINK_STATE, FBlinkState, 0);
  }
}

// Null while nothing is registered. Do not keep the pointer, since the list is freed with its last
// control and created anew later.
TQnBlinkingControlsList* QnBlinkingList() { return GBlinkingList.get(); }

void QnRegisterBlinker(TControl* Control) {
  if (!GBlinkingList) GBlinkingList = std::make_unique<TQnBlinkingControlsList>();
  GBlinkingList->AddBlinker(Control);
}

void QnUnregisterBlinker(TControl* Control) {
  if (!GBlinkingList) return;
  GBlinkingList->RemoveBlinker(Control);
  // Freeing the list also ends its timer, so no ticks arrive when nothing blinks.
  if (GBlinkingList->ControlCount() == 0) GBlinkingList.reset();
}

// ---------------------------------------------------------------------------
// Settings location

TQnRegIniFile::TQnRegIniFile(TComponent* AOwner) : TComponent(AOwner) {}

TQnRegIniFile::~TQnRegIniFile() = default;

// Setting the same value again does nothing. A real change only raises FRefreshStorage and opens
// no storage here, so several settings can be altered in a row.
void TQnRegIniFile::SetPath(const String& v) {
  if (FPath == v) return;
  FPath = v;
  FRefreshStorage = true;
}

void TQnRegIniFile::SetPathType(TQnPathType v) {
  if (FPathType == v) return;
  FPathType = v;
  FRefreshStorage = true;
}

void TQnRegIniFile::SetRegKey(TQnRegKey v) {
  if (FRegKey == v) return;
  FRegKey = v;
  FRefreshStorage = true;
}

// Counts as a change of location like the path and key, because it too raises the flag.
void TQnRegIniFile::SetRegAccess(TQnRegAccess v) {
  if (FRegAccess == v) return;
  FRegAccess = v;
  FRefreshStorage = true;
}
