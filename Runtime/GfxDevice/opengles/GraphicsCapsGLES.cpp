/*
 * Fills a GraphicsCaps record from the current OpenGL ES context: identity strings, limits,
 * multisampling, texture and render-texture formats, and feature flags. The answers come from
 * extension names, glGetIntegerv, loaded function pointers and, for some render-texture formats, a
 * trial framebuffer. The steps share the one record and build on each other. InitCapsCommon goes
 * first because its GPU flags and limits feed the rest, then the 2.0 or 3.0 step, then
 * InitTextureFormatSupport. GraphicsCaps::InitGLES20 or InitGLES30 comes last, since it reads or
 * overrides what the earlier steps stored. A context must be current and the function tables
 * loaded before any of them runs.
 */
#include "Runtime/GfxDevice/opengles/GraphicsCapsGLES.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Runtime/GfxDevice/opengles/ApiGLES.h"
#include "Runtime/GfxDevice/opengles/GpuProgramsGLES.h"
#include "Runtime/GfxDevice/opengles/TextureFormatGLES.h"
#include "Runtime/Misc/SystemInfo.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Utilities/LogAssert.h"

// Null until InitCapsCommon succeeds in reaching its end; from then on it points into the
// GraphicsCaps passed there, so that record has to outlive every reader of this pointer.
GraphicsCapsGLES* g_GraphicsCapsGLES = nullptr;

namespace
{
const char* GetString(GLenum name)
{
    // glGetString returns null on failure. The substitute text lets callers build std::string
    // objects and run strstr on the result without a null test of their own.
    const char* text = reinterpret_cast<const char*>(gCoreFuncGLES->glGetString(name));
    return text != nullptr ? text : "<unknown>";
}

GLint GetInteger(GLenum name)
{
    // A failed glGetIntegerv leaves its output untouched, so an enum the context rejects reads as
    // 0. Callers that can't work with 0 clamp the result.
    GLint value = 0;
    gCoreFuncGLES->glGetIntegerv(name, &value);
    return value;
}

// The names are alternatives for one feature, such as vendor and WebGL spellings. The search stops
// at the first one listed, and an empty list gives false.
bool HasAny(std::initializer_list<const char*> names)
{
    for (const char* name : names)
    {
        if (QueryExtension(name))
            return true;
    }
    return false;
}
}

