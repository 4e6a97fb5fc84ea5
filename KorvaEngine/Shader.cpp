/*
 * Forwards shader and material operations to the engine through CallInternal, naming the target by
 * its full script signature. Objects coming back are wrapped in Ref, and names going out become
 * script strings. The string overloads in the header turn a property name into an ID with
 * PropertyToID and end in the ID versions here. RegisterShaderAndMaterial has to run before a
 * material is created, because New allocates from s_Class.
 */
#include "KorvaEngine/Shader.h"

#include "KorvaEngine/InternalCall.h"

namespace KorvaEngine
{
BrannocClass* Shader::s_Class = nullptr;
BrannocClass* Material::s_Class = nullptr;

// The static slot starts null and persists between calls. It belongs to this one signature, so
// sharing it with another call would mix up function types. The signature text and the function
// pointer type must describe the same call.
Ref<Shader> Shader::Find(const char* name)
{
    static std::atomic<void*> slot{nullptr};
    return RefOf<Shader>(CallInternal<BrannocObject* (*)(BrannocString*)>(slot, "KorvaEngine.Shader::Find(System.String)",
                                                                          StringOrNull(name)));
}

int32_t Shader::PropertyToID(const char* name)
{
    static std::atomic<void*> slot{nullptr};
    return CallInternal<int32_t (*)(BrannocString*)>(slot, "KorvaEngine.Shader::PropertyToID(System.String)",
                                                     StringOrNull(name));
}

// Creation has two steps: the script wrapper is allocated first, then the engine call attaches a
// material to it. The wrapper is not usable as a material between the two.
Ref<Material> Material::New(Shader* shader)
{
    Material* self = brannoc::New<Material>(s_Class);
    Internal_CreateWithShader(self, shader);
    return Ref<Material>(self);
}

Ref<Material> Material::New(Material* source)
{
    Material* self = brannoc::New<Material>(s_Class);
    Internal_CreateWithMaterial(self, source);
    return Ref<Material>(self);
}

void Material::Internal_CreateWithShader(Material* wrapper, Shader* shader)
{
    static std::atomic<void*> slot{nullptr};
    CallInternal<void (*)(Material*, Shader*)>(
        slot, "KorvaEngine.Material::Internal_CreateWithShader(KorvaEngine.Material,KorvaEngine.Shader)", wrapper,
        shader);
}

void Material::Internal_CreateWithMaterial(Material* wrapper, Material* source)
{
    static std::atomic<void*> slot{nullptr};
    CallInternal<void (*)(Material*, Material*)>(
        slot, "KorvaEngine.Material::Internal_CreateWithMaterial(KorvaEngine.Material,KorvaEngine.Material)", wrapper,
        source);
}

// The ampersand in the signature marks the colour as passed by reference, which is why a pointer
// is handed over.
void Material::INTERNAL_CALL_SetColor(Material* self, int32_t nameID, Color* color)
{
    static std::atomic<void*> slot{nullptr};
    CallInternal<void (*)(Material*, int32_t, Color*)>(
        slot, "KorvaEngine.Material::INTERNAL_CALL_SetColor(KorvaEngine.Material,System.Int32,KorvaEngine.Color&)",
        self, nameID, color);
}

// The engine call takes a mutable pointer, so it gets a local copy and the caller's const colour
// stays untouched.
void Material::SetColor(int32_t nameID, const Color& color)
{
    Color copy = color;
    INTERNAL_CALL_SetColor(this, nameID, &copy);
}

Color Material::GetColor(int32_t nameID)
{
    static std::atomic<void*> slot{nullptr};
    return CallInternal<Color (*)(Material*, int32_t)>(slot, "KorvaEngine.Material::GetColor(System.Int32)", this,
                                                       nameID);
}

Ref<Texture> Material::GetTexture(int32_t nameID)
{
    static std::atomic<void*> slot{nullptr};
    return RefOf<Texture>(CallInternal<BrannocObject* (*)(Material*, int32_t)>(
        slot, "KorvaEngine.Material::GetTexture(System.Int32)", this, nameID));
}

void Material::SetTexture(int32_t nameID, Texture* texture)
{
    static std::atomic<void*> slot{nullptr};
    CallInternal<void (*)(Material*, int32_t, Texture*)>(
        slot, "KorvaEngine.Material::SetTexture(System.Int32,KorvaEngine.Texture)", this, nameID, texture);
}

void Material::SetFloat(int32_t nameID, float value)
{
    static std::atomic<void*> slot{nullptr};
    CallInternal<void (*)(Material*, int32_t, float)>(slot, "KorvaEngine.Material::SetFloat(System.Int32,System.Single)",
                                                      this, nameID, value);
}

// The engine's boolean is received as one byte, and any non-zero value counts as true.
bool Material::HasProperty(int32_t nameID)
{
    static std::atomic<void*> slot{nullptr};
    return CallInternal<uint8_t (*)(Material*, int32_t)>(slot, "KorvaEngine.Material::HasProperty(System.Int32)", this,
                                                         nameID) != 0;
}

int32_t Material::renderQueue()
{
    static std::atomic<void*> slot{nullptr};
    return CallInternal<int32_t (*)(Material*)>(slot, "KorvaEngine.Material::get_renderQueue()", this);
}

// Object must be registered first, as it is the parent of both classes.
void RegisterShaderAndMaterial(BrannocImage* image)
{
    Shader::s_Class = brannoc::DefineClass(
        image, {.nameSpace = "KorvaEngine", .name = "Shader", .parent = Object::s_Class, .flags = brannoc::kClassSealed});
    Material::s_Class =
        brannoc::DefineClass(image, {.nameSpace = "KorvaEngine", .name = "Material", .parent = Object::s_Class});
}
}
