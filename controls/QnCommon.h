// The common unit of the styled control library: its enumerations; colour
// arithmetic on the 0..240 HSL scale, the desktop colour scheme and the colour sets
// derived from it; the border painters behind every frame style, arrow and check-box
// glyphs and the standard colour table; font, monitor and system routines; and the
// shared non-visual pieces: the frame controller, the blinking list, the settings
// location and the readers that skip obsolete form properties.
#pragma once

#include <array>
#include <functional>
#include <cstdint>
#include <memory>
#include <vector>

#include "QnGrafx.h"
#include "classes.h"
#include "controls.h"
#include "extctrls.h"
#include "forms.h"
#include "graphics.h"
#include "inifiles.h"
#include "registry.h"

// ---------------------------------------------------------------------------
// Enumerations

enum TFrameStyleEx : uint8_t {
  fsNone,
  fsFlat,
  fsGroove,
  fsBump,
  fsLowered,
  fsButtonDown,
  fsRaised,
  fsButtonUp,
  fsStatus,
  fsPopup,
  fsFlatBold,
  fsFlatRounded
};
// The subrange fsNone..fsFlatBold that the plain border painters take.
using TFrameStyle = TFrameStyleEx;

enum TSide : uint8_t { sdLeft, sdTop, sdRight, sdBottom };
using TSides = TSet<TSide>;  // bits 1 left, 2 top, 4 right, 8 bottom
constexpr TSides AllSides{sdLeft, sdTop, sdRight, sdBottom};
// The byte form of a side set, and back.
inline uint8_t SidesToByte(TSides s) { return uint8_t(s.Bits() & 15); }
TSides SidesFromByte(uint8_t b);

enum TQnGradientColorStyle : uint8_t { gcsSystem, gcsMSOffice, gcsCustom };
enum TQnVisualStyle : uint8_t { vsClassic, vsWinXP, vsGradient };
enum TQnHotTrackColorType : uint8_t { htctComplement, htctActual };
enum TQnButtonHotTrackStyle : uint8_t { htsInterior, htsFrame };
enum TFramingPreference : uint8_t { fpCustomFraming, fpXPThemes };
enum TTextStyle : uint8_t { tsNormal, tsRaised, tsRecessed, tsShadow };
enum TAlignmentVertical : uint8_t { avTop, avCenter, avBottom };
enum TOrientation : uint8_t { orHorizontal, orVertical };
// The left/right subrange of the framework's alignment.
using TLeftRight = TAlignment;

// ---------------------------------------------------------------------------
// Unit globals, set by QnCommonInitialize

extern bool QnFullColorDisplay;
extern uint8_t QnXPColorScheme;
// Sets the unit globals once (later calls do nothing); every styled control calls it.
void QnCommonInitialize();

// ---------------------------------------------------------------------------
// Colours

struct TQnHSL {
  uint8_t H = 0, S = 0, L = 0;
  constexpr bool operator==(const TQnHSL&) const = default;
};
TQnHSL QnRGBToHSL(TColor Color);
uint8_t QnHueOf(TColor Color);
TColor QnHSLToRGB(uint8_t H, uint8_t S, uint8_t L);
TColor QnDarken(TColor Color, uint8_t Amount);
TColor QnLighten(TColor Color, uint8_t Amount);
TColor QnShadeColor(TColor Color, int32_t Amount);
TColor QnMixColors(TColor Color1, TColor Color2, uint8_t Weight);
bool QnColorsNear(TColor Color1, TColor Color2);
TColor QnOppositeHue(TColor Color, uint8_t Luminance);
TColor QnThemedColor(uint8_t Kind);
uint8_t QnDetectXPColorScheme();
bool QnFullColorSupported();

struct TQnSelectionColors {
  TColor Frame, Start, Stop;
};
struct TQnPanelGradientColors {
  TColor First, Second;
};
struct TQnBarGradientColors {
  TColor Stop, Start, Frame;
};
TQnSelectionColors QnGetSelectionColors(TQnGradientColorStyle Style);
TQnPanelGradientColors QnGetPanelGradientColors(TQnGradientColorStyle Style);
TQnBarGradientColors QnGetBarGradientColors(TQnGradientColorStyle Style);

