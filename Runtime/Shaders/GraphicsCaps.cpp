#include "Runtime/Shaders/GraphicsCaps.h"

#include <GLES2/gl2.h>
#include <cstring>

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
    if (extensions == nullptr || name == nullptr || name[0] == '\0' || std::strchr(name, ' ') != nullptr)
        return false;
    const size_t length = std::strlen(name);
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

bool QueryExtension(const char* name)
{
    // A copy: the driver's string goes with its context.
    static KorvaStr* extensions = nullptr;
    if (extensions == nullptr)
    {
        const char* list = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
        if (list == nullptr)
            return false;
        extensions = new KorvaStr(list);
    }
    return FindGLExtension(extensions->c_str(), name);
}
