// Members of KorvaEngine.Texture, RenderTexture and Texture2D, and the texture enumerations.
#include <algorithm>

#include "KorvaEngine/Camera.h"
#include "KorvaEngine/ClassRegistration.h"
#include "KorvaEngine/InternalCall.h"
#include "KorvaEngine/Sprite.h"

namespace KorvaEngine
{
// ---------------------------------------------------------------------------------------------------------------
// Texture and RenderTexture

int32_t Texture::Internal_GetWidth(Texture* texture)
{
    // One slot per signature. The static starts as null without any run-time initialization and is
    // then reused by every later call that comes through this function.
    static std::atomic<void*> slot{nullptr};
    // The template argument must describe the same function as the signature string, because
    // nothing at compile time ties the two together.
    return CallInternal<int32_t (*)(Texture*)>(slot, "KorvaEngine.Texture::Internal_GetWidth(KorvaEngine.Texture)",
                                               texture);
}

int32_t Texture::Internal_GetHeight(Texture* texture)
{
    static std::atomic<void*> slot{nullptr};
    return CallInternal<int32_t (*)(Texture*)>(slot, "KorvaEngine.Texture::Internal_GetHeight(KorvaEngine.Texture)",
                                               texture);
}

// Takes RenderTexture* rather than Texture*, so callers need an object already known to be one.
// width() does the instance check before it casts and calls this.
int32_t RenderTexture::Internal_GetWidth(RenderTexture* texture)
{
    static std::atomic<void*> slot{nullptr};
    return CallInternal<int32_t (*)(RenderTexture*)>(
        slot, "KorvaEngine.RenderTexture::Internal_GetWidth(KorvaEngine.RenderTexture)", texture);
}

int32_t RenderTexture::Internal_GetHeight(RenderTexture* texture)
{
    static std::atomic<void*> slot{nullptr};
    return CallInternal<int32_t (*)(RenderTexture*)>(
        slot, "KorvaEngine.RenderTexture::Internal_GetHeight(KorvaEngine.RenderTexture)", texture);
}

// width and height are overridden by RenderTexture: the call follows the object's own class.
int32_t Texture::width()
{
    // The static_cast is valid only because this test has passed. Thanks to the test, code that
    // holds a plain Texture* still gets the render texture's own width.
    if (IsInstanceOf<RenderTexture>(this))
        return RenderTexture::Internal_GetWidth(static_cast<RenderTexture*>(this));
    return Internal_GetWidth(this);
}

int32_t Texture::height()
{
    // Same test as in width(). Keep the two in step, or one object could report its two sides
    // through different engine calls.
    if (IsInstanceOf<RenderTexture>(this))
        return RenderTexture::Internal_GetHeight(static_cast<RenderTexture*>(this));
    return Internal_GetHeight(this);
}

void Texture::set_filterMode(FilterMode value)
{
    static std::atomic<void*> slot{nullptr};
    CallInternal<void (*)(Texture*, FilterMode)>(slot, "KorvaEngine.Texture::set_filterMode(KorvaEngine.FilterMode)",
                                                 this, value);
}

// ---------------------------------------------------------------------------------------------------------------
// Texture2D

Ref<Texture2D> Texture2D::New(int32_t width, int32_t height)
{
    // The script object is allocated first, because Internal_Create fills in an existing wrapper
    // instead of returning one. The literals after the format are mipmap on, linear off and a
    // nativeTex of 0.
    Texture2D* self = brannoc::New<Texture2D>(s_Class);
    Internal_Create(self, width, height, TextureFormat::ARGB32, true, false, 0);
    return Ref<Texture2D>(self);
}

Ref<Texture2D> Texture2D::New(int32_t width, int32_t height, TextureFormat format, bool mipmap)
{
    // Differs from the two-argument form only in taking the format and the mipmap choice from the
    // caller. linear stays false and nativeTex 0.
    Texture2D* self = brannoc::New<Texture2D>(s_Class);
    Internal_Create(self, width, height, format, mipmap, false, 0);
    return Ref<Texture2D>(self);
}

void Texture2D::Internal_Create(Texture2D* wrapper, int32_t width, int32_t height, TextureFormat format, bool mipmap,
                                bool linear, intptr_t nativeTex)
{
    static std::atomic<void*> slot{nullptr};
    // Both bools cross as uint8_t, exactly 0 or 1, so the function pointer type uses a one-byte
    // integer wherever the signature says System.Boolean.
    CallInternal<void (*)(Texture2D*, int32_t, int32_t, TextureFormat, uint8_t, uint8_t, intptr_t)>(
        slot,
        "KorvaEngine.Texture2D::Internal_Create(KorvaEngine.Texture2D,System.Int32,System.Int32,"
        "KorvaEngine.TextureFormat,System.Boolean,System.Boolean,System.IntPtr)",
        wrapper, width, height, format, mipmap ? 1 : 0, linear ? 1 : 0, nativeTex);
}

Ref<Texture2D> Texture2D::whiteTexture()
{
    static std::atomic<void*> slot{nullptr};
    // Declared with no parameters because the property is static. The object comes back as a plain
    // BrannocObject*, and RefOf turns it into the typed reference.
    return RefOf<Texture2D>(CallInternal<BrannocObject* (*)()>(slot, "KorvaEngine.Texture2D::get_whiteTexture()"));
}

Color Texture2D::GetPixelBilinear(float u, float v)
{
    static std::atomic<void*> slot{nullptr};
    // Color is returned by value, not through an out pointer, so the return type is part of the
    // calling convention and cannot be changed on this side alone.
    return CallInternal<Color (*)(Texture2D*, float, float)>(
        slot, "KorvaEngine.Texture2D::GetPixelBilinear(System.Single,System.Single)", this, u, v);
}

// Fills one whole mip level: derives that level's size from the base size, then hands the full
// rectangle from 0, 0 to the block overload.
void Texture2D::SetPixels(BrannocArray* colors, int32_t miplevel)
{
    // The script language masks shift counts to 5 bits.
    const int shift = miplevel & 31;
    // Each level halves the sides and max keeps them at 1 or more. A 256 x 64 texture gives 32 x 8
    // at level 3; at level 7 it gives 2 x 1, since 64 >> 7 is 0. A miplevel of 32 masks to shift 0
    // and so yields the full size, while the unmasked miplevel is what goes on to the call.
    SetPixels(0, 0, std::max(1, width() >> shift), std::max(1, height() >> shift), colors, miplevel);
}

void Texture2D::SetPixels(int32_t x, int32_t y, int32_t blockWidth, int32_t blockHeight, BrannocArray* colors,
                          int32_t miplevel)
{
    static std::atomic<void*> slot{nullptr};
    // Four neighbouring int32_t values, then the array, then the level: swapping two of the
    // integers would still compile, so keep the order of the signature.
    CallInternal<void (*)(Texture2D*, int32_t, int32_t, int32_t, int32_t, BrannocArray*, int32_t)>(
        slot,
        "KorvaEngine.Texture2D::SetPixels(System.Int32,System.Int32,System.Int32,System.Int32,KorvaEngine.Color[],"
        "System.Int32)",
        this, x, y, blockWidth, blockHeight, colors, miplevel);
}

bool Texture2D::LoadImage(BrannocArray* data)
{
    static std::atomic<void*> slot{nullptr};
    // The call answers with a byte, and comparing it with 0 turns any nonzero value into true.
    return CallInternal<uint8_t (*)(Texture2D*, BrannocArray*)>(slot, "KorvaEngine.Texture2D::LoadImage(System.Byte[])",
                                                                this, data) != 0;
}

void Texture2D::Apply(bool updateMipmaps, bool makeNoLongerReadable)
{
    static std::atomic<void*> slot{nullptr};
    // The two flags have the same type, so only their position tells them apart: updateMipmaps
    // first, makeNoLongerReadable second.
    CallInternal<void (*)(Texture2D*, uint8_t, uint8_t)>(slot, "KorvaEngine.Texture2D::Apply(System.Boolean,System.Boolean)",
                                                         this, updateMipmaps ? 1 : 0, makeNoLongerReadable ? 1 : 0);
}

void Texture2D::INTERNAL_CALL_ReadPixels(Texture2D* self, Rect* source, int32_t destX, int32_t destY,
                                         bool recalculateMipMaps)
{
    static std::atomic<void*> slot{nullptr};
    // The instance is passed explicitly as self because the script method is static. Rect& in the
    // signature corresponds to Rect* here.
    CallInternal<void (*)(Texture2D*, Rect*, int32_t, int32_t, uint8_t)>(
        slot,
        "KorvaEngine.Texture2D::INTERNAL_CALL_ReadPixels(KorvaEngine.Texture2D,KorvaEngine.Rect&,System.Int32,"
        "System.Int32,System.Boolean)",
        self, source, destX, destY, recalculateMipMaps ? 1 : 0);
}

void Texture2D::ReadPixels(const Rect& source, int32_t destX, int32_t destY)
{
    // The call wants a non-const Rect*, which the const source cannot supply. With a local copy, a
    // write through that pointer would not reach the caller's rectangle.
    Rect copy = source;
    // The last argument is recalculateMipMaps, so this overload asks for the mip levels to be
    // recomputed on every read.
    INTERNAL_CALL_ReadPixels(this, &copy, destX, destY, true);
}

BrannocArray* Texture2D::EncodeToPNG()
{
    static std::atomic<void*> slot{nullptr};
    // The array is returned as a bare pointer, without a Ref around it.
    return CallInternal<BrannocArray* (*)(Texture2D*)>(slot, "KorvaEngine.Texture2D::EncodeToPNG()", this);
}

void RegisterTextureEnums(BrannocImage* image)
{
    // Only the names are given here; the enumerators and their values are not part of this call.
    DefineEnum(image, "FilterMode");
    DefineEnum(image, "TextureFormat");
}
}
