#pragma once

// KorvaEngine.Graphics (drawing a textured screen rectangle), KorvaEngine.Gradient with its key types (a colour
// gradient owned natively) and KorvaEngine.Gizmos (editor-only debug drawing: every call does nothing here).
#include <cstdint>

#include "KorvaEngine/Camera.h"
#include "KorvaEngine/Color.h"
#include "KorvaEngine/Geometry.h"
#include "KorvaEngine/MathTypes.h"

namespace KorvaEngine
{
struct Material;

struct InternalDrawTextureArguments
{
    Rect screenRect;
    Texture* texture; // or null
    Rect sourceRect;  // normalised texture coordinates
    int32_t leftBorder;
    int32_t rightBorder;
    int32_t topBorder;
    int32_t bottomBorder;
    Color32 color;
    Material* mat; // or null

    static BrannocClass* s_Class;
};

struct Graphics
{
    static BrannocClass* s_Class;

    // Draws at once into the current target.
    static void DrawTexture(InternalDrawTextureArguments* arguments);
};

// Owns the engine gradient in m_Ptr from the constructor until the collector finalises the object.
struct Gradient : BrannocObject
{
    void* m_Ptr;

    static BrannocClass* s_Class;

    static Gradient* New();
    void Init();
    void Cleanup();
    static void Finalize(BrannocObject* self);
};

struct GradientColorKey
{
    Color color;
    float time;

    static BrannocClass* s_Class;

    GradientColorKey() : time(0.0f) {}
    GradientColorKey(const Color& col, float inTime) : color(col), time(inTime) {}
};

struct GradientAlphaKey
{
    float alpha;
    float time;

    static BrannocClass* s_Class;

    GradientAlphaKey() : alpha(0.0f), time(0.0f) {}
    GradientAlphaKey(float inAlpha, float inTime) : alpha(inAlpha), time(inTime) {}
};

struct Gizmos
{
    static BrannocClass* s_Class;

    static void DrawLine(const Vector3& from, const Vector3& to);
    static void DrawWireCube(const Vector3& center, const Vector3& size);
    static void DrawCube(const Vector3& center, const Vector3& size);
    static void set_color(const Color& value);
    static void set_matrix(const Matrix4x4& value);
};

void RegisterGraphics(BrannocImage* image);
}
