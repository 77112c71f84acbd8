// The frame controller (pushing by the framing hook and by published name, holding
// updates, notification masks), the shared blinking list on the virtual clock, the
// legacy-property readers and the font, monitor and system routines.
#include "QnCommon.h"
#include "qn_testutil.h"
#include "platform/ui_testutil.h"

namespace {

// A control that publishes a few of the pushed properties and counts the writes.
class TPublishingControl : public TGraphicControl {
 public:
  using TGraphicControl::TGraphicControl;
  TColor FrameColor = clBlack;
  // Starts empty, unlike the controller's own value, so finding AllSides after registration proves
  // that a push took place.
  TSides FrameSides;
  bool FrameVisible = false;
  TQnFrameControllerNotifications Notifications = QnAllFrameNotifications;
  std::vector<String> Writes;

  // Answers the mask as an ordinal made of the set's bits, which is how the controller learns what
  // this control wants to hear about. Other names go to the base class.
  bool GetPublishedProp(const String& Name, TPropValue& Value) override {
    if (Name == "FrameControllerNotifications") {
      Value = TPropValue::OfOrdinal(int64_t(Notifications.Bits()));
      return true;
    }
    return TGraphicControl::GetPublishedProp(Name, Value);
  }
  // Names that are not listed return false before the log line, so Writes holds only the
  // properties this control accepts, in the order they arrived.
  bool SetPublishedProp(const String& Name, const TPropValue& Value) override {
    if (Name == "Color") SetColor(TColor(Value.Ordinal));
    else if (Name == "ParentColor") SetParentColor(Value.Ordinal != 0);
    else if (Name == "FrameColor") FrameColor = TColor(Value.Ordinal);
    else if (Name == "FrameSides") FrameSides = SidesFromString(Value.Text);
    else if (Name == "FrameVisible") FrameVisible = Value.Ordinal != 0;
    else return false;
    Writes.push_back(Name);
    return true;
  }
};

// A control that takes the settings itself through the framing hook.
class THookedControl : public TGraphicControl, public IQnFramingNotification {
 public:
  using TGraphicControl::TGraphicControl;
  int Calls = 0;
  void FramingChanged() override { ++Calls; }
  // Any write by name fails the test, since a control with the hook must be told through
  // FramingChanged alone.
  bool SetPublishedProp(const String&, const TPropValue&) override {
    ADD_FAILURE() << "a hooked control is not written by name";
    return false;
  }
};

}  // namespace

TEST(QnFrameController, PushesByPublishedNameInOrder) {
  TQnFrameController fc(nullptr);
  TPublishingControl c(nullptr);
  fc.RegisterControl(&c);
  // Registration pushes everything the control publishes, parent colour first.
  EXPECT_EQ(c.Writes, (std::vector<String>{"ParentColor", "Color", "FrameColor", "FrameSides", "FrameVisible"}));
  EXPECT_EQ(c.GetColor(), clWindow);
  EXPECT_EQ(c.FrameSides, AllSides);
  c.Writes.clear();
  fc.SetFrameColor(clRed);
  EXPECT_EQ(c.FrameColor, clRed);
  // A single setter pushes just its own property and not the full set.
  EXPECT_EQ(c.Writes, (std::vector<String>{"FrameColor"}));
  fc.SetFrameSides(TSides{sdTop, sdBottom});
  EXPECT_EQ(c.FrameSides, (TSides{sdTop, sdBottom}));
  fc.UnregisterControl(&c);
  EXPECT_EQ(fc.ControlCount(), 0);
}

