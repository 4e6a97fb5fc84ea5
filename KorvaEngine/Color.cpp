/*
 * Implements colour blending, comparison, hashing and formatting, the conversion between layer
 * names and layer numbers, and a block of 27 lighting coefficients with its arithmetic. Colour and
 * coefficient arithmetic is computed here, while layer lookups and the lighting operations go to
 * the engine through CallInternal. A lighting call passes from the public method to a static
 * Internal method and then to its INTERNAL_CALL_ counterpart, which hands the engine the address
 * of the caller's own coefficients.
 */
#include "KorvaEngine/Color.h"

#include <cstring>

#include "KorvaEngine/InternalCall.h"
#include "KorvaEngine/KorvaString.h"
#include "KorvaEngine/Mathf.h"

namespace KorvaEngine
{
using brannoc::BoxSingle;

BrannocClass* Color::s_Class = nullptr;
BrannocClass* Color32::s_Class = nullptr;
BrannocClass* LayerMask::s_Class = nullptr;
BrannocClass* Rendering::SphericalHarmonicsL2::s_Class = nullptr;

namespace
{
uint8_t ChannelToByte(float c)
{
    // NaN fails both range tests and so reaches the conversion below. For other values the tests
    // keep the product within 0 to 255, so the final mask changes nothing: 1.0 gives 255, and 2.0
    // returns early with 255.
    if (c < 0.0f)
        return 0;
    if (c > 1.0f)
        return 255;
    // A NaN channel converts to INT32_MIN, whose low byte is 0.
    return static_cast<uint8_t>(static_cast<uint32_t>(ConvertToInt32(c * 255.0f)) & 0xFFu);
}
}

// Color

Color Color::Lerp(const Color& a, const Color& b, float t)
{
    // Limiting t keeps the result between the two colours; a channel going from 0.2 to 0.6 at t =
    // 0.5 gives 0.4.
    t = Mathf::Clamp01(t);
    return Color(a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t, a.a + (b.a - a.a) * t);
}

bool operator!=(const Color& lhs, const Color& rhs)
{
    // Follows Vector4 equality, whereas Equals applies FloatEquals to each channel, so a change to
    // one does not carry over to the other.
    return !(static_cast<Vector4>(lhs) == static_cast<Vector4>(rhs));
}

bool Color::Equals(const BrannocObject* other) const
{
    const Color* that = Unboxed<Color>(other);
    return that != nullptr && FloatEquals(r, that->r) && FloatEquals(g, that->g) && FloatEquals(b, that->b) &&
           FloatEquals(a, that->a);
}

int32_t Color::GetHashCode() const
{
    // Colours that Equals accepts must hash alike, so this has to stay in step with the channel
    // comparison there.
    return static_cast<Vector4>(*this).GetHashCode();
}

BrannocString* Color::ToString() const
{
    return KorvaString::Format("RGBA({0:F3}, {1:F3}, {2:F3}, {3:F3})", {BoxSingle(r), BoxSingle(g), BoxSingle(b), BoxSingle(a)});
}

// Color32

Color32::Color32(const Color& c) : r(ChannelToByte(c.r)), g(ChannelToByte(c.g)), b(ChannelToByte(c.b)), a(ChannelToByte(c.a))
{
}

BrannocString* Color32::ToString() const
{
    const brannoc::CoreLibrary& core = brannoc::Core();
    // Boxing as Byte makes each channel print as a whole number from 0 to 255.
    return KorvaString::Format("RGBA({0}, {1}, {2}, {3})", {brannoc::Box(core.Byte, r), brannoc::Box(core.Byte, g),
                                                            brannoc::Box(core.Byte, b), brannoc::Box(core.Byte, a)});
}

// LayerMask

BrannocString* LayerMask::LayerToName(int32_t layer)
{
    static std::atomic<void*> slot{nullptr};
    // The function-pointer type and the signature string must describe the same engine function,
    // because the compiler cannot check one against the other.
    return CallInternal<BrannocString* (*)(int32_t)>(slot, "KorvaEngine.LayerMask::LayerToName(System.Int32)", layer);
}

int32_t LayerMask::NameToLayer(BrannocString* layerName)
{
    static std::atomic<void*> slot{nullptr};
    return CallInternal<int32_t (*)(BrannocString*)>(slot, "KorvaEngine.LayerMask::NameToLayer(System.String)",
                                                     layerName);
}

// Sets one bit per name found, so layers 8 and 10 give 256 + 1024 = 1280. Repeated names change
// nothing, and an empty array gives 0.
int32_t LayerMask::GetMask(BrannocArray* layerNames)
{
    if (layerNames == nullptr)
        brannoc::RaiseNew("System", "NullReferenceException", "Object reference not set to an instance of an object.");
    int32_t mask = 0;
    for (uintptr_t i = 0; i < layerNames->length; ++i)
    {
        BrannocString* name =
            *reinterpret_cast<BrannocString**>(brannoc_array_addr_with_size(layerNames, kScriptReferenceSize, i));
        const int32_t layer = NameToLayer(name);
        // An unknown name yields -1 and must be skipped, since masking it with 31 would set bit
        // 31. The shift is unsigned so that layer 31 does not overflow a signed int.
        if (layer != -1)
            mask |= int32_t(1u << (uint32_t(layer) & 31u));
    }
    return mask;
}

namespace Rendering
{
SphericalHarmonicsL2::SphericalHarmonicsL2()
{
    // All-zero bytes are 0.0f in each coefficient.
    std::memset(Data(), 0, 27 * sizeof(float));
}

float SphericalHarmonicsL2::get_Item(int rgb, int coefficient) const
{
    // Each rgb value owns nine consecutive floats, so (1, 2) is index 11. Only the combined index
    // is checked, which means (0, 9) reaches the same float as (1, 0).
    const int index = rgb * 9 + coefficient;
    if (index < 0 || index >= 27)
        brannoc::RaiseNew("System", "IndexOutOfRangeException", "Invalid index!");
    return Data()[index];
}

void SphericalHarmonicsL2::set_Item(int rgb, int coefficient, float value)
{
    // Must use the same mapping as get_Item, or values would be read back from other places.
    const int index = rgb * 9 + coefficient;
    if (index < 0 || index >= 27)
        brannoc::RaiseNew("System", "IndexOutOfRangeException", "Invalid index!");
    Data()[index] = value;
}

void SphericalHarmonicsL2::INTERNAL_CALL_ClearInternal(SphericalHarmonicsL2* sh)
{
    static std::atomic<void*> slot{nullptr};
    CallInternal<void (*)(SphericalHarmonicsL2*)>(
        slot,
        "KorvaEngine.Rendering.SphericalHarmonicsL2::INTERNAL_CALL_ClearInternal(KorvaEngine.Rendering."
        "SphericalHarmonicsL2&)",
        sh);
}

void SphericalHarmonicsL2::INTERNAL_CALL_AddAmbientLightInternal(Color* color, SphericalHarmonicsL2* sh)
{
    static std::atomic<void*> slot{nullptr};
    CallInternal<void (*)(Color*, SphericalHarmonicsL2*)>(
        slot,
        "KorvaEngine.Rendering.SphericalHarmonicsL2::INTERNAL_CALL_AddAmbientLightInternal(KorvaEngine.Color&,"
        "KorvaEngine.Rendering.SphericalHarmonicsL2&)",
        color, sh);
}

void SphericalHarmonicsL2::INTERNAL_CALL_AddDirectionalLightInternal(Vector3* direction, Color* color,
                                                                     SphericalHarmonicsL2* sh)
{
    static std::atomic<void*> slot{nullptr};
    CallInternal<void (*)(Vector3*, Color*, SphericalHarmonicsL2*)>(
        slot,
        "KorvaEngine.Rendering.SphericalHarmonicsL2::INTERNAL_CALL_AddDirectionalLightInternal(KorvaEngine.Vector3&,"
        "KorvaEngine.Color&,KorvaEngine.Rendering.SphericalHarmonicsL2&)",
        direction, color, sh);
}

void SphericalHarmonicsL2::ClearInternal(SphericalHarmonicsL2& sh)
{
    INTERNAL_CALL_ClearInternal(&sh);
}

void SphericalHarmonicsL2::AddAmbientLightInternal(const Color& color, SphericalHarmonicsL2& sh)
{
    // The engine entry takes a non-const pointer, so it gets a copy and the caller's colour stays
    // untouched; sh is passed directly because it receives the result.
    Color c = color;
    INTERNAL_CALL_AddAmbientLightInternal(&c, &sh);
}

void SphericalHarmonicsL2::AddDirectionalLightInternal(const Vector3& direction, const Color& color,
                                                       SphericalHarmonicsL2& sh)
{
    Vector3 d = direction;
    Color c = color;
    INTERNAL_CALL_AddDirectionalLightInternal(&d, &c, &sh);
}

void SphericalHarmonicsL2::Clear()
{
    ClearInternal(*this);
}

void SphericalHarmonicsL2::AddAmbientLight(const Color& color)
{
    AddAmbientLightInternal(color, *this);
}

void SphericalHarmonicsL2::AddDirectionalLight(const Vector3& direction, const Color& color, float intensity)
{
    // The factor is twice the intensity: 0.5 passes the colour at its given strength, and 1
    // doubles it.
    const Color scaled = color * (2.0f * intensity);
    AddDirectionalLightInternal(direction, scaled, *this);
}

SphericalHarmonicsL2 operator*(const SphericalHarmonicsL2& lhs, float rhs)
{
    SphericalHarmonicsL2 result;
    for (int i = 0; i < 27; ++i)
        result.Data()[i] = lhs.Data()[i] * rhs;
    return result;
}

SphericalHarmonicsL2 operator*(float lhs, const SphericalHarmonicsL2& rhs)
{
    SphericalHarmonicsL2 result;
    for (int i = 0; i < 27; ++i)
        result.Data()[i] = rhs.Data()[i] * lhs;
    return result;
}

SphericalHarmonicsL2 operator+(const SphericalHarmonicsL2& lhs, const SphericalHarmonicsL2& rhs)
{
    SphericalHarmonicsL2 result;
    // Sums matching coefficients, leaving both operands unchanged.
    for (int i = 0; i < 27; ++i)
        result.Data()[i] = lhs.Data()[i] + rhs.Data()[i];
    return result;
}

bool operator==(const SphericalHarmonicsL2& lhs, const SphericalHarmonicsL2& rhs)
{
    for (int i = 0; i < 27; ++i)
    {
        // The comparison is exact, with no tolerance. A NaN coefficient makes the object unequal
        // even to itself, while 0.0 and -0.0 count as equal.
        if (!(lhs.Data()[i] == rhs.Data()[i]))
            return false;
    }
    return true;
}

bool SphericalHarmonicsL2::Equals(const BrannocObject* other) const
{
    const SphericalHarmonicsL2* that = Unboxed<SphericalHarmonicsL2>(other);
    return that != nullptr && *this == *that;
}

int32_t SphericalHarmonicsL2::GetHashCode() const
{
    // Unsigned arithmetic lets the hash wrap on overflow without undefined behaviour. Multiplying
    // before each addition makes position matter: the first step gives 17 * 23 = 391 plus the
    // first coefficient's hash.
    uint32_t h = 17;
    for (int i = 0; i < 27; ++i)
        h = h * 23u + static_cast<uint32_t>(FloatHash(Data()[i]));
    return static_cast<int32_t>(h);
}
}
}
