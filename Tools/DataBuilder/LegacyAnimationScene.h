#pragma once

// A test scene of the legacy animation: a camera and a light over a lit cube whose Animation component plays a
// looping clip automatically; the clip turns the cube about y and animates the red of its renderer's first
// material. The values are kept here so that a test can work out what the cube must show at a time.
#include "Runtime/Math/Color.h"
#include "Runtime/Math/Vector3.h"

class AnimationClip;
class BuiltFile;

struct LegacyAnimationScene
{
    Vector3f cameraPosition;
    Vector3f cameraEuler;
    ColorRGBAf background;
    Vector3f lightEuler;
    ColorRGBAf cubeColor;
    float clipLength;
};

const LegacyAnimationScene& GetLegacyAnimationScene();

// Fills a legacy looping clip with the cube's curves: rotation of the root about y (a turn per clip length) and
// "[0]._Color.r" of its renderer (class 21).
void FillLegacyAnimationClip(AnimationClip& clip);

// Writes the camera, the light and the animated cube into the scene file. False when a part cannot be made.
bool BuildLegacyAnimationScene(BuiltFile& scene);
