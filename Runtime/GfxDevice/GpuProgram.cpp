/*
 * Sorts program texts by their leading characters into kinds and turns the ones that match the
 * current renderer into device programs. CheckGpuProgramUsable and CreateGpuProgram share one
 * prefix table and one way of reading the renderer, so both see a text as the same kind. During
 * creation, OpenGL ES programs receive the CreateGpuProgramOutput, which owns the tables made
 * through it. Separate text helpers recognise array names and cut #ifdef blocks out of a source.
 */
#include "Runtime/GfxDevice/GpuProgram.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "Runtime/GfxDevice/ChannelAssigns.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GpuProgramParameters.h"
#include "Runtime/GfxDevice/metal/GpuProgramsMetal.h"
#include "Runtime/GfxDevice/opengles/GpuProgramsGLES.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
// How a program-text prefix is treated.
enum PrefixKind
{
    kPrefixOtherRenderer, // usable 1, creates nothing
    kPrefixGLES3,
    kPrefixGLES,
    kPrefixAgal,          // usable 0, creates nothing
    kPrefixMetal,
    kPrefixARB            // usable 1, creation treats it as an unknown text
};

struct ProgramPrefix
{
    const char* prefix;
    PrefixKind kind;
};

// In the order they are tested: "!!GLES3" before "!!GLES".
const ProgramPrefix kProgramPrefixes[] = {
    { "!!GLSL", kPrefixOtherRenderer },
    { "!!GLES3", kPrefixGLES3 },
    { "!!GLES", kPrefixGLES },
    { "vs_2_0", kPrefixOtherRenderer },
    { "vs_3_0", kPrefixOtherRenderer },
    { "ps_2_0", kPrefixOtherRenderer },
    { "ps_3_0", kPrefixOtherRenderer },
    { "vs_4_0_level_9", kPrefixOtherRenderer },
    { "ps_4_0_level_9", kPrefixOtherRenderer },
    { "vs_dx11", kPrefixOtherRenderer },
    { "vs_4_0", kPrefixOtherRenderer },
    { "vs_5_0", kPrefixOtherRenderer },
    { "ps_dx11", kPrefixOtherRenderer },
    { "ps_4_0", kPrefixOtherRenderer },
    { "ps_5_0", kPrefixOtherRenderer },
    { "gs_4_0", kPrefixOtherRenderer },
    { "gs_5_0", kPrefixOtherRenderer },
    { "hs_5_0", kPrefixOtherRenderer },
    { "ds_5_0", kPrefixOtherRenderer },
    { "vs_360", kPrefixOtherRenderer },
    { "ps_360", kPrefixOtherRenderer },
    { "sce_vp_rsx", kPrefixOtherRenderer },
    { "sce_fp_rsx", kPrefixOtherRenderer },
    { "agal_vs", kPrefixAgal },
    { "agal_ps", kPrefixAgal },
    { "sce_vp_psp2", kPrefixOtherRenderer },
    { "sce_fp_psp2", kPrefixOtherRenderer },
    { "sce_vp_psm", kPrefixOtherRenderer },
    { "sce_fp_psm", kPrefixOtherRenderer },
    { "sce_vs", kPrefixOtherRenderer },
    { "sce_ps", kPrefixOtherRenderer },
    { "sce_hs", kPrefixOtherRenderer },
    { "sce_ds", kPrefixOtherRenderer },
    { "sce_gs", kPrefixOtherRenderer },
    { "metal_vs", kPrefixMetal },
    { "metal_fs", kPrefixMetal },
    { "!!ARBvp1.0", kPrefixARB },
    { "3.0-!!ARBvp1.0", kPrefixARB },
    { "!!ARBfp1.0", kPrefixARB },
    { "3.0-!!ARBfp1.0", kPrefixARB },
};

