// Internal-call bindings of KorvaEngine.Shader and KorvaEngine.Material.
#include <cstdint>
#include <string>

#include "Runtime/Graphics/Texture.h"
#include "Runtime/Scripting/Backend/ScriptingBackendApi.h"
#include "Runtime/Scripting/Scripting.h"
#include "Runtime/Scripting/ScriptingExportUtility.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/ScriptMapper.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderImpl/FastPropertyName.h"

using Korva::Material;

// -1 for a null string, else the interned property name of the UTF-8 text.
int ScriptingStringToProperty(ICallString name)
{
    // Null is answered before any conversion, so it neither reaches AsUTF8 nor creates a property
    // name.
    if (name.IsNull())
        return -1;
    Vireshold::FastPropertyName property;
    // Init turns the text into an index; only this number goes back to the script, which can keep
    // it and skip the string work in later calls.
    property.Init(name.AsUTF8().c_str());
    return property.index;
}

namespace
{
// The way back from ScriptingStringToProperty: puts a number from the script into a property name
// without any lookup or check. An ID from PropertyToID therefore refers to the same property when
// it is passed to SetFloat, and the -1 of a null name is passed on unchanged.
Vireshold::FastPropertyName PropertyOf(int32_t nameID)
{
    Vireshold::FastPropertyName property;
    property.index = nameID;
    return property;
}

Shader* GetReference(ReadOnlyScriptingObjectOfType<Shader> shader)
{
    return &shader.GetReference();
}
}

ScriptingObject* Shader_CUSTOM_Find(ICallString name)
{
    // A null name is searched as an empty one instead of being converted. The text is held in a
    // local, so the c_str pointer stays valid during the search.
    std::string converted = name.IsNull() ? std::string() : name.AsUTF8();
    Shader* shader = GetScriptMapper().FindShader(KorvaStr(converted.c_str()));
    // An unknown shader gives null to the script, with no exception.
    return shader != nullptr ? Scripting::ScriptingWrapperFor(shader) : nullptr;
}

int32_t Shader_CUSTOM_PropertyToID(ICallString name)
{
    return ScriptingStringToProperty(name);
}

void Material_CUSTOM_INTERNAL_CALL_SetColor(ReadOnlyScriptingObjectOfType<Material> self, int32_t nameID,
                                            const ColorRGBAf* color)
{
    // The colour arrives by pointer and is passed on by dereferencing it, so the pointer must be
    // valid; GetColor returns its result by value instead.
    self.GetReference().SetColor(PropertyOf(nameID), *color);
}

ColorRGBAf Material_CUSTOM_GetColor(ReadOnlyScriptingObjectOfType<Material> self, int32_t nameID)
{
    return self.GetReference().GetColor(PropertyOf(nameID));
}

void Material_CUSTOM_SetTexture(ReadOnlyScriptingObjectOfType<Material> self, int32_t nameID,
                                ReadOnlyScriptingObjectOfType<Texture> texture)
{
    // The material is resolved before the texture is looked at, so a problem with self shows up
    // first.
    Material& material = self.GetReference();
    material.SetTexture(PropertyOf(nameID), texture.GetPtr());
}

ScriptingObject* Material_CUSTOM_GetTexture(ReadOnlyScriptingObjectOfType<Material> self, int32_t nameID)
{
    Texture* texture = self.GetReference().GetTexture(PropertyOf(nameID));
    // The wrapper is requested only for an existing texture; an unset one reaches the script as
    // null.
    return texture != nullptr ? Scripting::ScriptingWrapperFor(texture) : nullptr;
}

void Material_CUSTOM_SetFloat(ReadOnlyScriptingObjectOfType<Material> self, int32_t nameID, float value)
{
    self.GetReference().SetFloat(PropertyOf(nameID), value);
}

uint8_t Material_CUSTOM_HasProperty(ReadOnlyScriptingObjectOfType<Material> self, int32_t nameID)
{
    return self.GetReference().HasProperty(PropertyOf(nameID)) ? 1 : 0;
}

int32_t Material_Get_Custom_PropRenderQueue(ReadOnlyScriptingObjectOfType<Material> self)
{
    // Returns the queue in effect as the material computes it, so it need not equal a value stored
    // on the material.
    return self.GetReference().GetActualRenderQueue();
}

void Material_CUSTOM_Internal_CreateWithShader(ScriptingObjectOfType<Material> wrapper,
                                               ReadOnlyScriptingObjectOfType<Shader> shader)
{
    // The shader is resolved before anything is created, so a bad reference leaves no half-made
    // material behind.
    Shader& source = *GetReference(shader);
    Material* material = Material::CreateMaterial(source, 0, true);
    // The script object already exists, because its constructor made this call; here it is tied to
    // the new native material. This comes before the property drawers run, so they work on a
    // material that already has its wrapper.
    Scripting::ConnectScriptingWrapperToObject(wrapper.GetScriptingObject(), material);
    material->ApplyMaterialPropertyDrawers();
}

void Material_CUSTOM_Internal_CreateWithMaterial(ScriptingObjectOfType<Material> wrapper,
                                                 ReadOnlyScriptingObjectOfType<Material> source)
{
    // Same sequence as for a shader, but the overload of CreateMaterial that takes a material is
    // chosen by the type of this reference.
    Material& original = source.GetReference();
    Material* material = Material::CreateMaterial(original, 0, true);
    Scripting::ConnectScriptingWrapperToObject(wrapper.GetScriptingObject(), material);
    material->ApplyMaterialPropertyDrawers();
}

// The CLASS argument is used twice: pasted into the function name and turned into text for the
// registered name. Shader and Find give Register_KorvaEngine_Shader_Find and
// "KorvaEngine.Shader::Find".
#define KORVA_REGISTER(CLASS, METHOD, FUNCTION) \
    void Register_KorvaEngine_##CLASS##_##METHOD() \
    { \
        scripting_add_internal_call("KorvaEngine." #CLASS "::" #METHOD, (const void*)&FUNCTION); \
    }

KORVA_REGISTER(Shader, Find, Shader_CUSTOM_Find)
KORVA_REGISTER(Shader, PropertyToID, Shader_CUSTOM_PropertyToID)
KORVA_REGISTER(Material, INTERNAL_CALL_SetColor, Material_CUSTOM_INTERNAL_CALL_SetColor)
KORVA_REGISTER(Material, GetColor, Material_CUSTOM_GetColor)
KORVA_REGISTER(Material, SetTexture, Material_CUSTOM_SetTexture)
KORVA_REGISTER(Material, GetTexture, Material_CUSTOM_GetTexture)
KORVA_REGISTER(Material, SetFloat, Material_CUSTOM_SetFloat)
KORVA_REGISTER(Material, HasProperty, Material_CUSTOM_HasProperty)
KORVA_REGISTER(Material, get_renderQueue, Material_Get_Custom_PropRenderQueue)
KORVA_REGISTER(Material, Internal_CreateWithShader, Material_CUSTOM_Internal_CreateWithShader)
KORVA_REGISTER(Material, Internal_CreateWithMaterial, Material_CUSTOM_Internal_CreateWithMaterial)
#undef KORVA_REGISTER
