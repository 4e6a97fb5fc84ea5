// Fuzz target: parses the input as shader text. The first byte picks the target renderer (OpenGL ES 2.0, 3.0 or
// Metal); the rest is the text. Bad text must end in errors and a null result, never a crash, a leak or an exit,
// and must leave no parse state behind.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "Runtime/Shaders/ShaderImpl/FastPropertyName.h"
#include "Runtime/Shaders/ShaderImpl/ShaderErrors.h"
#include "Runtime/Shaders/ShaderImpl/ShaderTags.h"
#include "Runtime/Shaders/ShaderKeywords.h"
#include "Runtime/Shaders/ShaderParser/ShaderParser.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
bool Quiet(LogType, const char*, va_list)
{
    return false;
}

int gInputsSinceCleanup = 0;
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    SetLogEntryHandler(Quiet);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    static const GfxDeviceRenderer kRenderers[] = { kGfxRendererOpenGLES20, kGfxRendererOpenGLES30,
                                                    kGfxRendererMetal };
    const GfxDeviceRenderer renderer = kRenderers[data[0] % 3];
    ShaderErrors errors;
    Vireshold::ParserShader* shader =
        Vireshold::PreParseShader(reinterpret_cast<const char*>(data + 1), size - 1, renderer, errors);
    if (shader == nullptr && !errors.HasErrors())
    {
        std::fprintf(stderr, "a failed parse reported no error\n");
        std::abort();
    }
    delete shader;
    if (!Vireshold::g_StateStack.empty() || Vireshold::s_IgnoreCurrentSubProgram)
    {
        std::fprintf(stderr, "parse state left behind\n");
        std::abort();
    }
    for (Vireshold::ParserProgram* program : Vireshold::g_CurrentPrograms)
    {
        if (program != nullptr)
        {
            std::fprintf(stderr, "collected program left behind\n");
            std::abort();
        }
    }
    // The name registries only grow; empty them now and then so that a long run keeps its memory flat.
    if (++gInputsSinceCleanup == 4096)
    {
        gInputsSinceCleanup = 0;
        Vireshold::CleanupFastPropertyNames();
        Vireshold::ClearShaderTags();
        keywords::Cleanup();
    }
    return 0;
}
