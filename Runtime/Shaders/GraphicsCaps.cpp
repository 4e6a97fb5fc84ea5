/*
 * Sets the table defaults of the capability record, derives light pre-pass support and answers
 * whole-word lookups in the OpenGL ES extension list. The list is copied from the driver on the
 * first successful lookup and reused until InvalidateExtensionCache drops it, so a change of
 * context needs that call before the next query.
 */
#include "Runtime/Shaders/GraphicsCaps.h"

#include <GLES2/gl2.h>
#include <cstring>

#include "Runtime/GfxDevice/opengles/ApiGLES.h"
#include "Runtime/Misc/SystemInfo.h"

GraphicsCaps gGraphicsCaps;

GraphicsCaps::GraphicsCaps()
{
    for (int i = 0; i < kTextureFormatCount; ++i)
        supportsTextureFormat[i] = i <= 21;
    for (int i = 0; i < kRenderTextureFormatCount; ++i)
        supportsRenderTextureFormat[i] = i == 7 || i == 9;
}

void GraphicsCaps::SharedCapsPostInitialize()
{
    SharedCapsPostInitialize(systeminfo::GetPhysicalMemoryMB());
}

void GraphicsCaps::SharedCapsPostInitialize(int physicalMemoryMB)
{
    // Render-texture format 1 is depth.
    supportsLightPrePass = shaderLevel >= 30 && hasRenderToTexture && supportsRenderTextureFormat[1] && hasStencil &&
                           hasTwoSidedStencil && (physicalMemoryMB == 0 || physicalMemoryMB >= 450);
    supportsDeferred = false;
}

KorvaStr& GraphicsCapsUnsupportedReasonOverride()
{
    static KorvaStr reason;
    return reason;
}

KorvaStr GraphicsCaps::CheckGPUSupported() const
{
    return GraphicsCapsUnsupportedReasonOverride();
}

bool FindGLExtension(const char* extensions, const char* name)
{
    // A name with a space could match across two entries and an empty one would match anywhere, so
    // both are refused.
    if (extensions == nullptr || name == nullptr || name[0] == '\0' || std::strchr(name, ' ') != nullptr)
        return false;
    const size_t length = std::strlen(name);
    // A hit inside a longer word does not end the search: for "GL_a" in "GL_ab GL_a" the first hit
    // is followed by 'b' and skipped, the second by the NUL and accepted.
    for (const char* at = std::strstr(extensions, name); at != nullptr; at = std::strstr(at + length, name))
    {
        const bool startsWord = at == extensions || at[-1] == ' ';
        // NUL or space: the character with bit 5 cleared is zero.
        const bool endsWord = (at[length] & ~0x20) == 0;
        if (startsWord && endsWord)
            return true;
    }
    return false;
}

namespace
{
// A copy: the driver's string goes with its context.
KorvaStr* gExtensions = nullptr;
}

void InvalidateExtensionCache()
{
    delete gExtensions;
    gExtensions = nullptr;
}

bool QueryExtension(const char* name)
{
    if (gExtensions == nullptr)
    {
        // Through the device's table once it is filled.
        const auto getString =
            gCoreFuncGLES != nullptr && gCoreFuncGLES->glGetString != nullptr ? gCoreFuncGLES->glGetString : &glGetString;
        const char* list = reinterpret_cast<const char*>(getString(GL_EXTENSIONS));
        // A failed fetch caches nothing, so the next call asks the driver again.
        if (list == nullptr)
            return false;
        gExtensions = new KorvaStr(list);
    }
    return FindGLExtension(gExtensions->c_str(), name);
}
