// Internal-call bindings of KorvaEngine.Texture, Texture2D, RenderTexture and Gradient.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/BaseClasses/ObjectDefines.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Graphics/BuiltinTextures.h"
#include "Runtime/Graphics/ImageConversion.h"
#include "Runtime/Graphics/RenderTexture.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Math/Gradient.h"
#include "Runtime/Math/Rect.h"
#include "Runtime/Scripting/Backend/ScriptingBackendApi.h"
#include "Runtime/Scripting/Scripting.h"
#include "Runtime/Scripting/ScriptingExportUtility.h"
#include "Runtime/Scripting/ScriptingManager.h"

namespace
{
// One overload for each wrapper type lets the bindings below write GetReference(self) and receive
// the matching native type without a cast.
Texture& GetReference(ReadOnlyScriptingObjectOfType<Texture> texture)
{
    return texture.GetReference();
}

RenderTexture& GetReference(ReadOnlyScriptingObjectOfType<RenderTexture> texture)
{
    return texture.GetReference();
}

Texture2D& GetReference(ReadOnlyScriptingObjectOfType<Texture2D> texture)
{
    return texture.GetReference();
}

// The texture, when scripts may read its pixels; raises KorvaException naming it otherwise.
Texture2D& ReadableTexture(ReadOnlyScriptingObjectOfType<Texture2D> self)
{
    Texture2D& texture = GetReference(self);
    // The return below is meant for readable textures only and relies on the raise leaving the
    // function. Bindings that touch pixel data call this helper first, so they fail before any
    // work is done.
    if (!texture.GetIsReadable())
        Scripting::RaiseBrannocException("Texture '%s' is not readable, the texture memory can not be accessed from "
                                         "scripts. You can make the texture readable in the Texture Import Settings.",
                                         texture.GetName());
    return texture;
}

// Truncation toward zero; NaN and values outside int32 give INT32_MIN.
int32_t TruncateToInt(float value)
{
    // NaN fails both comparisons and so lands in this branch with the out-of-range values, before
    // the cast whose result C++ would leave undefined.
    if (!(value > -2147483904.0f && value < 2147483648.0f))
        return INT32_MIN;
    return (int32_t)value;
}
}

int32_t Texture_CUSTOM_Internal_GetWidth(ReadOnlyScriptingObjectOfType<Texture> self)
{
    // Asks for the data size, while the RenderTexture binding further down calls GetWidth instead.
    return GetReference(self).GetDataWidth();
}

int32_t Texture_CUSTOM_Internal_GetHeight(ReadOnlyScriptingObjectOfType<Texture> self)
{
    return GetReference(self).GetDataHeight();
}

void Texture_Set_Custom_PropFilterMode(ReadOnlyScriptingObjectOfType<Texture> self, int32_t mode)
{
    GetReference(self).SetFilterMode(mode);
}

// Builds the native texture first and ties it to the script's wrapper only once initialisation has
// succeeded, so a wrapper is never connected to a half-made texture.
void Texture2D_CUSTOM_Internal_Create(ScriptingObjectOfType<Texture2D> wrapper, int32_t width, int32_t height,
                                      int32_t format, uint8_t mipmap, uint8_t linear, intptr_t nativeTex)
{
    Texture2D* texture = KORVA_NEW(Texture2D, kMemBaseObject)(kMemBaseObject, kCreateObjectDefault);
    Object::AllocateAndAssignInstanceID(texture);
    texture->Reset();
    // A nonzero mipmap byte is turned into the mipmap flag, and zero asks for no flag. The format
    // arrives as a plain integer and is cast to the enum.
    if (!texture->InitTexture(width, height, (TextureFormat)format, mipmap != 0 ? Texture2D::kMipmapMask : 0, 1,
                              nativeTex))
    {
        // The object must be destroyed before the raise, because control does not come back here
        // afterwards and nothing else refers to the texture yet.
        DestroySingleObject(texture);
        Scripting::RaiseBrannocException("Failed to create texture because of invalid parameters.");
    }
    // Set between initialisation and AwakeFromLoad, so the colour space is already in place when
    // the texture is woken.
    texture->SetStoredColorSpace(linear != 0 ? kTexColorSpaceLinear : kTexColorSpaceSRGB);
    Scripting::ConnectScriptingWrapperToObject(wrapper.GetScriptingObject(), texture);
    texture->AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
}

