// Colour management over LittleCMS: ICC profiles with one cached transform each, the
// built-in CMYK output profile behind the CMYK pixel conversions, and the row
// converter that the JPEG and TIFF codecs call through VXConvertColorHook.
//
// Row encodings (SourceFormat / DestFormat codes):
//   0 red, green, blue          1 TVXRGB (blue, green, red)
//   2 CMYK, bytes 255 - ink     3 CMYK ink bytes in a 6-byte pixel (4 used)
//   4 vxCIELab (L, signed a, b) 5 grey
//   6 48-bit RGB little-endian  7 48-bit RGB big-endian
//   8 Y, Cb, Cr
#pragma once

#include <cstdint>
#include <vector>

#include "classes.h"
#include "vxdefs.h"

class TIOParamsVals;

class TVXICC : public TObject {
 public:
  TVXICC() = default;
  ~TVXICC() override;

  // Takes a copy of Length bytes and opens them as a profile.
  void LoadFromBuffer(const void* Data, int32_t Length);
  void Assign(const TVXICC* Source);
  void OpenProfile();
  // The sRGB profile (built in; no raw bytes).
  void LoadSRGB();
  void Clear();
  void CloseProfile();
  // Deletes the cached transform; Applied becomes true when there was one.
  void FreeColorTransform();
  bool IsValid() const { return Profile() != nullptr; }
  bool HasColorTransform() const { return FTransform != nullptr; }
  // The raw bytes, preceded by their length (32-bit little-endian) unless NoLength.
  void SaveToStream(TStream* Stream, bool NoLength) const;
  // Converts Count pixels from this profile to Dest's, reusing the cached transform
  // while the formats, Intent and Flags stay the same. False (Output untouched)
  // when no transform can be made between the two profiles for these encodings.
  bool ConvertPixels(TVXICC* Dest, int32_t InputFormat, int32_t OutputFormat, int32_t Intent, int32_t Flags,
                     const void* Input, void* Output, int32_t Count);

  const uint8_t* GetRaw() const { return FRaw.empty() ? nullptr : FRaw.data(); }
  int32_t GetRawLength() const { return static_cast<int32_t>(FRaw.size()); }
  bool GetApplied() const { return FApplied; }
  const String& GetCprtText() const { return FCprtText; }
  const String& GetDescription() const { return FDescription; }

 private:
  void ReadTagTexts();
  std::vector<uint8_t> FRaw;
  // The profile is parsed when first needed, not when loaded: most images carry one
  // that nothing applies.
  void* Profile() const;
  mutable void* FProfile = nullptr;  // cmsHPROFILE
  mutable bool FProfileTried = false;
  bool FApplied = false;
  bool FIsSRGB = false;
  int32_t FInputFormat = 0, FOutputFormat = 0, FIntent = 0, FFlags = 0;
  void* FTransform = nullptr;  // cmsHTRANSFORM
  String FCprtText;
  String FDescription;
};

// Prepares the built-in CMYK profile and the sRGB profile once (thread-safe); false
// when they cannot be used, after which the CMYK conversions use the arithmetic.
bool VXInitCMYKProfile();
// Frees the two prepared profiles (the I/O unit's shut-down); a later conversion
// prepares them again.
void VXFreeCMYKProfiles();
// The ICC bytes of the built-in CMYK profile (version 2.2, output class, CMYK to Lab),
// made with LittleCMS from a subtractive press model.
const std::vector<uint8_t>& VXBuiltInCMYKProfile();

// CMYK conversions through the built-in profile; false when it cannot be used.
bool VXCMYKToRGBProfile(int32_t CMYK, TVXRGB& Color);
bool VXRGBToCMYKProfile(TVXRGB Color, int32_t& CMYK);

// Converts Count pixels of one row encoding into another, through Params' profiles
// when VXApplyImageProfiles is set and they allow it, else by arithmetic. Pairs the
// arithmetic does not know leave Output untouched.
void VXConvertColorRow(const void* Input, int32_t SourceFormat, void* Output, int32_t DestFormat, int32_t Count,
                       TIOParamsVals* Params);

// Installs VXConvertColorRow as VXConvertColorHook and the two profile conversions
// as the CMYK profile hooks (the I/O unit's start-up calls it).
void VXInstallColorManagement();