// The five colours of each desktop colour scheme (plain RGB).
extern const std::array<std::array<TColor, 5>, 3> QnXPSchemeColors;

struct TQnStandardColor {
  TColor Color;
  String Name;
};
constexpr int32_t QnStandardColorCount = 70;
extern const std::array<TQnStandardColor, QnStandardColorCount> QnStandardColors;

// ---------------------------------------------------------------------------
// Borders: each painter returns the rectangle left inside what it drew.

TRect QnPaintSides(TCanvas* Canvas, const TRect& Bounds, TColor UpperLeft, TColor LowerRight, TSides Sides);
TRect QnPaintBevel(TCanvas* Canvas, const TRect& Bounds, TColor UpperLeft, TColor LowerRight, int32_t Width,
                   TSides Sides);
TRect QnPaintCtl3DSides(TCanvas* Canvas, const TRect& Bounds, bool Lowered, TSides Sides);
TRect QnPaintButtonFrame(TCanvas* Canvas, const TRect& Bounds, bool Down);
TRect QnPaintButtonFrameSides(TCanvas* Canvas, const TRect& Bounds, bool Down, TSides Sides);
TRect QnPaintColorButtonFrame(TCanvas* Canvas, const TRect& Bounds, TColor FaceColor, bool Down);
TRect QnPaintColorButtonFrameSides(TCanvas* Canvas, const TRect& Bounds, TColor FaceColor, bool Down, TSides Sides);
TRect QnPaintBorder(TCanvas* Canvas, const TRect& Bounds, TFrameStyle Style);
TRect QnPaintBorderSides(TCanvas* Canvas, const TRect& Bounds, TFrameStyle Style, TSides Sides);
TRect QnPaintColorBorder(TCanvas* Canvas, const TRect& Bounds, TColor FaceColor, TFrameStyle Style);
TRect QnPaintColorBorderSides(TCanvas* Canvas, const TRect& Bounds, TColor FaceColor, TFrameStyle Style,
                              TSides Sides);
TRect QnPaintBox(TCanvas* Canvas, const TRect& Bounds, TColor LineColor);
TRect QnPaintBoxCorners(TCanvas* Canvas, const TRect& Bounds, TColor LineColor, int32_t CornerLength);
TRect QnPaintFocusFrame(TCanvas* Canvas, const TRect& Bounds);
TRect QnPaintRoundedFlatBorder(TCanvas* Canvas, const TRect& Bounds, TColor LineColor, TSides Sides);
TRect QnPaintInnerOuterBorders(TCanvas* Canvas, const TRect& Bounds, TFrameStyleEx OuterStyle,
                               TFrameStyleEx InnerStyle, int32_t BorderWidth, TSides Sides, int32_t BevelWidth,
                               TColor BorderColor, TColor HighlightColor, TColor ShadowColor, TColor FlatColor,
                               int32_t FlatColorAdjustment, TColor ControlColor, TColor ParentColor,
                               bool Transparent, bool RoundedInner);
void QnPaintEditFrame(TCanvas* Canvas, int32_t Width, int32_t Height, TFrameStyle Style, TColor Color,
                      TColor FrameColor, TSides Sides, bool Cleared);

// The system colours of each plain frame style's upper-left and lower-right lines.
struct TQnBorderColors {
  TColor UpperLeft, LowerRight;
};
TQnBorderColors QnBorderColors(TFrameStyle Style);

// ---------------------------------------------------------------------------
// Glyphs

enum TQnArrowDirection : uint8_t { adUp, adDown, adLeft, adRight };
void QnPaintDropDownArrow(TCanvas* Canvas, const TRect& R, uint8_t Style, bool Down, bool Enabled);
void QnPaintArrow(TCanvas* Canvas, const TRect& R, uint8_t Style, uint8_t Direction, bool Down, bool Enabled);
void QnPaintHighlightFrame(TCanvas* Canvas, const TRect& R, TGradientDirection Direction, TColor Start, TColor Stop);
// Draw state: 0 normal, 1 pressed, 2 hot, 3 disabled. Check state: 0, 1 checked, 2 grayed.
void QnPaintCheckBoxGlyph(TCanvas* Canvas, const TRect& R, uint8_t CheckState, uint8_t DrawState, bool Focused,
                          TQnButtonHotTrackStyle HotTrackStyle, TColor FrameColor, TColor MarkColor,
                          TColor FillColor, TColor FocusColor, TColor DisabledColor, TColor HotColorA,
                          TColor HotColorB, bool ReadOnly, bool ReadOnlyColorOnFocus, TColor ReadOnlyColor);

