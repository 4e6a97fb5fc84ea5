#pragma once

// A small shadowed scene for drawing tests: a perspective camera over a lit cube standing above a lit plane (a
// flattened cube whose top face lies at y = 0), one light with hard shadows of full strength and a flat ambient.
// The values are kept here so that a test can work out what each part of the frame must show.
#include "Runtime/Math/Color.h"
#include "Runtime/Math/Vector3.h"

class BuiltFile;
class Camera;
class Light;

struct ShadowFixtureScene
{
    Vector3f cameraPosition;
    Vector3f cameraEuler;
    float cameraFieldOfView;
    ColorRGBAf background;
    ColorRGBAf ambient;
    Vector3f planePosition;
    Vector3f planeScale;
    ColorRGBAf planeColor;
    Vector3f cubePosition;
    ColorRGBAf cubeColor;
    ColorRGBAf lightColor;
    float lightIntensity;
    Vector3f directionalEuler;
    Vector3f spotPosition;
    Vector3f spotEuler;
    float spotRange;
    float spotAngle;
};

const ShadowFixtureScene& GetShadowFixtureScene();

// Writes the scene into the file (after its level managers) with a directional or a spot light (lightType); the
// plane only receives shadows. The camera and light made are returned when asked for. False when a part cannot
// be made.
bool BuildShadowFixtureScene(BuiltFile& file, int lightType, Camera** camera = nullptr, Light** light = nullptr);