namespace gles
{
namespace internal
{
// Estimates video memory as a quarter of physical memory, after rounding that up to a power of
// two. The rounding makes up for systems that report a little less than is fitted: 3000 MB rounds
// up to 4096 and gives 1024, while exactly 2048 stays and gives 512.
float VideoMemoryMBForPhysicalMemory(int physicalMemoryMB)
{
    // The max with 1 turns zero or negative input into 1, and the 0x80000000 bound stops the shift
    // before it could wrap to 0 and loop forever. The division is on integers, so inputs of 1 or
    // less give 0.
    unsigned powerOfTwo = 1;
    while (powerOfTwo < (unsigned)std::max(physicalMemoryMB, 1) && powerOfTwo < 0x80000000u)
        powerOfTwo <<= 1;
    return (float)(powerOfTwo / 4);
}

// Handles what both ES versions share. Later steps rely on its GPU flags, on maxAttributes and on
// the fresh extension cache, and they overwrite some defaults set here.
void InitCapsCommon(GfxDeviceRenderer renderer, GraphicsCaps& caps)
{
    GraphicsCapsGLES& gles = caps.gles;
    // This context's extensions, not an earlier one's.
    InvalidateExtensionCache();

    caps.vendorID = 0;
    caps.deviceID = 0;
    const char* renderer_ = GetString(GL_RENDERER);
    caps.deviceName = renderer_;
    caps.vendorName = GetString(GL_VENDOR);
    const char* version = GetString(GL_VERSION);
    caps.driverVersion = version;
    caps.apiName = "n/a";

    // "OpenGL ES <major.minor> [build]".
    std::vector<std::string> words;
    // Splits the version text at spaces, treating a run of spaces as one break, and stops after
    // four words. With "OpenGL ES 3.0 build 7" the words are "OpenGL", "ES", "3.0" and "build";
    // the 7 is dropped.
    for (const char* at = version; *at != '\0' && words.size() < 4;)
    {
        while (*at == ' ')
            ++at;
        const char* end = at;
        while (*end != '\0' && *end != ' ')
            ++end;
        if (end != at)
            words.emplace_back(at, end);
        at = end;
    }
    // atoi stops at the dot, so "3.0" gives 3. Text of another shape, including the "<unknown>"
    // substitute, leaves majorVersion as it was and apiName at "n/a". Three words set the version
    // but leave apiName alone.
    if (words.size() >= 3 && words[0] == "OpenGL" && words[1] == "ES")
    {
        gles.majorVersion = std::atoi(words[2].c_str());
        if (words.size() >= 4)
            caps.apiName = words[3].c_str();
    }
    caps.deviceVersion = version;

    gles.maxAttributes = GetInteger(GL_MAX_VERTEX_ATTRIBS);
    gles.maxVaryings = GetInteger(GL_MAX_VARYING_VECTORS);
    gles.maxVertexTextureUnits = GetInteger(GL_MAX_VERTEX_TEXTURE_IMAGE_UNITS);
    caps.maxTextureSize = GetInteger(GL_MAX_TEXTURE_SIZE);
    caps.maxCubemapSize = GetInteger(GL_MAX_CUBE_MAP_TEXTURE_SIZE);
    caps.maxRenderTextureSize = GetInteger(GL_MAX_RENDERBUFFER_SIZE);
    // The clamp keeps the count within 1 to 32: a driver reporting 48 units is used with 32, and a
    // failed query that reads 0 still leaves one unit.
    const int units = std::clamp(GetInteger(GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS), 1, 32);
    caps.maxTextureImageUnits = units;
    caps.maxFixedFunctionStages = units;
    caps.maxAnisoLevel = 1;

    // The anisotropy limit is an enum of the extension, so it is queried just when one of the
    // names is listed; otherwise the level stays at 1, meaning no anisotropic filtering.
    if (HasAny({ "GL_EXT_texture_filter_anisotropic", "WEBKIT_EXT_texture_filter_anisotropic" }))
    {
        caps.hasAnisoFilter = true;
        caps.maxAnisoLevel = GetInteger(GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT);
    }

    caps.defaultStreamChannels = 4;
    caps.shaderLevel = 30;
    caps.maxVertexLights = 8;

    // Matched on the renderer string by case-sensitive substring. These flags steer later choices:
    // precision and discard for Adreno and Tegra, half-float textures for Intel, stencil and
    // skinning for Adreno.
    gles.isPvrGpu = std::strstr(renderer_, "PowerVR") != nullptr;
    gles.isMaliGpu = std::strstr(renderer_, "Mali") != nullptr;
    gles.isAdrenoGpu = std::strstr(renderer_, "Adreno") != nullptr;
    gles.isTegraGpu = std::strstr(renderer_, "Tegra") != nullptr;
    gles.isIntelGpu = std::strstr(renderer_, "Intel") != nullptr;
    caps.hasTiledGPUClear = gles.isPvrGpu || gles.isMaliGpu || gles.isAdrenoGpu;
    // Every GPU of the platform is treated as a tile-based PowerVR.
    gles.isPvrGpu = true;
    caps.hasTiledGPUClear = true;
    gles.useDiscardToAvoidRestore = gles.isAdrenoGpu;
    // isPvrGpu is already forced to true here, so clearing is on whatever the renderer string
    // says. On Adreno both this flag and the discard flag are set.
    gles.useClearToAvoidRestore = gles.isPvrGpu || gles.isMaliGpu;
    gles.dropNearZeroAlphaTest = true;

    const ExtFuncGLES& ext = *gExtFuncGLES;
    // An extension with entry points counts as present when it is listed and its functions were
    // loaded. A listed name with a null pointer would otherwise lead to a call through null.
    gles.hasDebugMarker = QueryExtension("GL_EXT_debug_marker") && ext.glPushGroupMarkerEXT != nullptr &&
                          ext.glPopGroupMarkerEXT != nullptr;
    gles.hasDebugLabel = QueryExtension("GL_EXT_debug_label") && ext.glLabelObjectEXT != nullptr &&
                         ext.glGetObjectLabelEXT != nullptr;
    gles.hasAlphaTestQCOM = QueryExtension("GL_QCOM_alpha_test") && ext.glAlphaFuncQCOM != nullptr;
    gles.hasKHRDebug = QueryExtension("GL_KHR_debug") && ext.glDebugMessageControl != nullptr &&
                       ext.glDebugMessageCallback != nullptr;
    gles.hasNVDepthNonlinear = QueryExtension("GL_NV_depth_nonlinear");
    gles.hasNVCoverageSample = QueryExtension("GL_NV_coverage_sample");
    gles.hasRenderToMipLevel = true;

    caps.videoMemoryMB = VideoMemoryMBForPhysicalMemory(systeminfo::GetPhysicalMemoryMB());

    printf_console("Renderer: %s\n", caps.deviceName.c_str());
    printf_console("Vendor:   %s\n", caps.vendorName.c_str());
    printf_console("Version:  %s\n", caps.driverVersion.c_str());
    printf_console("GLES:     %d\n", gles.majorVersion);
    // Asks GL directly instead of through GetString, because the substitute text would hide the
    // failure and be logged as if it were an extension list.
    if (const char* extensions = reinterpret_cast<const char*>(gCoreFuncGLES->glGetString(GL_EXTENSIONS)))
        DebugTextLineByLine(extensions);
    else
        printf_console("glGetString(GL_EXTENSIONS) - failure");

    // Publishes the record at the end, once the common fields are filled. The version-specific
    // fields are still to come, and readers see them through the same pointer.
    g_GraphicsCapsGLES = &gles;
    (void)renderer;
}

// Capabilities of a 2.0 context, where most features beyond the core depend on extensions. It
// needs the GPU flags and the useDiscardToAvoidRestore value that InitCapsCommon stored.
void InitCapsGLES2(GraphicsCaps& caps, const CoreFuncGLES& core, const ExtFuncGLES& ext)
{
    GraphicsCapsGLES& gles = caps.gles;

    // Later rules override earlier ones.
    bool multisample = false;
    // The has...MSAA flags add up when several extensions are listed; what a later rule replaces
    // is maxSamplesQuery. Each rule also wants its functions loaded before it turns multisampling
    // on.
    if (QueryExtension("GL_APPLE_framebuffer_multisample") && core.glRenderbufferStorageMultisample != nullptr &&
        ext.glResolveMultisampleFramebufferAPPLE != nullptr)
    {
        gles.hasAppleMSAA = true;
        gles.maxSamplesQuery = GL_MAX_SAMPLES;
        multisample = true;
    }
    if (QueryExtension("GL_NV_framebuffer_multisample") && QueryExtension("GL_NV_framebuffer_blit") &&
        core.glRenderbufferStorageMultisample != nullptr)
    {
        gles.hasNVMSAA = true;
        gles.maxSamplesQuery = GL_MAX_SAMPLES;
        multisample = true;
    }
    const bool img = QueryExtension("GL_IMG_multisampled_render_to_texture");
    if ((img || QueryExtension("GL_EXT_multisampled_render_to_texture")) &&
        core.glRenderbufferStorageMultisample != nullptr && ext.glFramebufferTexture2DMultisample != nullptr)
    {
        gles.hasMSAAToTexture = true;
        // The IMG extension has its own enum for the sample limit, so the IMG name decides the
        // query even when the EXT name is listed too.
        gles.maxSamplesQuery = img ? GL_MAX_SAMPLES_IMG : GL_MAX_SAMPLES;
        multisample = true;
    }
    caps.hasMultisampleColorSurfaceOnly = gles.hasMSAAToTexture;
    caps.hasMultisampleRenderTextures = multisample;
    // maxSamplesQuery has a meaning here just when one of the rules matched, so without
    // multisampling no query is made and maxSamples keeps its earlier value.
    if (multisample)
        gles.maxSamples = GetInteger(gles.maxSamplesQuery);

    caps.has3DTextures = QueryExtension("GL_OES_texture_3D");
    // The OES half-float enum has a different value from the GL_HALF_FLOAT of 3.0, so the two
    // versions can't share one constant. The sRGB formats are the unsized ones, as 2.0 takes an
    // internal format equal to the upload format.
    gles.halfFloatType = GL_HALF_FLOAT_OES;
    gles.sRGBAlphaFormat = GL_SRGB_ALPHA_EXT;
    gles.sRGBFormat = GL_SRGB_EXT;
    gles.etcRGBFormat = GL_ETC1_RGB8_OES;
    gles.hasSRGB = QueryExtension("GL_EXT_sRGB");

    // The extension test must stay on the left: InitBinaryShadersSupportGLES may create the cache
    // folder, and the short circuit keeps that from happening in a context without program
    // binaries.
    gles.hasBinaryShaders = QueryExtension("GL_OES_get_program_binary") && InitBinaryShadersSupportGLES();
    gles.hasUniformBuffers = false;
    gles.hasUniformBufferSkinning = false;

    gles.hasDiscardFramebuffer = QueryExtension("GL_EXT_discard_framebuffer");
    gles.hasBlitFramebuffer = QueryExtension("GL_NV_framebuffer_blit");
    gles.hasDrawBuffersOnDefault = false;
    gles.hasDrawBuffers = HasAny({ "GL_NV_draw_buffers", "WEBGL_draw_buffers" });
    gles.hasReadBuffer = QueryExtension("GL_NV_read_buffer");
    gles.hasDepth24 = QueryExtension("GL_OES_depth24");
    // disableTexStorage is read and not set here, so a caller that wants texture storage off has
    // to set it before this step; the same holds for InitCapsGLES3.
    gles.hasTexStorage = QueryExtension("GL_EXT_texture_storage") && !gles.disableTexStorage;
    gles.hasTexStorageAlphaLuminance = gles.hasTexStorage;
    gles.useSizedInternalFormats = false;
    gles.hasMapbuffer = QueryExtension("GL_OES_mapbuffer");
    gles.hasMapBufferRange = QueryExtension("GL_EXT_map_buffer_range");

    caps.maxRenderTargets = 1;
    // The NV route needs two extensions, one for writing to several buffers and one for attaching
    // them; the WebGL extension covers both. Without either the count stays 1, and a reported
    // count is held within 1 to 8.
    if ((gles.hasDrawBuffers && QueryExtension("GL_NV_fbo_color_attachments")) || QueryExtension("WEBGL_draw_buffers"))
        caps.maxRenderTargets = std::clamp(GetInteger(GL_MAX_COLOR_ATTACHMENTS_NV), 1, 8);

    // highp is optional in 2.0 fragment shaders, so it is limited to two GPU families here. 3.0
    // requires it, and InitCapsGLES3 turns it on without a test.
    gles.useHighpInFragment = gles.isTegraGpu || gles.isAdrenoGpu;

    // Discarding needs glDiscardFramebufferEXT from the extension. Without it the restore is
    // avoided by clearing instead, so this check must come after hasDiscardFramebuffer is set.
    if (gles.useDiscardToAvoidRestore && !gles.hasDiscardFramebuffer)
    {
        gles.useDiscardToAvoidRestore = false;
        gles.useClearToAvoidRestore = true;
    }
}

// Capabilities of a 3.0 context. Most are part of the core there and set without a query; what
// remains to ask is multisampled render-to-texture and the numeric limits.
void InitCapsGLES3(GraphicsCaps& caps, const CoreFuncGLES& core, const ExtFuncGLES& ext)
{
    GraphicsCapsGLES& gles = caps.gles;
    (void)core;

    // The texture function alone proves nothing (name lookups answer for unknown names): the extension must be
    // listed too.
    gles.hasMSAAToTexture = HasAny({ "GL_IMG_multisampled_render_to_texture", "GL_EXT_multisampled_render_to_texture" }) &&
                            ext.glFramebufferTexture2DMultisample != nullptr;
    caps.hasMultisampleColorSurfaceOnly = gles.hasMSAAToTexture;
    caps.hasMultisampleRenderTextures = true;
    caps.has3DTextures = true;
    gles.maxSamplesQuery = GL_MAX_SAMPLES;
    gles.maxSamples = GetInteger(gles.maxSamplesQuery);

    // Lowers the limit that InitCapsCommon queried, so it has to run after it: a driver reporting
    // 16 attributes ends up with 11.
    gles.maxAttributes = std::min(gles.maxAttributes, 11);

    gles.halfFloatType = GL_HALF_FLOAT;
    gles.sRGBAlphaFormat = GL_SRGB8_ALPHA8;
    gles.sRGBFormat = GL_SRGB8;
    // ETC2 decoders also read ETC1 data, so 3.0 can upload ETC1 textures under the ETC2 RGB
    // format.
    gles.etcRGBFormat = GL_COMPRESSED_RGB8_ETC2;
    gles.hasSRGB = true;
    // Program binaries are core in 3.0, so no extension is asked for; whether the cache can be
    // used is left to the init function.
    gles.hasBinaryShaders = InitBinaryShadersSupportGLES();
    gles.hasUniformBuffers = true;
    gles.hasUniformBufferSkinning = true;
    gles.hasReadBuffer = true;
    gles.hasDepth24 = true;
    gles.hasBlitFramebuffer = true;
    gles.hasDiscardFramebuffer = true;
    gles.hasDrawBuffers = true;
    gles.hasDrawBuffersOnDefault = true;
    gles.hasTexStorage = !gles.disableTexStorage;
    gles.hasTexStorageAlphaLuminance = false;
    gles.useSizedInternalFormats = true;
    // The 3.0 core has glMapBufferRange but not glMapBuffer, hence the opposite values of these
    // two flags.
    gles.hasMapbuffer = false;
    gles.hasMapBufferRange = true;
    gles.useHighpInFragment = true;

    caps.maxRenderTargets = std::clamp(GetInteger(GL_MAX_COLOR_ATTACHMENTS), 1, 8);
    caps.hasHDRCamera = true;
}

// Finds out whether a format can be rendered to by attaching a 16x16 texture of it to a temporary
// framebuffer and asking for completeness. It changes GL state: the 2D texture of the active unit
// and the framebuffer binding are 0 afterwards, whatever they were before.
bool CheckRTFormatRenderable(int rtFormat)
{
    const GLenum internalFormat = FullInternalFormat((RenderTextureFormat)rtFormat);
    // A format with no GL equivalent is rejected before any GL object is made, so this early
    // return has nothing to delete.
    if (internalFormat == 0)
        return false;
    const CoreFuncGLES& gl = *gCoreFuncGLES;
    GLuint framebuffer = 0;
    gl.glGenFramebuffers(1, &framebuffer);
    gl.glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);