// The first entry that the text starts with wins, so where kinds differ a longer prefix must stand
// before its own beginning. With the two GLES entries swapped, "!!GLES3" text would be read as
// kPrefixGLES. The text must not be null.
const ProgramPrefix* FindPrefix(const char* text)
{
    for (const ProgramPrefix& entry : kProgramPrefixes)
    {
        if (std::strncmp(text, entry.prefix, std::strlen(entry.prefix)) == 0)
            return &entry;
    }
    return nullptr;
}

// Without a device nothing can be compiled: read it as the null renderer.
GfxDeviceRenderer CurrentRenderer()
{
    GfxDevice* device = GetUncheckedGfxDevice();
    return device != nullptr ? device->GetRenderer() : kGfxRendererNull;
}

bool IsDefineNameEnd(char c)
{
    return c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == ' ';
}
}

// Frees only the two tables made on demand. The name set and the shader name are borrowed, so they
// must stay valid for as long as they are read through this object.
CreateGpuProgramOutput::~CreateGpuProgramOutput()
{
    delete m_Params;
    delete m_ChannelAssigns;
}

GpuProgramParameters& CreateGpuProgramOutput::CreateParams()
{
    if (m_Params == nullptr)
        m_Params = new GpuProgramParameters();
    return *m_Params;
}

ChannelAssigns& CreateGpuProgramOutput::CreateChannelAssigns()
{
    if (m_ChannelAssigns == nullptr)
        m_ChannelAssigns = new ChannelAssigns();
    return *m_ChannelAssigns;
}

// A result of 0 does not promise a program: a missing device, null text and an unknown prefix give
// 0 too. Unknown text therefore passes here and is reported by CreateGpuProgram.
int CheckGpuProgramUsable(const char* text)
{
    const GfxDeviceRenderer renderer = CurrentRenderer();
    if (renderer == kGfxRendererNull)
        return 0;
    if (text == nullptr)
        return 0;
    const ProgramPrefix* prefix = FindPrefix(text);
    if (prefix == nullptr)
        return 0;
    switch (prefix->kind)
    {
    case kPrefixGLES3:
        return renderer == kGfxRendererOpenGLES30 ? 0 : 1;
    case kPrefixGLES:
        return renderer == kGfxRendererOpenGLES20 ? 0 : 1;
    case kPrefixMetal:
        return renderer == kGfxRendererMetal ? 0 : 1;
    case kPrefixAgal:
        return 0;
    case kPrefixOtherRenderer:
    case kPrefixARB:
        return 1;
    }
    return 0;
}

// Returns a new object that nothing here keeps, or null. Text of a known but different renderer
// gives null without a message; unknown and ARB text goes on to the reports at the end.
GpuProgram* CreateGpuProgram(const char* source, CreateGpuProgramOutput& output)
{
    if (source == nullptr)
        source = "";
    const GfxDeviceRenderer renderer = CurrentRenderer();
    if (const ProgramPrefix* prefix = FindPrefix(source))
    {
        switch (prefix->kind)
        {
        case kPrefixGLES3:
            // Skips the 7 characters of "!!GLES3", as the next case skips the 6 of "!!GLES"; these
            // numbers must follow the table's prefixes.
            return renderer == kGfxRendererOpenGLES30 ? new GlslGpuProgramGLES(source + 7, output) : nullptr;
        case kPrefixGLES:
            return renderer == kGfxRendererOpenGLES20 ? new GlslGpuProgramGLES(source + 6, output) : nullptr;
        case kPrefixMetal:
            return renderer == kGfxRendererMetal ? CreateMetalShaderVireshold(source) : nullptr;
        case kPrefixAgal:
        case kPrefixOtherRenderer:
            return nullptr;
        case kPrefixARB:
            break;
        }
    }

    if (std::strcmp(source, "!!error") == 0)
    {
        printf_console("Shader had programs with errors, disabling subshader\n");
        return nullptr;
    }
    if (source[0] == '\0')
    {
        WarningString("GpuProgram creation error: empty shader string");
        return nullptr;
    }
    char message[256];
    std::snprintf(message, sizeof(message),
                  "Failed to create a shader variant (starts with '%.10s'). You probably have precompiled shader "
                  "asset from an old Korva version.",
                  source);
    WarningString(message);
    return nullptr;
}

