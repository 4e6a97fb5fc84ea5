// Level 0's scene, stored in "mainData" after the global managers: its level managers, the camera, the light, the
// game controller, the first tiles of the floor and the ball.
#include "Runtime/Camera/Camera.h"
#include "Tools/DataBuilder/DataBuilder.h"
#include "Tools/DataBuilder/GameData.h"

namespace
{
const int kFirstTileCount = 4;
const int kLightmapCount = 1;
}

void BuildFirstScene(BuiltFile& mainData)
{
    BuildLevelManagers(mainData, kLightmapCount);
    Korva::GameObject& cameraObject = BuildGameObject(mainData, "Main Camera", nullptr,
                                                      Vector3f(-10.0f, 12.0f, -10.0f), Vector3f(35.0f, 45.0f, 0.0f));
    Camera& camera = *mainData.Produce<Camera>();
    camera.SetClearFlags(Camera::kSolidColor);
    camera.SetBackgroundColor(ColorRGBAf(0.19f, 0.55f, 0.71f, 1.0f));
    Korva::GameObject::AddComponentInternal(cameraObject, camera);
    BuildGameObject(mainData, "Directional Light", nullptr, Vector3f(0.0f, 3.0f, 0.0f), Vector3f(50.0f, -30.0f, 0.0f));
    BuildGameObject(mainData, "GameController", nullptr);

    Transform* floor = BuildGameObject(mainData, "Floor", nullptr).QueryComponentTransform();
    for (int i = 0; i < kFirstTileCount; ++i)
        BuildGameObject(mainData, "Tile", floor, Vector3f(0.0f, 0.0f, (float)i));

    Transform* ball = BuildGameObject(mainData, "Ball", nullptr, Vector3f(0.0f, 0.75f, 0.0f), Vector3f::zero,
                                      Vector3f(0.5f, 0.5f, 0.5f))
                          .QueryComponentTransform();
    BuildGameObject(mainData, "Trail", ball, Vector3f(0.0f, 0.0f, -1.0f));
}