// ---------------------------------------------------------------------------
// Fonts, monitors, system

TRect QnCenteredRect(const TRect& R, int32_t W, int32_t H);
// A new rotated copy of Font; the caller deletes the handle.
HFONT QnCreateRotatedFont(TFont* Font, int32_t Angle);
bool QnFontIsTrueType(TFont* Font);
int32_t QnFontMinHeight(TFont* Font);
String QnStripAccelChars(const String& Caption);
inline int32_t QnMinInt(int32_t A, int32_t B) { return A < B ? A : B; }
inline int32_t QnMaxInt(int32_t A, int32_t B) { return A > B ? A : B; }
bool QnIsWindowsVersion(int32_t Index);
TRect QnActiveWorkArea(TWinControl* Control);
int32_t QnActiveWorkAreaWidth(TWinControl* Control);
TRect QnMonitorWorkArea(const TMonitor& Monitor);
TRect QnMonitorBounds(const TMonitor& Monitor);
// The first monitor whose full rectangle holds P; false when none does.
bool QnMonitorAtPoint(TPoint P, TMonitor& Monitor);
void QnInvalidateFrame(HWND Wnd, const TRect& R);
void QnInvalidateTransparentChildren(TWinControl* Container);
void QnNotifyDesigner(TControl* Control);

// ---------------------------------------------------------------------------
// Frame controller

enum TQnFrameControllerProperty : uint8_t {
  fcpColor,
  fcpFocusColor,
  fcpDisabledColor,
  fcpReadOnlyColor,
  fcpReadOnlyColorOnFocus,
  fcpParentColor,
  fcpFlatButtonColor,
  fcpFlatButtons,
  fcpFrameColor,
  fcpFrameHotColor,
  fcpFrameHotTrack,
  fcpFrameHotStyle,
  fcpFrameSides,
  fcpFrameStyle,
  fcpFrameVisible,
  fcpFramingPreference,
  fcpAll
};
using TQnFrameControllerNotifications = TSet<TQnFrameControllerProperty>;
constexpr TQnFrameControllerNotifications QnAllFrameNotifications = [] {
  TQnFrameControllerNotifications n;
  for (int i = 0; i < fcpAll; ++i) n.Include(TQnFrameControllerProperty(i));
  return n;
}();
// The published names of the sixteen pushed properties, by number.
extern const std::array<const char*, 16> QnFrameControllerPropertyNames;
// The text form of a side set, as published properties carry sets.
String SidesToString(TSides Sides);
TSides SidesFromString(const String& Text);

class TQnFrameController;

// Implemented by controls that take the controller's settings themselves.
class IQnFramingNotification {
 public:
  virtual ~IQnFramingNotification() = default;
  virtual void FramingChanged() = 0;
};

class TQnRegIniFile;

// Moves a control from one frame controller's list to another's (either may be
// nullptr), with the free notification that forgets a freed controller.
void QnChangeFrameController(TControl* Control, TQnFrameController*& Field, TQnFrameController* Value);
// A framed control's answer to the removal of a component: when it is the control's
// controller, the control forgets it, and a controller that is not being freed (only
// taken from a shared owner) also drops the control from its list.
void QnFrameControllerRemoved(TControl* Control, TQnFrameController*& Field, TComponent* AComponent,
                              TOperation Operation);
// The obsolete frame properties of older form data that the controller and the
// edits share: "FrameFlat", "FrameFocusStyle" and the discarded "FrameFlatStyle".
// Applies them through the setters; false for other names.
struct TQnFrameLegacySetters {
  std::function<void(bool)> SetFrameHotTrack;
  std::function<void(TFrameStyle)> SetFrameStyle, SetFrameHotStyle;
};
bool QnReadFrameLegacyProperty(const String& Name, TReader& Reader, const TQnFrameLegacySetters& Set);

