// Internal-call bindings of KorvaEngine.GUITexture and KorvaEngine.GUILayer.
#include "Runtime/Camera/GUIElement.h"
#include "Runtime/Camera/GUITexture.h"
#include "Runtime/Graphics/Texture.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Scripting/Backend/ScriptingBackendApi.h"
#include "Runtime/Scripting/Scripting.h"
#include "Runtime/Scripting/ScriptingExportUtility.h"

namespace
{
// The overload is picked by the wrapper's type, so the bindings below write GetReference(self) for
// either class.
GUITexture& GetReference(ReadOnlyScriptingObjectOfType<GUITexture> texture)
{
    return texture.GetReference();
}

GUILayer& GetReference(ReadOnlyScriptingObjectOfType<GUILayer> layer)
{
    return layer.GetReference();
}
}

void GUITexture_CUSTOM_INTERNAL_get_color(ReadOnlyScriptingObjectOfType<GUITexture> self, ColorRGBAf* value)
{
    *value = GetReference(self).GetColor();
}

void GUITexture_CUSTOM_INTERNAL_set_color(ReadOnlyScriptingObjectOfType<GUITexture> self, const ColorRGBAf* value)
{
    // The colour is read through the pointer during the call, so the caller's storage need not
    // outlive it.
    GetReference(self).SetColor(*value);
}

ScriptingObject* GUITexture_Get_Custom_PropTexture(ReadOnlyScriptingObjectOfType<GUITexture> self)
{
    // An element without a texture gives script null, and a wrapper is asked for only when there
    // is a texture to wrap.
    Texture* texture = GetReference(self).GetTexture();
    return texture != nullptr ? Scripting::ScriptingWrapperFor(texture) : nullptr;
}

void GUITexture_Set_Custom_PropTexture(ReadOnlyScriptingObjectOfType<GUITexture> self,
                                       ReadOnlyScriptingObjectOfType<Texture> value)
{
    // The value goes through GetPtr, unlike self, so that script can assign null: a null or
    // destroyed texture arrives at SetTexture as a null pointer, while self must be a live object.
    GetReference(self).SetTexture(value.GetPtr());
}

ScriptingObject* GUILayer_CUSTOM_INTERNAL_CALL_HitTest(ReadOnlyScriptingObjectOfType<GUILayer> self,
                                                       const Vector3f* screenPosition)
{
    // The test is two-dimensional and z is dropped: a position of (120, 45, 7) is tested as (120,
    // 45).
    GUIElement* element = GetReference(self).HitTest(Vector2f(screenPosition->x, screenPosition->y));
    // A miss is a normal result and comes back as null.
    return element != nullptr ? Scripting::ScriptingWrapperFor(element) : nullptr;
}

// The class is a parameter because two script classes are bound here: (GUILayer,
// INTERNAL_CALL_HitTest, ...) registers "KorvaEngine.GUILayer::INTERNAL_CALL_HitTest", while the
// other lines name GUITexture.
#define KORVA_REGISTER(CLASS, METHOD, FUNCTION) \
    void Register_KorvaEngine_##CLASS##_##METHOD() \
    { \
        scripting_add_internal_call("KorvaEngine." #CLASS "::" #METHOD, (const void*)&FUNCTION); \
    }

KORVA_REGISTER(GUITexture, INTERNAL_get_color, GUITexture_CUSTOM_INTERNAL_get_color)
KORVA_REGISTER(GUITexture, INTERNAL_set_color, GUITexture_CUSTOM_INTERNAL_set_color)
KORVA_REGISTER(GUITexture, get_texture, GUITexture_Get_Custom_PropTexture)
KORVA_REGISTER(GUITexture, set_texture, GUITexture_Set_Custom_PropTexture)
KORVA_REGISTER(GUILayer, INTERNAL_CALL_HitTest, GUILayer_CUSTOM_INTERNAL_CALL_HitTest)
#undef KORVA_REGISTER
