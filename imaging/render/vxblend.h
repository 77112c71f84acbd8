// Blend modes: how a layer's pixel is combined with the pixel already in the back
// buffer. Modes are known by their numbers 0..37; VXBlendPixel applies one, and
// the row renderers call it for every pixel they draw on their adjusted path.
#pragma once

#include <cstdint>

#include "vxdefs.h"

// Number of blend modes; a mode at or above it leaves Dest unchanged.
constexpr uint8_t VXBlendModeCount = 38;

void VXBlendPixel(TVXRGB Source, TVXRGB& Dest, uint8_t BlendMode);
// VXBlendPixel over Count pixels, choosing the mode once for the whole row.
void VXBlendRow(const TVXRGB* Source, TVXRGB* Dest, int32_t Count, uint8_t BlendMode);

// Per-channel functions of the modes 16 to 30: s the source value, d the
// destination value (0..255), the result the new destination value.
int32_t VXBlendSoftLight(int32_t s, int32_t d);
int32_t VXBlendSoftLight2(int32_t s, int32_t d);
int32_t VXBlendColorDodge(int32_t s, int32_t d);
int32_t VXBlendColorBurn(int32_t s, int32_t d);
int32_t VXBlendInverseColorDodge(int32_t s, int32_t d);
int32_t VXBlendInverseColorBurn(int32_t s, int32_t d);
int32_t VXBlendSoftDodge(int32_t s, int32_t d);
int32_t VXBlendSoftBurn(int32_t s, int32_t d);
int32_t VXBlendReflect(int32_t s, int32_t d);
int32_t VXBlendGlow(int32_t s, int32_t d);
int32_t VXBlendFreeze(int32_t s, int32_t d);
int32_t VXBlendHeat(int32_t s, int32_t d);
int32_t VXBlendInterpolation(int32_t s, int32_t d);
int32_t VXBlendStamp(int32_t s, int32_t d);

// The interpolation table T[i] = Round(64 - 64 cos(i pi / 255)) of mode 29.
// Built once; the utilities unit's start-up calls it through its hook (see
// VXInstallBlendHooks), and the table builds itself on first use otherwise.
void VXBuildCosineTable();
const int32_t* VXCosineTable();
// Puts VXBuildCosineTable into the utilities unit's start-up hook.
void VXInstallBlendHooks();
