// Internal-call bindings of KorvaEngine.Gizmos: gizmos are drawn only by an editor, so every call does nothing.
#include "Runtime/Math/Color.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Scripting/Backend/ScriptingBackendApi.h"

// Gives the gizmo calls empty bodies and wraps each one in a Register_ function that hands its
// address to the scripting backend. A script call to one of these names therefore resolves to
// native code and returns without reading its pointer arguments.
void Gizmos_CUSTOM_INTERNAL_CALL_DrawLine(const Vector3f*, const Vector3f*) {}
void Gizmos_CUSTOM_INTERNAL_CALL_DrawWireCube(const Vector3f*, const Vector3f*) {}
void Gizmos_CUSTOM_INTERNAL_CALL_DrawCube(const Vector3f*, const Vector3f*) {}
void Gizmos_CUSTOM_INTERNAL_set_color(const ColorRGBAf*) {}
void Gizmos_CUSTOM_INTERNAL_set_matrix(const Matrix4x4f*) {}

// KORVA_REGISTER(INTERNAL_set_color, ...) expands to
// Register_KorvaEngine_Gizmos_INTERNAL_set_color(), which binds
// "KorvaEngine.Gizmos::INTERNAL_set_color". The binding exists only once that function has been
// called.
#define KORVA_REGISTER(METHOD, FUNCTION) \
    void Register_KorvaEngine_Gizmos_##METHOD() \
    { \
        scripting_add_internal_call("KorvaEngine.Gizmos::" #METHOD, (const void*)&FUNCTION); \
    }

KORVA_REGISTER(INTERNAL_CALL_DrawLine, Gizmos_CUSTOM_INTERNAL_CALL_DrawLine)
KORVA_REGISTER(INTERNAL_CALL_DrawWireCube, Gizmos_CUSTOM_INTERNAL_CALL_DrawWireCube)
KORVA_REGISTER(INTERNAL_CALL_DrawCube, Gizmos_CUSTOM_INTERNAL_CALL_DrawCube)
KORVA_REGISTER(INTERNAL_set_color, Gizmos_CUSTOM_INTERNAL_set_color)
KORVA_REGISTER(INTERNAL_set_matrix, Gizmos_CUSTOM_INTERNAL_set_matrix)
#undef KORVA_REGISTER