ScriptingObject* Texture2D_Get_Custom_PropWhiteTexture()
{
    // Hands out a wrapper for the engine's built-in texture; no new texture is made per call.
    return Scripting::ScriptingWrapperFor(builtintex::GetWhiteTexture());
}

ColorRGBAf Texture2D_CUSTOM_GetPixelBilinear(ReadOnlyScriptingObjectOfType<Texture2D> self, float u, float v)
{
    // Sampling needs the pixel data, so a texture that is not readable raises here before any
    // lookup.
    return ReadableTexture(self).GetPixelBilinear(0, u, v);
}

void Texture2D_CUSTOM_SetPixels(ReadOnlyScriptingObjectOfType<Texture2D> self, int32_t x, int32_t y,
                                int32_t blockWidth, int32_t blockHeight, ScriptingArray* colors, int32_t miplevel)
{
    Texture2D& texture = ReadableTexture(self);
    const size_t count = GetScriptingArraySize(colors);
    // The element address is taken only when there is an element 0 to address; an empty array is
    // passed on as a null pointer with a count of 0. The pointer leads straight into the script's
    // array, so ColorRGBAf must have the layout of the script's colour type.
    const ColorRGBAf* data =
        count > 0 ? static_cast<const ColorRGBAf*>(scripting_array_element_ptr(colors, 0, (int)sizeof(ColorRGBAf)))
                  : nullptr;
    texture.SetPixels(x, y, blockWidth, blockHeight, (int)count, data, miplevel, 0);
}

uint8_t Texture2D_CUSTOM_LoadImage(ReadOnlyScriptingObjectOfType<Texture2D> self, ScriptingArray* data)
{
    // Uses GetReference, not ReadableTexture, so an image can be loaded into a texture whose
    // pixels scripts may not read.
    Texture2D& texture = GetReference(self);
    const size_t size = GetScriptingArraySize(data);
    const uint8_t* bytes = size > 0 ? static_cast<const uint8_t*>(scripting_array_element_ptr(data, 0, 1)) : nullptr;
    const TextureFormat format = texture.GetTextureFormat();
    // A nonzero mode is chosen only if the texture already has data and its format lies between
    // the two DXT enum values, both included. A texture without data gets 0 whatever its format.
    const int compression = texture.GetTextureData() != nullptr && format >= kTexFormatDXT1 && format <= kTexFormatDXT5
                                ? 2
                                : 0;
    // A failed load is reported to the script as 0, not as an exception.
    return LoadMemoryBufferIntoTexture(texture, bytes, size, compression, false) ? 1 : 0;
}

void Texture2D_CUSTOM_Apply(ReadOnlyScriptingObjectOfType<Texture2D> self, uint8_t updateMipmaps,
                            uint8_t makeNoLongerReadable)
{
    ReadableTexture(self).Apply(updateMipmaps != 0, makeNoLongerReadable != 0);
}

void Texture2D_CUSTOM_INTERNAL_CALL_ReadPixels(ReadOnlyScriptingObjectOfType<Texture2D> self, const Rectf* source,
                                               int32_t destX, int32_t destY, uint8_t recalculateMipMaps)
{
    Texture2D& texture = ReadableTexture(self);
    // This flag is static, so it governs reads for all textures at once. It is tested after
    // readability, so an unreadable texture raises that error first.
    if (!Texture2D::s_ScreenReadAllowed)
        Scripting::RaiseSecurityException("Reading from the screen is not allowed when you have used a downloaded "
                                          "texture without proper crossdomain.xml authorization");
    // Each rectangle field is truncated on its own. With x 10.7 and width 99.9 the read starts at
    // 10 and covers 99 pixels, so it ends at 109, not at 110.
    texture.ReadPixels(0, TruncateToInt(source->x), TruncateToInt(source->y), TruncateToInt(source->width),
                       TruncateToInt(source->height), destX, destY, GetGfxDevice().GetInvertProjectionMatrix(),
                       recalculateMipMaps != 0);
}