TEST(QnFrameController, NotificationMaskAndParentColour) {
  TQnFrameController fc(nullptr);
  TPublishingControl c(nullptr);
  // Has to be set before registration, which already pushes every property and would overwrite the
  // yellow.
  c.Notifications.Exclude(fcpColor);
  c.SetColor(clYellow);
  fc.RegisterControl(&c);
  fc.SetColor(clRed);
  EXPECT_EQ(c.GetColor(), clYellow);
  // With the controller's parent colour on, a full push leaves Color out.
  TPublishingControl d(nullptr);
  // Also set before d is registered, so that the full push made by registration is the one under
  // test.
  fc.SetParentColor(true);
  fc.RegisterControl(&d);
  EXPECT_EQ(std::count(d.Writes.begin(), d.Writes.end(), "Color"), 0);
  EXPECT_TRUE(d.GetParentColor());
  fc.UnregisterControl(&c);
  fc.UnregisterControl(&d);
}

TEST(QnFrameController, HoldingUpdatesPushesOnceAtTheEnd) {
  TQnFrameController fc(nullptr);
  TPublishingControl c(nullptr);
  fc.RegisterControl(&c);
  fc.RegisterControl(&c);  // twice: one entry
  EXPECT_EQ(fc.ControlCount(), 1);
  // Drops the writes made by registration, so that only those of the held block are counted.
  c.Writes.clear();
  fc.HoldUpdates();
  fc.SetFrameColor(clRed);
  fc.SetFrameVisible(true);
  EXPECT_TRUE(c.Writes.empty());
  fc.ReleaseUpdates();
  // Two settings changed, but the release sends the full set of five properties once and not one
  // write for each change.
  EXPECT_EQ(c.Writes.size(), 5u);  // one full push
  EXPECT_EQ(c.FrameColor, clRed);
  EXPECT_TRUE(c.FrameVisible);
  fc.UnregisterControl(&c);
}

TEST(QnFrameController, HookedControlsAreCalledInsteadOfWritten) {
  TQnFrameController fc(nullptr);
  THookedControl h(nullptr);
  fc.RegisterControl(&h);
  fc.SetFrameStyle(fsLowered);
  fc.SetFrameStyle(fsLowered);  // unchanged: no push
  // One call comes from registration and one from the first SetFrameStyle. The second sets the
  // same value and adds none.
  EXPECT_EQ(h.Calls, 2);
  fc.UnregisterControl(&h);
}

TEST(QnFrameController, SettersFollowTheirRules) {
  TQnFrameController fc(nullptr);
  // The focus colour tracks the main colour only while the two are equal. Once it is set to blue
  // on its own, the change to lime leaves it alone.
  fc.SetColor(clRed);  // the focus colour followed the old colour
  EXPECT_EQ(fc.GetFocusColor(), clRed);
  fc.SetFocusColor(clBlue);
  fc.SetColor(clLime);
  EXPECT_EQ(fc.GetFocusColor(), clBlue);
  fc.SetFrameSides(TSides{sdTop});
  // Turning hot tracking on also makes the frame visible and restores all sides, which overrides
  // the single top side set just before.
  fc.SetFrameHotTrack(true);
  EXPECT_TRUE(fc.GetFrameVisible());
  EXPECT_EQ(fc.GetFrameSides(), AllSides);

  TQnFrameController copy(nullptr);
  copy.Assign(&fc);
  EXPECT_EQ(copy.GetColor(), clLime);
  EXPECT_TRUE(copy.GetFrameHotTrack());

  // The store has no owner and is deleted here while the controller still refers to it. The
  // controller must then report null and not keep a dangling pointer.
  auto* store = new TQnRegIniFile(nullptr);
  fc.SetRegIniFile(store);
  delete store;
  EXPECT_EQ(fc.GetRegIniFile(), nullptr);
}