// The ending is found through length, not a terminator. "a[0]" with length 4 counts as indexed, a
// bare "[0]" with length 3 does not.
bool IsShaderParameterArray(const char* name, size_t length, int arraySize, bool* endsWithIndex)
{
    const bool indexed = name != nullptr && length >= 4 && std::strncmp(name + length - 3, "[0]", 3) == 0;
    if (endsWithIndex != nullptr)
        *endsWithIndex = indexed;
    return arraySize > 1 || indexed;
}

namespace glsl
{
// With line breaks written as \n, define X and source "a\n#ifdef X\nb\n#endif\nc" give "\nb\n" and
// the remainder "a\nc". The remainder must be a different string from source, because it is
// cleared before source is read.
KorvaStr ExtractDefineBlock(const KorvaStr& defineName, const KorvaStr& source, KorvaStr* remainder)
{
    const KorvaStr open = KorvaStr("#ifdef ") + defineName;
    const char* const close = "#endif";
    const size_t closeLength = 6;

    KorvaStr result;
    if (remainder != nullptr)
        remainder->clear();

    size_t searchFrom = 0;
    size_t previousEnd = 0; // end of the last block, one character past its "#endif"
    while (searchFrom < source.size())
    {
        const size_t openAt = source.find(open, searchFrom);
        if (openAt == KorvaStr::npos)
            break;
        const size_t bodyStart = openAt + open.size();
        // Rejects longer names that begin with defineName: when looking for FOO, "#ifdef FOOBAR"
        // fails on the B and the search moves on.
        if (bodyStart >= source.size() || !IsDefineNameEnd(source[bodyStart]))
        {
            searchFrom = bodyStart;
            continue;
        }

        // Walk the nesting: every "#if..." opens a level, every "#endif" closes one.
        int depth = 1;
        size_t cursor = bodyStart;
        size_t closeAt = KorvaStr::npos;
        while (depth > 0)
        {
            const size_t nextClose = source.find(close, cursor);
            if (nextClose == KorvaStr::npos)
                break;
            const size_t nextIf = source.find("#if", cursor);
            // The nearer marker decides. "#if" also finds "#ifdef" and "#ifndef", but never
            // matches inside "#endif".
            if (nextIf != KorvaStr::npos && nextIf < nextClose)
            {
                ++depth;
                cursor = nextIf + 3;
                continue;
            }
            --depth;
            cursor = nextClose + closeLength;
            if (depth == 0)
                closeAt = nextClose;
        }

        // An unterminated block runs to the end of the source.
        const size_t bodyEnd = closeAt != KorvaStr::npos ? closeAt : source.size();
        result.append(source, bodyStart, bodyEnd - bodyStart);
        // When a block directly follows "#endif", openAt is one less than previousEnd; the test
        // keeps the unsigned subtraction from wrapping.
        if (remainder != nullptr && openAt > previousEnd)
            remainder->append(source, previousEnd, openAt - previousEnd);
        if (closeAt == KorvaStr::npos)
        {
            previousEnd = source.size();
            break;
        }
        // Drops the character after "#endif", usually the line break, from the remainder; min
        // covers a source that ends right there.
        previousEnd = std::min(closeAt + closeLength + 1, source.size());
        searchFrom = closeAt + closeLength;
    }

    if (remainder != nullptr)
    {
        // A matched block adds at least the whitespace after its name, so an empty result means
        // that no block was found.
        if (result.empty())
            *remainder = source;
        else if (previousEnd < source.size())
            remainder->append(source, previousEnd, KorvaStr::npos);
    }
    return result;
}
}