ScriptingArray* Texture2D_CUSTOM_EncodeToPNG(ReadOnlyScriptingObjectOfType<Texture2D> self)
{
    Texture2D& texture = ReadableTexture(self);
    dynamic_array<uint8_t> bytes;
    // A failed encoding gives the script a null array instead of an exception.
    if (!texture.EncodeToPNG(bytes))
        return nullptr;
    ScriptingArray* array = scripting_array_new(GetCommonScriptingClasses().systemByte, 1, bytes.size());
    // The copy is skipped for a null array, and for empty output, which has no element 0 to take
    // the address of. The local buffer is released on return, so the script's array must hold its
    // own copy.
    if (array != nullptr && !bytes.empty())
        std::memcpy(scripting_array_element_ptr(array, 0, 1), bytes.data(), bytes.size());
    return array;
}

int32_t RenderTexture_CUSTOM_Internal_GetWidth(ReadOnlyScriptingObjectOfType<RenderTexture> self)
{
    return GetReference(self).GetWidth();
}

int32_t RenderTexture_CUSTOM_Internal_GetHeight(ReadOnlyScriptingObjectOfType<RenderTexture> self)
{
    return GetReference(self).GetHeight();
}

void Gradient_CUSTOM_Init(ScriptingObjectWithIntPtrField<GradientNEW> self)
{
    // The script object holds the only pointer to this gradient, so it has to be released through
    // Cleanup.
    self.SetPtr(new GradientNEW());
}

void Gradient_CUSTOM_Cleanup(ScriptingObjectWithIntPtrField<GradientNEW> self)
{
    GradientNEW* gradient = self.GetPtr();
    // A null field means there is nothing to free, which makes a second Cleanup harmless.
    if (gradient == nullptr)
        return;
    // The field is cleared before the delete, so the script object does not keep a pointer to
    // freed memory.
    self.SetPtr(nullptr);
    delete gradient;
}

// The strings are joined from CLASS and METHOD, so Texture2D and Apply bind
// "KorvaEngine.Texture2D::Apply". METHOD must therefore be spelled exactly as in the script class,
// while FUNCTION may have any name.
#define KORVA_REGISTER(CLASS, METHOD, FUNCTION) \
    void Register_KorvaEngine_##CLASS##_##METHOD() \
    { \
        scripting_add_internal_call("KorvaEngine." #CLASS "::" #METHOD, (const void*)&FUNCTION); \
    }

KORVA_REGISTER(Texture, Internal_GetWidth, Texture_CUSTOM_Internal_GetWidth)
KORVA_REGISTER(Texture, Internal_GetHeight, Texture_CUSTOM_Internal_GetHeight)
KORVA_REGISTER(Texture, set_filterMode, Texture_Set_Custom_PropFilterMode)
KORVA_REGISTER(Texture2D, Internal_Create, Texture2D_CUSTOM_Internal_Create)
KORVA_REGISTER(Texture2D, get_whiteTexture, Texture2D_Get_Custom_PropWhiteTexture)
KORVA_REGISTER(Texture2D, GetPixelBilinear, Texture2D_CUSTOM_GetPixelBilinear)
KORVA_REGISTER(Texture2D, SetPixels, Texture2D_CUSTOM_SetPixels)
KORVA_REGISTER(Texture2D, LoadImage, Texture2D_CUSTOM_LoadImage)
KORVA_REGISTER(Texture2D, Apply, Texture2D_CUSTOM_Apply)
KORVA_REGISTER(Texture2D, INTERNAL_CALL_ReadPixels, Texture2D_CUSTOM_INTERNAL_CALL_ReadPixels)
KORVA_REGISTER(Texture2D, EncodeToPNG, Texture2D_CUSTOM_EncodeToPNG)
KORVA_REGISTER(RenderTexture, Internal_GetWidth, RenderTexture_CUSTOM_Internal_GetWidth)
KORVA_REGISTER(RenderTexture, Internal_GetHeight, RenderTexture_CUSTOM_Internal_GetHeight)
KORVA_REGISTER(Gradient, Init, Gradient_CUSTOM_Init)
KORVA_REGISTER(Gradient, Cleanup, Gradient_CUSTOM_Cleanup)
#undef KORVA_REGISTER
