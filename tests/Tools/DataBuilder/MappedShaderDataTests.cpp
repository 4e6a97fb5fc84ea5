// The game's data carries the hidden shaders the engine finds through the script mapper by name.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "Runtime/BaseClasses/ClassIDs.h"
#include "Runtime/File/AsyncReadManager.h"
#include "Runtime/Shaders/ScriptMapper.h"
#include "Runtime/Shaders/Shader.h"
#include "Tools/DataBuilder/BuiltinShaders.h"
#include "Tools/DataBuilder/DataBuilder.h"
#include "Tools/DataBuilder/DataBuilderRuntime.h"
#include "Tools/DataBuilder/GameData.h"
#include "fakes/RecordingGfxDevice.h"

#include "BuiltDataTestSupport.h"

namespace
{
// Builds the whole game data, writes it to a temporary folder and looks for the shaders in the
// mainData file read back from there.
TEST(MappedShaderData, TheProbeCubeShadersShipBesideTheMapper)
{
    InitializeDataBuilderRuntime();
    InitializeAsyncReadManager();
    char name[] = "/tmp/korva_mapped_shaders_XXXXXX";
    const char* made = mkdtemp(name);
    ASSERT_NE(made, nullptr);
    const std::string folder = made;
    {
        DataBuilder builder;
        BuildGameData(builder);
        ASSERT_TRUE(builder.WriteFiles(folder));
        builder.DestroyObjects();
    }
    // A multiset keeps duplicates, so a shader written twice counts as 2 and fails the check
    // below, where a set would hide it.
    std::multiset<std::string> texts;
    for (Shader* shader : builttest::ReadObjectsOfClass<Shader>(folder + "/mainData", ClassID(Shader)))
    {
        // The text is copied before the shader is destroyed; the objects read from the file are
        // this test's to destroy.
        texts.insert(shader->GetScript().c_str());
        DestroySingleObject(shader);
    }
    // Matching goes by the full script text, so a shader with the right name but other source does
    // not count.
    for (const char* resource : {"Internal-CubeBlur.shader", "Internal-CubeCopy.shader", "Internal-CubeBlend.shader"})
        EXPECT_EQ(1u, texts.count(GetBuiltinShaderText(resource))) << resource;
    builttest::RemoveFolder(folder);
}
}
