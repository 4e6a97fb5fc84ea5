#pragma once

// The script-side colours Color and Color32 (layouts of ColorRGBAf and ColorRGBA32), the layer bit mask
// LayerMask, and the spherical-harmonics lighting record KorvaEngine.Rendering.SphericalHarmonicsL2.
#include <cstdint>

#include "KorvaEngine/MathTypes.h"

namespace KorvaEngine
{
// Four floats, nominally 0..1 but not clamped.
struct Color
{
    float r, g, b, a;

    static BrannocClass* s_Class;

    Color() : r(0.0f), g(0.0f), b(0.0f), a(0.0f) {}
    Color(float inR, float inG, float inB, float inA) : r(inR), g(inG), b(inB), a(inA) {}
    Color(float inR, float inG, float inB) : r(inR), g(inG), b(inB), a(1.0f) {}

    static Color red() { return Color(1.0f, 0.0f, 0.0f, 1.0f); }
    static Color green() { return Color(0.0f, 1.0f, 0.0f, 1.0f); }
    static Color blue() { return Color(0.0f, 0.0f, 1.0f, 1.0f); }
    static Color white() { return Color(1.0f, 1.0f, 1.0f, 1.0f); }
    static Color black() { return Color(0.0f, 0.0f, 0.0f, 1.0f); }
    static Color clear() { return Color(0.0f, 0.0f, 0.0f, 0.0f); }

    static Color Lerp(const Color& a, const Color& b, float t);

    operator Vector4() const { return Vector4(r, g, b, a); }

    bool Equals(const BrannocObject* other) const;
    int32_t GetHashCode() const;
    BrannocString* ToString() const;
};

inline Color operator*(const Color& a, float b) { return Color(a.r * b, a.g * b, a.b * b, a.a * b); }
// The squared distance of the two as four-component vectors is not below the vector tolerance. (The type has no ==.)
bool operator!=(const Color& lhs, const Color& rhs);

struct Color32
{
    uint8_t r, g, b, a;

    static BrannocClass* s_Class;

    Color32() : r(0), g(0), b(0), a(0) {}
    Color32(uint8_t inR, uint8_t inG, uint8_t inB, uint8_t inA) : r(inR), g(inG), b(inB), a(inA) {}
    // Each channel below 0 to 0, above 1 to 255, else c * 255 truncated.
    Color32(const Color& c);

    operator Color() const { return Color(r / 255.0f, g / 255.0f, b / 255.0f, a / 255.0f); }

    BrannocString* ToString() const;
};

// Bit n stands for layer n.
struct LayerMask
{
    int32_t m_Mask;

    static BrannocClass* s_Class;

    LayerMask() : m_Mask(0) {}
    LayerMask(int32_t mask) : m_Mask(mask) {}

    int32_t value() const { return m_Mask; }
    void set_value(int32_t value) { m_Mask = value; }
    operator int32_t() const { return m_Mask; }

    static BrannocString* LayerToName(int32_t layer);
    static int32_t NameToLayer(BrannocString* layerName);
    // The mask of the named layers (a string[]); names of no layer add nothing; a null array raises.
    static int32_t GetMask(BrannocArray* layerNames);
};

namespace Rendering
{
// Nine coefficients for each of red, green and blue; (rgb, coefficient) at storage index rgb * 9 + coefficient.
struct SphericalHarmonicsL2
{
    float shr0, shr1, shr2, shr3, shr4, shr5, shr6, shr7, shr8;
    float shg0, shg1, shg2, shg3, shg4, shg5, shg6, shg7, shg8;
    float shb0, shb1, shb2, shb3, shb4, shb5, shb6, shb7, shb8;

    static BrannocClass* s_Class;

    SphericalHarmonicsL2();

    float get_Item(int rgb, int coefficient) const;
    void set_Item(int rgb, int coefficient, float value);

    void Clear();
    void AddAmbientLight(const Color& color);
    void AddDirectionalLight(const Vector3& direction, const Color& color, float intensity);

    // The internal calls themselves, values by reference.
    static void ClearInternal(SphericalHarmonicsL2& sh);
    static void AddAmbientLightInternal(const Color& color, SphericalHarmonicsL2& sh);
    static void AddDirectionalLightInternal(const Vector3& direction, const Color& color, SphericalHarmonicsL2& sh);
    static void INTERNAL_CALL_ClearInternal(SphericalHarmonicsL2* sh);
    static void INTERNAL_CALL_AddAmbientLightInternal(Color* color, SphericalHarmonicsL2* sh);
    static void INTERNAL_CALL_AddDirectionalLightInternal(Vector3* direction, Color* color, SphericalHarmonicsL2* sh);

    bool Equals(const BrannocObject* other) const;
    int32_t GetHashCode() const;

    float* Data() { return &shr0; }
    const float* Data() const { return &shr0; }
};

SphericalHarmonicsL2 operator*(const SphericalHarmonicsL2& lhs, float rhs);
SphericalHarmonicsL2 operator*(float lhs, const SphericalHarmonicsL2& rhs);
SphericalHarmonicsL2 operator+(const SphericalHarmonicsL2& lhs, const SphericalHarmonicsL2& rhs);
// Every coefficient exactly equal (a NaN never is).
bool operator==(const SphericalHarmonicsL2& lhs, const SphericalHarmonicsL2& rhs);
inline bool operator!=(const SphericalHarmonicsL2& lhs, const SphericalHarmonicsL2& rhs) { return !(lhs == rhs); }
}
}