TEST(QnFrameController, ReadsObsoleteProperties) {
  using V = TReader::TValue;
  TQnFrameController fc(nullptr);
  // A value is given as its kind, ordinal, text and set members. One old boolean turns into three
  // settings: hot tracking, the normal style and the hot style.
  TReader flat({V{V::vaBoolean, 1, "", {}}});
  EXPECT_TRUE(fc.ReadLegacyProperty("FrameFlat", flat));
  EXPECT_TRUE(fc.GetFrameHotTrack());
  EXPECT_EQ(fc.GetFrameStyle(), fsStatus);
  EXPECT_EQ(fc.GetFrameHotStyle(), fsLowered);
  TReader focus({V{V::vaIdent, 0, "fsRaised", {}}});
  EXPECT_TRUE(fc.ReadLegacyProperty("FrameFocusStyle", focus));
  EXPECT_EQ(fc.GetFrameHotStyle(), fsRaised);
  // This old property is accepted but has no successor, so its value is read and dropped. It must
  // still be consumed, or the reader would take it for the next property.
  TReader skipped({V{V::vaIdent, 0, "fsBump", {}}});
  EXPECT_TRUE(fc.ReadLegacyProperty("FrameFlatStyle", skipped));
  EXPECT_TRUE(skipped.EndOfValues());
  // The reader is empty because an unknown name must return false without reading a value.
  TReader unknown({});
  EXPECT_FALSE(fc.ReadLegacyProperty("Nonsense", unknown));
  // The skipping readers consume exactly one value of their kind.
  TReader r({V{V::vaSet, 0, "", {"sdLeft", "sdTop"}}, V{V::vaBoolean, 0, "", {}}});
  TQnOldPropReader::SkipSetValue(r);
  TQnOldPropReader::SkipBooleanValue(r);
  EXPECT_TRUE(r.EndOfValues());
  TReader wrong({V{V::vaInteger, 3, "", {}}});
  // A value of another kind raises the error and is not skipped silently.
  EXPECT_THROW(TQnOldPropReader::SkipBooleanValue(wrong), EReadError);
}

TEST(QnSettingsStore, ChangesMarkTheStorageForRebuilding) {
  TQnRegIniFile s(nullptr);
  EXPECT_EQ(s.GetPathType(), ptIniFile);
  EXPECT_EQ(s.GetRegKey(), hkeyCurrentUser);
  EXPECT_EQ(s.GetRegAccess(), TQnRegAccess{keyAllAccess});
  s.SetPath("settings.ini");
  EXPECT_TRUE(s.GetRefreshStorage());
  EXPECT_EQ(s.GetPath(), "settings.ini");
}

namespace {
// A control that blinks while asked to and records the states it was sent.
class TBlinker : public TGraphicControl {
 public:
  // Registering in the constructor and leaving in the destructor keeps the shared list free of
  // pointers to dead controls. The first blinker creates the list and the last one out frees it.
  explicit TBlinker(TComponent* Owner) : TGraphicControl(Owner) { QnRegisterBlinker(this); }
  ~TBlinker() override { QnUnregisterBlinker(this); }
  bool Blinking = true;
  std::vector<int> States;

 protected:
  // The list asks first with the query, where a nonzero result means the control wants to blink,
  // and then sends the state. The state is in the low byte of WParam, so the other bits are masked
  // off.
  void WndProc(TMessage& M) override {
    if (M.Msg == QN_BLINK_QUERY) {
      M.Result = Blinking ? 1 : 0;
      return;
    }
    if (M.Msg == QN_BLINK_STATE) {
      States.push_back(int(M.WParam & 0xFF));
      return;
    }
    TGraphicControl::WndProc(M);
  }
};
}  // namespace

TEST(QnBlinkingList, OneTimerDrivesEveryBlinkerInStep) {
  auto form = MakeShownForm();
  {
    TBlinker a(nullptr), b(nullptr);
    ASSERT_NE(QnBlinkingList(), nullptr);
    EXPECT_EQ(QnBlinkingList()->ControlCount(), 2);
    // Answers the query with 0 from here on, so b stays in the list but is sent no state.
    b.Blinking = false;
    QnBlinkingList()->SetIntervalOn(300);
    Headless().AdvanceClock(500);  // off after IntervalOff
    Headless().AdvanceClock(300);  // on after IntervalOn
    Headless().AdvanceClock(500);
    EXPECT_EQ(a.States, (std::vector<int>{0, 1, 0}));
    EXPECT_TRUE(b.States.empty());
    {
      TBlinker c(nullptr);
      EXPECT_EQ(QnBlinkingList()->ControlCount(), 3);
    }  // freed while the list runs: it left first
    // The pending change comes 300 into this step and the next would need 500 more, so exactly one
    // state is added.
    Headless().AdvanceClock(500);
    EXPECT_EQ(a.States, (std::vector<int>{0, 1, 0, 1}));
  }
  EXPECT_EQ(QnBlinkingList(), nullptr);  // the last one out frees the list
  TBlinker fresh(nullptr);
  // A new list starts from the default of 500; the 300 set earlier went away with the old list.
  EXPECT_EQ(QnBlinkingList()->GetIntervalOn(), 500);
}