class TQnFrameController : public TComponent {
 public:
  explicit TQnFrameController(TComponent* AOwner);
  ~TQnFrameController() override;

  void RegisterControl(TControl* Control);
  void UnregisterControl(TControl* Control);
  void HoldUpdates() { ++FUpdateCount; }
  void ReleaseUpdates();
  void PushAllProperties() { PushToAll(fcpAll); }
  int32_t ControlCount() const { return FFrameList ? int32_t(FFrameList->size()) : 0; }
  void Assign(TPersistent* Source) override;
  // The obsolete controller properties of older form data.
  bool ReadLegacyProperty(const String& Name, TReader& Reader) override;

  TColor GetColor() const { return FColor; }
  bool GetParentColor() const { return FParentColor; }
  TColor GetDisabledColor() const { return FDisabledColor; }
  TColor GetReadOnlyColor() const { return FReadOnlyColor; }
  bool GetReadOnlyColorOnFocus() const { return FReadOnlyColorOnFocus; }
  TColor GetFlatButtonColor() const { return FFlatButtonColor; }
  bool GetFlatButtons() const { return FFlatButtons; }
  TColor GetFocusColor() const { return FFocusColor; }
  TColor GetFrameColor() const { return FFrameColor; }
  TColor GetFrameHotColor() const { return FFrameHotColor; }
  TFrameStyle GetFrameHotStyle() const { return FFrameHotStyle; }
  bool GetFrameHotTrack() const { return FFrameHotTrack; }
  TSides GetFrameSides() const { return FFrameSides; }
  TFrameStyle GetFrameStyle() const { return FFrameStyle; }
  bool GetFrameVisible() const { return FFrameVisible; }
  TFramingPreference GetFramingPreference() const { return FFramingPreference; }
  TQnRegIniFile* GetRegIniFile() const { return FRegIniFile; }

  virtual void PushToControl(TControl* Control, TQnFrameControllerProperty Prop);
  virtual void PushToAll(TQnFrameControllerProperty Prop);
  virtual void SetColor(TColor v);
  virtual void SetParentColor(bool v);
  virtual void SetFlatButtonColor(TColor v);
  virtual void SetFlatButtons(bool v);
  virtual void SetDisabledColor(TColor v);
  virtual void SetReadOnlyColor(TColor v);
  virtual void SetReadOnlyColorOnFocus(bool v);
  virtual void SetFocusColor(TColor v);
  virtual void SetFrameColor(TColor v);
  virtual void SetFrameHotColor(TColor v);
  virtual void SetFrameHotTrack(bool v);
  virtual void SetFrameHotStyle(TFrameStyle v);
  virtual void SetFrameSides(TSides v);
  virtual void SetFrameStyle(TFrameStyle v);
  virtual void SetFrameVisible(bool v);
  virtual void SetFramingPreference(TFramingPreference v);
  virtual void SetRegIniFile(TQnRegIniFile* v);

  bool GetPublishedProp(const String& Name, TPropValue& Value) override;
  bool SetPublishedProp(const String& Name, const TPropValue& Value) override;

  String About;

 protected:
  void Loaded() override;
  void Notification(TComponent* AComponent, TOperation Operation) override;

 private:
  // The controller's value of a pushed property, in its published form.
  TPropValue PropertyValue(TQnFrameControllerProperty Prop) const;
  template <class T>
  void Change(T& Field, T Value, TQnFrameControllerProperty Prop) {
    if (Field == Value) return;
    Field = Value;
    PushToAll(Prop);
  }

  TColor FColor = clWindow;
  bool FParentColor = false;
  TColor FDisabledColor = clBtnFace;
  TColor FReadOnlyColor = clInfoBk;
  bool FReadOnlyColorOnFocus = false;
  TColor FFlatButtonColor = clBtnFace;
  bool FFlatButtons = true;
  TColor FFocusColor = clWindow;
  TColor FFrameColor = clBtnShadow;
  TColor FFrameHotColor = clBtnShadow;
  TFrameStyle FFrameHotStyle = fsFlatBold;
  bool FFrameHotTrack = false;
  TSides FFrameSides = AllSides;
  TFrameStyle FFrameStyle = fsFlat;
  bool FFrameVisible = false;
  TFramingPreference FFramingPreference = fpXPThemes;
  TQnRegIniFile* FRegIniFile = nullptr;
  int32_t FUpdateCount = 0;
  std::unique_ptr<std::vector<TControl*>> FFrameList;
};

