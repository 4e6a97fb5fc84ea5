#pragma once
// The built-in resources file written by the data builder for tests that load it the way the player does.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Misc/BuiltinResourceManager.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Utilities/GlobalCallbacks.h"
#include "Runtime/Serialize/PersistentManager.h"
#include "Tools/DataBuilder/DataBuilder.h"
#include "Tools/DataBuilder/GameData.h"
#include "Tools/DataBuilder/BuiltDataTestSupport.h"
#include "Tools/DataBuilder/GLESDrawSupport.h"

namespace builttest
{
// Writes the built-in resources into a new folder "/tmp/<prefix>_XXXXXX" (its path goes to folder) and points the
// built-in resources' path at the file there. Fails the test when either cannot be written.
inline void WriteBuiltinResources(const char* prefix, std::string& folder)
{
    std::string name = std::string("/tmp/") + prefix + "_XXXXXX";
    const char* made = mkdtemp(name.data());
    ASSERT_NE(made, nullptr);
    folder = made;
    {
        DataBuilder builder;
        ASSERT_TRUE(BuildBuiltinResources(builder.AddFile(kBuiltinResourcesFileName)));
        ASSERT_TRUE(builder.WriteFiles(folder));
        builder.DestroyObjects();
    }
    GetPersistentManager().SetPathRemap("library/korva default resources",
                                        (folder + "/" + kBuiltinResourcesFileName).c_str());
}

// Destroys every built-in resource that is loaded, then unloads their file.
inline void DestroyBuiltinResources()
{
    std::vector<Object*> loaded;
    for (const BuiltinResourceManager::Resource& resource : GetBuiltinResourceManager().GetResources())
        if (Object* object = Object::IDToPointer(resource.instanceID))
            loaded.push_back(object);
    for (Object* object : loaded)
        DestroySingleObject(object);
    GetPersistentManager().UnloadStream("Library/korva default resources", false);
}

// Starts the device on a frame of the size and loads the built-in resources with the graphics; a readable font
// atlas keeps its bitmap beside the texture it uploads, so a test can read what glyphs sample. Null when the device
// does not start.
inline GfxDeviceGLES* StartDeviceWithBuiltins(int width, int height, GraphicsCaps& savedCaps, bool readableFontAtlas)
{
    GfxDeviceGLES* device = drawtest::StartDevice(width, height, savedCaps);
    if (device == nullptr)
        return nullptr;
    if (readableFontAtlas)
        gGraphicsCaps.fontAtlasFlag = true;
    GetBuiltinResourceManager().InitializeResources();
    GlobalCallbacks::Get().initializedEngineGraphics.Invoke();
    return device;
}
}

// One device and one built-in resources file for a whole suite (the resource table is filled once per process):
// the suite starts them in its SetUpTestSuite, they go here.
template<class Suite>
class BuiltinResourcesSuite : public ::testing::Test
{
protected:
    static void TearDownTestSuite()
    {
        builttest::DestroyBuiltinResources();
        Shader::UnloadDefaultViresholdShader();
        drawtest::StopDevice(s_Device, s_SavedCaps);
        builttest::RemoveFolder(s_Folder);
    }

    static inline std::string s_Folder;
    static inline std::string s_File;
    static inline GraphicsCaps s_SavedCaps;
    static inline GfxDeviceGLES* s_Device = nullptr;
};