TEST(QnSystem, AcceleratorsAndCentring) {
  EXPECT_EQ(QnStripAccelChars("&File"), "File");
  // A doubled ampersand stands for a literal one, and a single one at the end has no letter to
  // mark, so it is kept.
  EXPECT_EQ(QnStripAccelChars("A&&B"), "A&B");
  EXPECT_EQ(QnStripAccelChars("AB&"), "AB&");
  EXPECT_EQ(QnStripAccelChars(""), "");
  // Half of the spare room goes before the box: (10 - 3) / 2 = 3 and (10 - 4) / 2 = 3.
  EXPECT_EQ(QnCenteredRect(TRect{0, 0, 10, 10}, 3, 4), (TRect{3, 3, 6, 7}));
  // A box larger than its frame sticks out on both sides. (2 - 5) / 2 is rounded toward zero to
  // -1, not down to -2.
  EXPECT_EQ(QnCenteredRect(TRect{0, 0, 2, 2}, 5, 5).Left, -1);
  EXPECT_EQ(QnMinInt(3, -2), -2);
  EXPECT_EQ(QnMaxInt(3, -2), 3);
}

TEST(QnSystem, ReportsWindowsXP) {
  const bool want[] = {false, false, false, false, false, true, false};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(QnIsWindowsVersion(i), want[i]) << i;
  // An index past the last known version must answer false.
  EXPECT_FALSE(QnIsWindowsVersion(7));
}

TEST(QnSystem, MonitorsAndWorkArea) {
  auto form = MakeShownForm();
  TMonitor m;
  ASSERT_TRUE(QnMonitorAtPoint(TPoint{10, 10}, m));
  EXPECT_EQ(QnMonitorBounds(m), Screen->GetMonitors(0).BoundsRect);
  // A point to the left of the screen belongs to no monitor, and the nearest one must not be
  // returned instead.
  EXPECT_FALSE(QnMonitorAtPoint(TPoint{-5000, 10}, m));
  EXPECT_EQ(QnActiveWorkAreaWidth(form.get()), QnMonitorWorkArea(Screen->GetMonitors(0)).Width());
}

TEST(QnSystem, FontsRotateAndMeasure) {
  Headless();
  TFont f;
  f.SetName("Tahoma");
  f.SetHeight(-13);
  f.SetStyle(TFontStyles{TFontStyle::fsBold, TFontStyle::fsUnderline});
  HFONT h = QnCreateRotatedFont(&f, 90);
  LOGFONT lf;
  ASSERT_GT(GetObject(h, sizeof lf, &lf), 0);
  // LOGFONT counts angles in tenths of a degree, so 90 becomes 900.
  EXPECT_EQ(lf.lfEscapement, 900);
  // A negative height asks for the character height without internal leading, and the sign must
  // survive the copy.
  EXPECT_EQ(lf.lfHeight, -13);
  EXPECT_EQ(lf.lfWeight, FW_BOLD);
  EXPECT_EQ(lf.lfUnderline, 1);
  EXPECT_EQ(lf.lfItalic, 0);
  EXPECT_EQ(lf.lfFaceName, "Tahoma");
  // The caller owns the font handle that was created and has to delete it.
  DeleteObject(h);
  EXPECT_TRUE(QnFontIsTrueType(&f));
  // The minimum height must be more than the 13 pixels of the character height alone.
  EXPECT_GE(QnFontMinHeight(&f), 15);
}
