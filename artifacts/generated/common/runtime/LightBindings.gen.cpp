// Internal-call bindings of KorvaEngine.Light.
#include "Runtime/Camera/Light.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Scripting/Backend/ScriptingBackendApi.h"
#include "Runtime/Scripting/Scripting.h"
#include "Runtime/Scripting/ScriptingExportUtility.h"

// Lets scripts read and write a light's colour: both calls resolve the wrapper to the native
// Light, then pass a ColorRGBAf through the caller's pointer, which must be valid.
void Light_CUSTOM_INTERNAL_get_color(ReadOnlyScriptingObjectOfType<Light> self, ColorRGBAf* value)
{
    *value = self.GetReference().GetColor();
}

void Light_CUSTOM_INTERNAL_set_color(ReadOnlyScriptingObjectOfType<Light> self, const ColorRGBAf* value)
{
    self.GetReference().SetColor(*value);
}

// One use defines one registration function; the # operator appends the method name to
// "KorvaEngine.Light::".
#define KORVA_REGISTER(METHOD, FUNCTION) \
    void Register_KorvaEngine_Light_##METHOD() \
    { \
        scripting_add_internal_call("KorvaEngine.Light::" #METHOD, (const void*)&FUNCTION); \
    }

KORVA_REGISTER(INTERNAL_get_color, Light_CUSTOM_INTERNAL_get_color)
KORVA_REGISTER(INTERNAL_set_color, Light_CUSTOM_INTERNAL_set_color)
