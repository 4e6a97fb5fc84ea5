#pragma once

// KorvaEngine.Shader (finding shaders, property IDs) and KorvaEngine.Material (colour, texture and float
// properties of a material).
#include <cstdint>

#include "KorvaEngine/Camera.h"
#include "KorvaEngine/Color.h"
#include "KorvaEngine/Object.h"

namespace KorvaEngine
{
struct Shader : Object
{
    static BrannocClass* s_Class;

    // The shader registered under the name (legacy built-in names map to their current ones), or null.
    static Ref<Shader> Find(const char* name);
    // The interned ID of the property name; -1 for null.
    static int32_t PropertyToID(const char* name);
};

struct Material : Object
{
    static BrannocClass* s_Class;

    // A new material for the shader, or a copy of source; a null or destroyed argument raises.
    static Ref<Material> New(Shader* shader);
    static Ref<Material> New(Material* source);

    Color color() { return GetColor("_Color"); }
    void set_color(const Color& value) { SetColor("_Color", value); }
    Ref<Texture> mainTexture() { return GetTexture("_MainTex"); }
    void set_mainTexture(Texture* value) { SetTexture("_MainTex", value); }

    Color GetColor(const char* propertyName) { return GetColor(Shader::PropertyToID(propertyName)); }
    Color GetColor(int32_t nameID);
    void SetColor(const char* propertyName, const Color& color) { SetColor(Shader::PropertyToID(propertyName), color); }
    void SetColor(int32_t nameID, const Color& color);
    Ref<Texture> GetTexture(const char* propertyName) { return GetTexture(Shader::PropertyToID(propertyName)); }
    Ref<Texture> GetTexture(int32_t nameID);
    void SetTexture(const char* propertyName, Texture* texture)
    {
        SetTexture(Shader::PropertyToID(propertyName), texture);
    }
    void SetTexture(int32_t nameID, Texture* texture);
    void SetFloat(const char* propertyName, float value) { SetFloat(Shader::PropertyToID(propertyName), value); }
    void SetFloat(int32_t nameID, float value);
    // Integers are stored as floats.
    void SetInt(const char* propertyName, int32_t value) { SetFloat(propertyName, (float)value); }
    bool HasProperty(const char* propertyName) { return HasProperty(Shader::PropertyToID(propertyName)); }
    bool HasProperty(int32_t nameID);
    int32_t renderQueue();

    static void Internal_CreateWithShader(Material* wrapper, Shader* shader);
    static void Internal_CreateWithMaterial(Material* wrapper, Material* source);
    static void INTERNAL_CALL_SetColor(Material* self, int32_t nameID, Color* color);
};

void RegisterShaderAndMaterial(BrannocImage* image);
}