    GLuint texture = 0;
    gl.glGenTextures(1, &texture);
    gl.glBindTexture(GL_TEXTURE_2D, texture);
    // The default minification filter expects mip levels, and this texture has level 0 alone.
    // Nearest filtering also avoids depending on linear filtering, which float formats may lack.
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // The null pointer allocates storage without uploading texels; the attachment needs a size and
    // a format, not contents.
    gl.glTexImage2D(GL_TEXTURE_2D, 0, (GLint)BaseInternalFormatForTexImage(internalFormat), 16, 16, 0,
                    TextureFormatFromFullInternal(internalFormat), DataTypeFromFullInternal(internalFormat), nullptr);
    gl.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    const bool complete = gl.glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;

    gl.glBindTexture(GL_TEXTURE_2D, 0);
    gl.glBindFramebuffer(GL_FRAMEBUFFER, 0);
    gl.glDeleteTextures(1, &texture);
    gl.glDeleteFramebuffers(1, &framebuffer);
    return complete;
}

// Fills both format tables and the depth and shadow flags. It needs isIntelGpu from
// InitCapsCommon, and InitGLES20 later reads the hasNativeDepthTexture stored here. The trial
// framebuffers make it change GL bindings too.
void InitTextureFormatSupport(GfxDeviceRenderer renderer, GraphicsCaps& caps)
{
    GraphicsCapsGLES& gles = caps.gles;
    const bool es3 = renderer == kGfxRendererOpenGLES30;
    const bool rg = es3 || QueryExtension("GL_EXT_texture_rg");
    const bool floatTextures = es3 || QueryExtension("GL_OES_texture_float");
    const bool halfTextures = es3 || QueryExtension("GL_OES_texture_half_float");
    bool* formats = caps.supportsTextureFormat;

    const bool s3tc = HasAny({ "GL_EXT_texture_compression_s3tc", "WEBGL_compressed_texture_s3tc",
                               "WEBKIT_WEBGL_compressed_texture_s3tc" });
    if (s3tc)
    {
        formats[kTexFormatDXT1] = formats[kTexFormatDXT3] = formats[kTexFormatDXT5] = true;
    }
    else
    {
        // Without the full S3TC extension, the three formats are looked up one by one, as some
        // drivers offer just part of them. hasS3TC stays false in that case, even if DXT1 is
        // supported.
        formats[kTexFormatDXT1] = HasAny({ "GL_EXT_texture_compression_dxt1", "GL_ANGLE_texture_compression_dxt1" });
        formats[kTexFormatDXT3] = HasAny({ "GL_CHROMIUM_texture_compression_dxt3", "GL_ANGLE_texture_compression_dxt3" });
        formats[kTexFormatDXT5] = HasAny({ "GL_CHROMIUM_texture_compression_dxt5", "GL_ANGLE_texture_compression_dxt5" });
    }
    caps.hasS3TC = s3tc;

    const bool pvrtc = HasAny({ "GL_IMG_texture_compression_pvrtc", "WEBGL_compressed_texture_pvrtc" });
    // This loop and the ASTC and EAC/ETC2 ones below fill inclusive enum ranges, so a format
    // inserted between the two ends gets the same answer as its neighbours.
    for (int format = kTexFormatPVRTC_RGB2; format <= kTexFormatPVRTC_RGBA4; ++format)
        formats[format] = pvrtc;
    const bool atc = HasAny({ "GL_AMD_compressed_ATC_texture", "GL_ATI_texture_compression_atitc",
                              "WEBGL_compressed_texture_atc" });
    formats[kTexFormatATC_RGB4] = formats[kTexFormatATC_RGBA8] = atc;
    const bool astc = QueryExtension("GL_KHR_texture_compression_astc_ldr");
    for (int format = kTexFormatASTC_RGB_4x4; format <= kTexFormatASTC_RGBA_12x12; ++format)
        formats[format] = astc;
    for (int format = kTexFormatEAC_R; format <= kTexFormatETC2_RGBA8; ++format)
        formats[format] = es3;
    formats[kTexFormatETC_RGB4] =
        es3 || HasAny({ "GL_OES_compressed_ETC1_RGB8_texture", "WEBGL_compressed_texture_etc1" });

    const bool bgra = HasAny({ "GL_APPLE_texture_format_BGRA8888", "GL_EXT_texture_format_BGRA8888",
                               "GL_IMG_texture_format_BGRA8888" });
    // Its sized format belongs to GL_EXT_texture_storage: without that, 3.0 rejects it and BGRA converts instead.
    formats[kTexFormatBGRA32] = bgra && (!es3 || QueryExtension("GL_EXT_texture_storage"));
    // One- and two-channel formats need the RG formats as well as the component type; the
    // four-channel ones need the type alone. Half-float textures are turned off on Intel GPUs, but
    // the half-float render-texture checks below don't look at that flag.
    formats[kTexFormatRHalf] = formats[kTexFormatRGHalf] = rg && halfTextures && !gles.isIntelGpu;
    formats[kTexFormatRGBAHalf] = halfTextures && !gles.isIntelGpu;
    formats[kTexFormatRFloat] = formats[kTexFormatRGFloat] = rg && floatTextures;
    formats[kTexFormatRGBAFloat] = floatTextures;
    // Converted on upload.
    for (int format : { kTexFormatARGB4444, kTexFormatARGB32, kTexFormatARGBFloat, kTexFormatBGR24, kTexFormatR16 })
        formats[format] = false;

    gles.hasNVsRGBFormats = QueryExtension("GL_NV_sRGB_formats");
    gles.hasPVRTCsRGB = QueryExtension("GL_EXT_pvrtc_sRGB");

    bool shadowSamplers;
    if (es3)
    {
        // Depth textures and shadow comparison are core in 3.0. In 2.0 they are separate
        // extensions, so a context may have depth textures and still get no shadows.
        caps.hasNativeDepthTexture = true;
        shadowSamplers = true;
    }
    else
    {
        caps.hasNativeDepthTexture = HasAny({ "GL_OES_depth_texture", "GL_GOOGLE_depth_texture", "WEBGL_depth_texture",
                                              "GL_WEBGL_depth_texture" });
        shadowSamplers = QueryExtension("GL_EXT_shadow_samplers");
    }
    caps.hasNativeShadowMap = shadowSamplers;
    caps.hasShadows = shadowSamplers;

    bool* rt = caps.supportsRenderTextureFormat;
    rt[kRTFormatARGB32] = true;
    rt[kRTFormatDepth] = caps.hasNativeDepthTexture;
    rt[kRTFormatShadowMap] = shadowSamplers;
    // No extension answers for these three packed formats, so the trial framebuffer decides in
    // both versions.
    for (int format : { kRTFormatRGB565, kRTFormatARGB4444, kRTFormatARGB1555 })
        rt[format] = CheckRTFormatRenderable(format);
    if (floatTextures)
    {
        // Being able to sample a float format doesn't mean it can be rendered to, so the
        // color-buffer extension and the trial framebuffer must both agree. The cheap tests stand
        // first, which skips creating GL objects when the answer is already no.
        const bool renderable = QueryExtension("GL_EXT_color_buffer_float");
        rt[kRTFormatRFloat] = rg && renderable && CheckRTFormatRenderable(kRTFormatRFloat);
        rt[kRTFormatRGFloat] = rg && renderable && CheckRTFormatRenderable(kRTFormatRGFloat);
        rt[kRTFormatARGBFloat] = renderable && CheckRTFormatRenderable(kRTFormatARGBFloat);
    }
    else
    {
        rt[kRTFormatRFloat] = rt[kRTFormatRGFloat] = rt[kRTFormatARGBFloat] = false;
    }
    if (halfTextures)
    {
        const bool renderable = QueryExtension("GL_EXT_color_buffer_half_float");
        rt[kRTFormatRHalf] = rg && renderable && CheckRTFormatRenderable(kRTFormatRHalf);
        rt[kRTFormatRGHalf] = rg && renderable && CheckRTFormatRenderable(kRTFormatRGHalf);
        rt[kRTFormatARGBHalf] = renderable && CheckRTFormatRenderable(kRTFormatARGBHalf);
    }
    else
    {
        rt[kRTFormatRHalf] = rt[kRTFormatRGHalf] = rt[kRTFormatARGBHalf] = false;
    }
    if (es3)
    {
        // The probe settles these four for 3.0. In 2.0 the integer formats are off, and the
        // 2_10_10_10 format is probed just when its type extension is listed.
        for (int format : { kRTFormatARGB2101010, kRTFormatARGBInt, kRTFormatRGInt, kRTFormatRInt })
            rt[format] = CheckRTFormatRenderable(format);
    }
    else
    {
        rt[kRTFormatARGB2101010] = QueryExtension("GL_EXT_texture_type_2_10_10_10_REV") &&
                                   CheckRTFormatRenderable(kRTFormatARGB2101010);
        rt[kRTFormatARGBInt] = rt[kRTFormatRGInt] = rt[kRTFormatRInt] = false;
    }
    rt[kRTFormatR8] = rg;
    rt[kRTFormatARGB64] = false;
}
}
}