// ---------------------------------------------------------------------------
// Blinking list

constexpr UINT QN_BLINK_QUERY = 0xB3E8;  // answers 1 while the control blinks
constexpr UINT QN_BLINK_STATE = 0xB3E9;  // WParam: the new blink state

// The one timer-driven list that makes every blinking control blink in step.
class TQnBlinkingControlsList : public TObject {
 public:
  TQnBlinkingControlsList();
  ~TQnBlinkingControlsList() override;
  void AddBlinker(TControl* Control);
  void RemoveBlinker(TControl* Control);
  virtual int32_t ControlCount() const { return int32_t(FControls.size()); }
  uint8_t GetBlinkState() const { return FBlinkState; }
  uint16_t GetIntervalOff() const { return FIntervalOff; }
  void SetIntervalOff(uint16_t v) { FIntervalOff = v; }
  uint16_t GetIntervalOn() const { return FIntervalOn; }
  void SetIntervalOn(uint16_t v) { FIntervalOn = v; }

 private:
  void TimerExpired(TObject* Sender);
  uint8_t FBlinkState = 1;
  uint16_t FIntervalOff = 500, FIntervalOn = 500;
  std::unique_ptr<TTimer> FTimer;
  std::vector<TControl*> FControls;
};

// The shared list: made by the first blinking control that registers, freed when
// the last one leaves (a new list starts again at 500 ms).
TQnBlinkingControlsList* QnBlinkingList();
void QnRegisterBlinker(TControl* Control);
void QnUnregisterBlinker(TControl* Control);

// ---------------------------------------------------------------------------
// Settings location

enum TQnPathType : uint8_t { ptIniFile, ptRegistry };
enum TQnRegKey : uint8_t {
  hkeyClassesRoot,
  hkeyCurrentUser,
  hkeyLocalMachine,
  hkeyUsers,
  hkeyPerformanceData,
  hkeyCurrentConfig,
  hkeyDynData
};
enum TQnRegAccessKey : uint8_t {
  keyQueryValue,
  keySetValue,
  keyCreateSubKey,
  keyEnumerateSubKeys,
  keyNotify,
  keyCreateLink,
  keyRead,
  keyWrite,
  keyExecute,
  keyAllAccess
};
using TQnRegAccess = TSet<TQnRegAccessKey>;

// Where settings would live (an INI file or a registry key); nothing in this
// system reads or writes through it.
class TQnRegIniFile : public TComponent {
 public:
  explicit TQnRegIniFile(TComponent* AOwner);
  ~TQnRegIniFile() override;
  const String& GetPath() const { return FPath; }
  TQnPathType GetPathType() const { return FPathType; }
  TQnRegKey GetRegKey() const { return FRegKey; }
  TQnRegAccess GetRegAccess() const { return FRegAccess; }
  bool GetRefreshStorage() const { return FRefreshStorage; }
  virtual void SetPath(const String& v);
  virtual void SetPathType(TQnPathType v);
  virtual void SetRegKey(TQnRegKey v);
  virtual void SetRegAccess(TQnRegAccess v);

  String About;

 private:
  String FPath;
  TQnPathType FPathType = ptIniFile;
  TQnRegKey FRegKey = hkeyCurrentUser;
  TQnRegAccess FRegAccess{keyAllAccess};
  std::unique_ptr<TIniFile> FIniFile;
  std::unique_ptr<TRegistry> FRegistry;
  bool FRefreshStorage = true;
};

// Readers that consume the value of an obsolete form property and discard it.
class TQnOldPropReader : public TObject {
 public:
  static void SkipBooleanValue(TReader& Reader) { (void)Reader.ReadBoolean(); }
  static void SkipIdentValue(TReader& Reader) { (void)Reader.ReadIdent(); }
  static void SkipSetValue(TReader& Reader) { (void)Reader.ReadSet(); }
};

// The frame-style value of its published name ("fsLowered"), for legacy readers.
bool QnFrameStyleFromName(const String& Name, TFrameStyle& Style);
