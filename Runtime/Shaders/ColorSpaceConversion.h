#pragma once

// One colour channel between gamma (sRGB) and linear space, in single precision: the sRGB curve below 1 and a
// plain power from 1 up. Colours convert r, g and b; alpha is never converted.
float GammaToLinearSpace(float value);
float LinearToGammaSpace(float value);

// True when the active colour space is linear: shaders then read converted values.
bool IsActiveColorSpaceLinear();