// Last step for a 2.0 context. It reads isAdrenoGpu from InitCapsCommon and hasNativeDepthTexture
// from InitTextureFormatSupport, so running it earlier would compute the stencil flags from unset
// values.
void GraphicsCaps::InitGLES20()
{
    gles.featureLevel = 200;
    gles.maxUniformBufferSize = 0;
    // 2.0 reports the limit in four-component vectors and 3.0 in single components. Multiplying by
    // 4 keeps the field in components for both: 128 vectors become 512.
    gles.maxVertexUniforms = 4 * GetInteger(GL_MAX_VERTEX_UNIFORM_VECTORS);
    hasMipLevelBias = QueryExtension("GL_EXT_texture_lod_bias");
    hasMipMaxLevel = QueryExtension("GL_APPLE_texture_max_level");
    hasBlendColorFactors = hasSeparateAlphaBlend = hasBlendSubtract = true;
    hasBlendMinMax = QueryExtension("GL_EXT_blend_minmax");
    hasRenderTextureMipmaps = true;
    // Core 2.0 allows non-power-of-two textures just with clamped wrapping and without mipmaps,
    // hence the lower value when no extension lifts that limit. InitGLES30 stores 2 without
    // asking.
    npotTextures = npotRenderTextures = HasAny({ "GL_OES_texture_npot", "GL_ARB_texture_non_power_of_two" }) ? 2 : 1;
    hasRenderToTexture = hasRenderToCubemap = true;
    hasScreenSpaceShadowCollector = hasVertexLitMultiStage = false;
    hasClearPartialViewport = true;
    const bool packedDepthStencil = QueryExtension("GL_OES_packed_depth_stencil");
    hasStencil = hasTwoSidedStencil = hasStencilInDepthBuffer = packedDepthStencil;
    // On Adreno hasStencil has this further condition, while the two-sided and stencil-in-depth
    // flags keep the plain packed depth-stencil answer. It must precede hasDepthTextureStencil,
    // which is derived from hasStencil.
    if (gles.isAdrenoGpu)
        hasStencil = packedDepthStencil && QueryExtension("GL_OES_depth_texture_cube_map");
    hasDepthTextureStencil = hasStencil && hasNativeDepthTexture;
    hasHalfFloatVertices = QueryExtension("GL_OES_vertex_half_float");
    hasByteVertexFormat = true;
    needsVertexColorSwizzle = false;
    hasSRGBReadWrite = QueryExtension("GL_EXT_sRGB") && QueryExtension("GL_NV_sRGB_formats");
    softShadowsUnsupported = true;
    gles.hasHalfFloatLinearFilter = QueryExtension("GL_OES_texture_half_float_linear");
}

