#pragma once

// A small lit scene for drawing tests of the forward path: a perspective camera over three cubes of different
// material colours (the build's lit shader), one directional light, a flat ambient and a tinted sprite. The values
// are kept here so that a test can work out what each part of the frame must show.
#include "Runtime/Math/Color.h"
#include "Runtime/Math/Vector3.h"

class BuiltFile;
class Camera;
namespace Korva
{
class Material;
}

struct LitFixtureScene
{
    struct Cube
    {
        Vector3f position;
        ColorRGBAf color;
    };

    Vector3f cameraPosition;
    Vector3f cameraEuler;
    float cameraFieldOfView;
    ColorRGBAf background;
    Vector3f lightEuler;
    ColorRGBAf lightColor;
    float lightIntensity;
    ColorRGBAf ambient;
    Cube cubes[3];
    Vector3f spritePosition;
    ColorRGBAf spriteTint;
    // The sprite's texture is one colour, point sampled.
    ColorRGBA32 spriteTexel;
};

const LitFixtureScene& GetLitFixtureScene();

// Writes the scene into the main data file after its global managers, with its level managers; the sprite draws
// with spriteMaterial (the built-in sprite material of the build's resources file). The camera made is returned
// through camera (it lives until the builder's objects are destroyed). Without levelManagers the file already holds
// them. False when a part cannot be made.
bool BuildLitFixtureScene(BuiltFile& mainData, Korva::Material* spriteMaterial, Camera** camera = nullptr,
                          bool levelManagers = true);
