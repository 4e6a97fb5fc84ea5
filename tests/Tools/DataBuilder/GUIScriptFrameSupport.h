#pragma once

// Script GUI drawn in a whole player on Mesa: the builder's script runtime with the test's probe assembly, and a
// scene holding the game's scripts, the built-in resources and a camera clearing to black.
#include <sys/stat.h>

#include <functional>

#include "Platform/ScriptRuntime/ScriptRuntime.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Graphics/ScreenManager.h"
#include "Runtime/IMGUI/GUIStyle.h"
#include "Runtime/Misc/PreloadData.h"
#include "Tools/DataBuilder/DataBuilder.h"
#include "Tools/DataBuilder/GameData.h"
#include "Tools/DataBuilder/ScriptComponents.h"
#include "Tools/DataBuilder/ScriptDataSupport.h"
#include "PlayerFrameSupport.h"

class GUIScriptFrameFixture : public PlayerFrameFixture
{
protected:
    // The fixture's set-up, the builder's script runtime and the probe assembly; the frames go to `output`.
    void StartScripts(const char* assembly, brannoc::AssemblyRegistrar registrar, const char* output)
    {
        PlayerFrameFixture::SetUp();
        StartBuilderScriptRuntime();
        brannoc::RegisterAssembly(assembly, registrar);
        mkdir(output, 0755);
    }

    void TearDown() override
    {
        CleanupGUIStyleResources();
        PlayerFrameFixture::TearDown();
    }

    // Starts the player on a frame of the size, the screen that size too, over a scene that lists the assembly and
    // holds the game's scripts in a shared assets file with the built-in resources after them (the built-in skin is
    // a script asset). `assets` adds to the shared file before its preload table is written, `objects` adds the
    // scene's objects before its camera at (0, 0, -8), which clears to black.
    void StartScriptScenePlayer(int width, int height, const char* assembly,
                                const std::function<void(BuiltFile& scene, BuiltFile& shared)>& objects,
                                const std::function<void(BuiltFile& shared)>& assets = nullptr)
    {
        StartPlayerOverScene(width, height, [&](DataBuilder& builder, BuiltFile& scene) {
            builttest::ListScriptAssembly(scene, assembly);
            BuiltFile& shared = AddSharedAssetsFile(builder, 0);
            ASSERT_TRUE(BuildGameScripts(scene, shared));
            ASSERT_TRUE(BuildBuiltinResources(builder.AddFile(kBuiltinResourcesFileName)));
            if (assets)
                assets(shared);
            BuildPreloadData(shared, *static_cast<PreloadData*>(shared.GetObjects()[0].object));
            objects(scene, shared);
            Korva::GameObject& cameraObject = BuildGameObject(scene, "Main Camera", nullptr, Vector3f(0, 0, -8));
            Camera& camera = *scene.Produce<Camera>();
            camera.SetClearFlags(Camera::kSolidColor);
            camera.SetBackgroundColor(ColorRGBAf(0, 0, 0, 1));
            Korva::GameObject::AddComponentInternal(cameraObject, camera);
        });
        ASSERT_FALSE(HasFatalFailure());
        GetScreenManager().SetScreen(width, height, 60);
    }
};