// Last step for a 3.0 context; nearly everything is core and set outright, with two limits
// queried.
void GraphicsCaps::InitGLES30()
{
    gles.featureLevel = 300;
    gles.hasHalfFloatLinearFilter = true;
    hasGPUSkinning = true;
    hasMipLevelBias = hasMipMaxLevel = hasRenderTextureMipmaps = true;
    hasBlendColorFactors = hasSeparateAlphaBlend = hasBlendSubtract = hasBlendMinMax = true;
    npotTextures = npotRenderTextures = 2;
    hasRenderToTexture = true;
    hasScreenSpaceShadowCollector = hasVertexLitMultiStage = false;
    hasClearPartialViewport = true;
    hasRenderToCubemap = hasStencil = hasTwoSidedStencil = hasDepthTextureStencil = hasStencilInDepthBuffer = true;
    hasHalfFloatVertices = true;
    needsVertexColorSwizzle = false;
    hasSRGBReadWrite = false;
    softShadowsUnsupported = false;
    gles.maxUniformBufferSize = GetInteger(GL_MAX_UNIFORM_BLOCK_SIZE);
    gles.maxVertexUniforms = GetInteger(GL_MAX_VERTEX_UNIFORM_COMPONENTS);
    // Overrides the true that InitCapsGLES3 stored, so this function has to run after that one.
    // hasGPUSkinning stays on; just the uniform-buffer way of doing it is turned off for Adreno.
    if (gles.isAdrenoGpu)
        gles.hasUniformBufferSkinning = false;
}
