// The engine started behind the shell's interface on a headless OpenGL ES context has its built-in textures, in a
// child process (the start is once per process).
#include <gtest/gtest.h>

#include <unistd.h>

#include "PlatformDependent/iPhonePlayer/EngineInterfaceSupport.h"
#include "Runtime/GfxDevice/BuiltinShaderParams.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Graphics/BuiltinTextures.h"
#include "Runtime/Graphics/Cubemap.h"
#include "Runtime/Graphics/Texture2D.h"

using namespace enginetest;

// Each check ends the child with its own code, so the status names the step that failed: 2 the
// context, 3 the white texture, 4 the default textures, 5 the shader parameter, and 98 from
// StartEngine when the main data can't be written.
TEST(BuiltinTexturesStartup, TheStartedEngineHasUploadedBuiltinTexturesAndDefaults)
{
    FixtureBundle bundle;
    const ChildResult result = RunInChild([&] {
        if (!MakeHeadlessContext())
            _exit(2);
        StartEngine(bundle);
        Texture2D* white = builtintex::GetWhiteTexture();
        if (white == nullptr || !white->IsUploaded())
            _exit(3);
        if (builtintex::GetDefaultTexture(kTexDim2D) == 0 ||
            builtintex::GetDefaultTexture(kTexDimAny) != builtintex::GetDefaultTexture(kTexDim2D) ||
            builtintex::GetDefaultTexture(kTexDimCUBE) == 0 || builtintex::GetBlackCube() == nullptr)
            _exit(4);
        // The lookup turns the name into an index, and the device's value at that index must hold
        // the white texture's own ID. An uploaded texture that was never set on the device fails
        // here.
        int whiteEnv = -1;
        if (!IsTexEnvBuiltinParam("white", &whiteEnv) ||
            GetGfxDevice().GetBuiltinParamValues().GetTexEnvParam(whiteEnv).GetTextureID() != white->GetTextureID())
            _exit(5);
        // Reached when no check has ended the child; returning instead would give 99.
        _exit(0);
    });
    ASSERT_TRUE(result.exited) << result.output;
    EXPECT_EQ(result.status, 0) << result.output;
}
