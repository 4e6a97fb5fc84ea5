/*
 * Forwards drawing and gradient calls to native functions and describes the types involved to the
 * script runtime. Gradient::New creates the script object and runs Init on it, and the finaliser
 * later runs Cleanup. RegisterGraphics fills the class pointers, so it must come before
 * Gradient::New. It reads the classes of Rect, Texture, Color32, Material and Color as field
 * types, so those have to be set up earlier still.
 */
#include "KorvaEngine/Graphics.h"

#include <cstddef>

#include "KorvaEngine/ClassRegistration.h"
#include "KorvaEngine/InternalCall.h"
#include "KorvaEngine/Shader.h"

namespace KorvaEngine
{
// The internal calls receive the script object itself, so the place of m_Ptr is part of the
// agreement with native code. A member added in front of it stops the build here.
static_assert(offsetof(Gradient, m_Ptr) == kScriptObjectHeaderSize, "m_Ptr follows the object header");

BrannocClass* InternalDrawTextureArguments::s_Class = nullptr;
BrannocClass* Graphics::s_Class = nullptr;
BrannocClass* Gradient::s_Class = nullptr;
BrannocClass* GradientColorKey::s_Class = nullptr;
BrannocClass* GradientAlphaKey::s_Class = nullptr;
BrannocClass* Gizmos::s_Class = nullptr;

void Graphics::DrawTexture(InternalDrawTextureArguments* arguments)
{
    static std::atomic<void*> slot{nullptr};
    // The caller's structure is passed on without a copy, so it must stay valid for the length of
    // the call.
    CallInternal<void (*)(InternalDrawTextureArguments*)>(
        slot, "KorvaEngine.Graphics::DrawTexture(KorvaEngine.InternalDrawTextureArguments&)", arguments);
}

Gradient* Gradient::New()
{
    Gradient* self = brannoc::New<Gradient>(s_Class);
    // Init runs before the object is returned, so callers do not receive a Gradient that skipped
    // its native setup.
    self->Init();
    return self;
}

void Gradient::Init()
{
    static std::atomic<void*> slot{nullptr};
    CallInternal<void (*)(Gradient*)>(slot, "KorvaEngine.Gradient::Init()", this);
}

void Gradient::Cleanup()
{
    static std::atomic<void*> slot{nullptr};
    CallInternal<void (*)(Gradient*)>(slot, "KorvaEngine.Gradient::Cleanup()", this);
}

// The runtime runs the base finaliser after this one returns or raises, then raises Cleanup's exception again.
void Gradient::Finalize(BrannocObject* self)
{
    // The cast holds because this finaliser is registered for the Gradient class alone.
    static_cast<Gradient*>(self)->Cleanup();
}

void Gizmos::DrawLine(const Vector3& from, const Vector3& to)
{
    static std::atomic<void*> slot{nullptr};
    // The internal call takes non-const addresses, so the const arguments are copied into locals
    // that live until it returns.
    Vector3 a = from, b = to;
    // The signature names the INTERNAL_CALL_ form, which takes its vectors by reference, not the
    // script-side DrawLine.
    CallInternal<void (*)(Vector3*, Vector3*)>(
        slot, "KorvaEngine.Gizmos::INTERNAL_CALL_DrawLine(KorvaEngine.Vector3&,KorvaEngine.Vector3&)", &a, &b);
}

void Gizmos::DrawWireCube(const Vector3& center, const Vector3& size)
{
    static std::atomic<void*> slot{nullptr};
    Vector3 a = center, b = size;
    CallInternal<void (*)(Vector3*, Vector3*)>(
        slot, "KorvaEngine.Gizmos::INTERNAL_CALL_DrawWireCube(KorvaEngine.Vector3&,KorvaEngine.Vector3&)", &a, &b);
}

void Gizmos::DrawCube(const Vector3& center, const Vector3& size)
{
    static std::atomic<void*> slot{nullptr};
    Vector3 a = center, b = size;
    CallInternal<void (*)(Vector3*, Vector3*)>(
        slot, "KorvaEngine.Gizmos::INTERNAL_CALL_DrawCube(KorvaEngine.Vector3&,KorvaEngine.Vector3&)", &a, &b);
}

void Gizmos::set_color(const Color& value)
{
    static std::atomic<void*> slot{nullptr};
    Color copy = value;
    CallInternal<void (*)(Color*)>(slot, "KorvaEngine.Gizmos::INTERNAL_set_color(KorvaEngine.Color&)", &copy);
}

void Gizmos::set_matrix(const Matrix4x4& value)
{
    static std::atomic<void*> slot{nullptr};
    // The whole matrix is copied, for the same reason as the vectors above.
    Matrix4x4 copy = value;
    CallInternal<void (*)(Matrix4x4*)>(slot, "KorvaEngine.Gizmos::INTERNAL_set_matrix(KorvaEngine.Matrix4x4&)", &copy);
}

namespace
{
// Defines a value type with its size only; the caller adds the fields afterwards. The size has to
// be the C++ sizeof, since script code and native code share the same bytes.
BrannocClass* DefineValue(BrannocImage* image, const char* name, size_t size)
{
    return brannoc::DefineClass(
        image, {.nameSpace = "KorvaEngine", .name = name, .flags = brannoc::kClassValueType, .size = size});
}

// Adds a public field. The type's class is read at once, so it must already be defined.
void Field(BrannocClass* klass, const char* name, BrannocClass* type, size_t offset)
{
    brannoc::AddField(klass, {.name = name,
                              .type = brannoc_class_get_type(type),
                              .attributes = BRANNOC_FIELD_PUBLIC,
                              .offset = offset});
}
}

void RegisterGraphics(BrannocImage* image)
{
    const brannoc::CoreLibrary& core = brannoc::Core();
    using Arguments = InternalDrawTextureArguments;
    // The class must exist before its fields are added. Offsets come from the C++ members, so
    // reordering the structure needs no change here, but a new member needs its own line.
    Arguments::s_Class = DefineValue(image, "InternalDrawTextureArguments", sizeof(Arguments));
    Field(Arguments::s_Class, "screenRect", Rect::s_Class, brannoc::FieldOffset(&Arguments::screenRect));
    Field(Arguments::s_Class, "texture", Texture::s_Class, brannoc::FieldOffset(&Arguments::texture));
    Field(Arguments::s_Class, "sourceRect", Rect::s_Class, brannoc::FieldOffset(&Arguments::sourceRect));
    Field(Arguments::s_Class, "leftBorder", core.Int32, brannoc::FieldOffset(&Arguments::leftBorder));
    Field(Arguments::s_Class, "rightBorder", core.Int32, brannoc::FieldOffset(&Arguments::rightBorder));
    Field(Arguments::s_Class, "topBorder", core.Int32, brannoc::FieldOffset(&Arguments::topBorder));
    Field(Arguments::s_Class, "bottomBorder", core.Int32, brannoc::FieldOffset(&Arguments::bottomBorder));
    // This colour is a Color32, while GradientColorKey below uses Color; the two are not
    // interchangeable in the layout.
    Field(Arguments::s_Class, "color", Color32::s_Class, brannoc::FieldOffset(&Arguments::color));
    Field(Arguments::s_Class, "mat", Material::s_Class, brannoc::FieldOffset(&Arguments::mat));

    // No size is given because Graphics has only static members.
    Graphics::s_Class =
        brannoc::DefineClass(image, {.nameSpace = "KorvaEngine", .name = "Graphics", .flags = brannoc::kClassSealed});

    // Gradient is an object class, not a value type, so DefineValue does not fit: it also needs
    // the finaliser that releases its native half.
    Gradient::s_Class = brannoc::DefineClass(image, {.nameSpace = "KorvaEngine",
                                                     .name = "Gradient",
                                                     .flags = brannoc::kClassSealed,
                                                     .size = sizeof(Gradient),
                                                     .finalizer = &Gradient::Finalize});
    // Added directly because Field marks everything public and m_Ptr is private to scripts.
    brannoc::AddField(Gradient::s_Class, {.name = "m_Ptr",
                                          .type = brannoc_class_get_type(core.IntPtr),
                                          .attributes = BRANNOC_FIELD_PRIVATE,
                                          .offset = brannoc::FieldOffset(&Gradient::m_Ptr)});
    // The key types are plain values without native ownership, so size and fields are all they
    // need.
    GradientColorKey::s_Class = DefineValue(image, "GradientColorKey", sizeof(GradientColorKey));
    Field(GradientColorKey::s_Class, "color", Color::s_Class, brannoc::FieldOffset(&GradientColorKey::color));
    Field(GradientColorKey::s_Class, "time", core.Single, brannoc::FieldOffset(&GradientColorKey::time));
    GradientAlphaKey::s_Class = DefineValue(image, "GradientAlphaKey", sizeof(GradientAlphaKey));
    Field(GradientAlphaKey::s_Class, "alpha", core.Single, brannoc::FieldOffset(&GradientAlphaKey::alpha));
    Field(GradientAlphaKey::s_Class, "time", core.Single, brannoc::FieldOffset(&GradientAlphaKey::time));

    Gizmos::s_Class =
        brannoc::DefineClass(image, {.nameSpace = "KorvaEngine", .name = "Gizmos", .flags = brannoc::kClassSealed});
}
}
