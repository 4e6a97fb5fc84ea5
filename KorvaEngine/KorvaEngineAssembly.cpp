/*
 * Builds the class table of the engine's script assembly. The function at the end hands the script
 * runtime a callback, and that callback fills the image it is given. It first defines the base
 * object classes, storing each in the static s_Class of its C++ type, then runs the registration
 * functions of the other engine areas on the same image. The s_Class pointers are the shared
 * state: a parent is passed by reading its pointer, so it must be defined before its children.
 */
#include "KorvaEngine/KorvaEngineAssembly.h"

#include "KorvaEngine/Animation.h"
#include "KorvaEngine/Audio.h"
#include "KorvaEngine/Camera.h"
#include "KorvaEngine/Canvas.h"
#include "KorvaEngine/ClassRegistration.h"
#include "KorvaEngine/Shader.h"
#include "KorvaEngine/GameObject.h"
#include "KorvaEngine/Graphics.h"
#include "KorvaEngine/GUIElement.h"
#include "KorvaEngine/Mesh.h"
#include "KorvaEngine/Input.h"
#include "KorvaEngine/KorvaException.h"
#include "KorvaEngine/MathTypesRegistration.h"
#include "KorvaEngine/Application.h"
#include "KorvaEngine/Attributes.h"
#include "KorvaEngine/Debug.h"
#include "KorvaEngine/Event.h"
#include "KorvaEngine/GUIContent.h"
#include "KorvaEngine/GUIStyle.h"
#include "KorvaEngine/GUI.h"
#include "KorvaEngine/GUISkin.h"
#include "KorvaEngine/GUILayout.h"
#include "KorvaEngine/GUILayoutEntry.h"
#include "KorvaEngine/GUILayoutUtility.h"
#include "KorvaEngine/DeviceServices.h"
#include "KorvaEngine/Events.h"
#include "KorvaEngine/Font.h"
#include "KorvaEngine/Particles.h"
#include "KorvaEngine/Physics.h"
#include "KorvaEngine/Physics2D.h"
#include "KorvaEngine/PlayerPrefs.h"
#include "KorvaEngine/Resources.h"
#include "KorvaEngine/RectTransform.h"
#include "KorvaEngine/Screen.h"
#include "KorvaEngine/SendMouseEvents.h"
#include "KorvaEngine/Sprite.h"
#include "KorvaEngine/StackTraceUtility.h"
#include "KorvaEngine/GameCenterData.h"
#include "KorvaEngine/TextEditor.h"
#include "KorvaEngine/TextGenerator.h"
#include "KorvaEngine/TextMesh.h"
#include "KorvaEngine/Time.h"
#include "KorvaEngine/WWW.h"
#include "KorvaEngine/YieldInstructions.h"
#include "KorvaEngine/Terrain.h"
#include "Platform/ScriptRuntime/ScriptRuntime.h"

#include <utility>
#include <vector>

namespace KorvaEngine
{
namespace
{
// Fixes the namespace to KorvaEngine and returns the class for the caller to keep in an s_Class.
// Flags and size default to 0; in this file only Object and TrackedReference pass their sizeof.
BrannocClass* Define(BrannocImage* image, const char* name, BrannocClass* parent, uint32_t flags = 0,
                     size_t size = 0)
{
    return brannoc::DefineClass(image,
                                {.nameSpace = "KorvaEngine", .name = name, .parent = parent, .flags = flags, .size = size});
}

// A value record without members yet (the size of an empty struct).
void DefineRecord(BrannocImage* image, const char* nameSpace, const char* name)
{
    // The returned class is dropped, so no s_Class points to it from here; it has to be found by
    // namespace and name.
    brannoc::DefineClass(image, {.nameSpace = nameSpace, .name = name, .flags = brannoc::kClassValueType, .size = 1});
}

// Classes the engine looks up at start-up whose own API is not written yet: name, namespace, parent and the
// layout the engine relies on, no members. Their own files replace these.
void RegisterPendingClasses(BrannocImage* image)
{
    for (const char* name : {"CacheIndex", "SkeletonBone"})
        DefineRecord(image, "KorvaEngine", name);
    // Lies in a nested namespace, which Define could not express because it fixes the namespace.
    DefineRecord(image, "KorvaEngine.Rendering", "ReflectionProbeBlendInfo");
}

void RegisterClasses(BrannocImage* image)
{
    const brannoc::CoreLibrary& core = brannoc::Core();
    // Root of the engine's own hierarchy. The size comes from the C++ struct, the same struct the
    // field offsets below are measured in.
    Object::s_Class = Define(image, "Object", nullptr, 0, sizeof(Object));
    // The offset is taken from the C++ member, so a layout change in Object carries over without
    // an edit here. The script-side name is a plain string and does not follow a rename.
    brannoc::AddField(Object::s_Class, {.name = "m_InstanceID",
                                        .type = brannoc_class_get_type(core.Int32),
                                        .attributes = BRANNOC_FIELD_PRIVATE,
                                        .offset = brannoc::FieldOffset(&Object::m_InstanceID)});
    // Described as IntPtr, so the runtime sees a pointer-sized integer and not a reference to a
    // script object.
    brannoc::AddField(Object::s_Class, {.name = "m_CachedPtr",
                                        .type = brannoc_class_get_type(core.IntPtr),
                                        .attributes = BRANNOC_FIELD_PRIVATE,
                                        .offset = brannoc::FieldOffset(&Object::m_CachedPtr)});
    // From here on, parents are read from s_Class pointers set a few lines earlier: Component,
    // then Behaviour, then DizeVevozidez. Moving a child above its parent would pass the value the
    // pointer held before its definition.
    Component::s_Class = Define(image, "Component", Object::s_Class);
    Behaviour::s_Class = Define(image, "Behaviour", Component::s_Class);
    DizeVevozidez::s_Class = Define(image, "DizeVevozidez", Behaviour::s_Class);
    ScriptableObject::s_Class = Define(image, "ScriptableObject", Object::s_Class);
    StateMachineBehaviour::s_Class =
        Define(image, "StateMachineBehaviour", ScriptableObject::s_Class, brannoc::kClassAbstract);
    // Not derived from Object, so it has neither of the two fields above and states its own size.
    TrackedReference::s_Class = Define(image, "TrackedReference", nullptr, 0, sizeof(TrackedReference));
    // Sealed, so script classes cannot inherit from it.
    GameObject::s_Class = Define(image, "GameObject", Object::s_Class, brannoc::kClassSealed);
    Transform::s_Class = Define(image, "Transform", Component::s_Class);
    RegisterKorvaExceptions(image);
    DefineEnum(image, "HideFlags");
    DefineEnum(image, "SendMessageOptions");
    DefineEnum(image, "PrimitiveType");
    RegisterMathTypes(image);
    RegisterTimeAndRandom(image);
    RegisterPlayerPrefs(image);
    RegisterResources(image);
    RegisterDebug(image);
    RegisterYieldInstructions(image);
    RegisterApplication(image);
    RegisterTransform(image);
    RegisterRectTransform(image);
    RegisterInput(image);
    RegisterAnimation(image);
    RegisterBehaviourMembers();
    RegisterPhysics(image);
    RegisterPhysics2D(image);
    RegisterAudio(image);
    RegisterParticles(image);
    RegisterCamera(image);
    RegisterTerrain(image);
    RegisterShaderAndMaterial(image);
    RegisterTextMesh(image);
    RegisterGUIElements(image);
    RegisterSprites(image);
    RegisterMeshes(image);
    RegisterTextureEnums(image);
    RegisterGraphics(image);
    RegisterScreen(image);
    RegisterAttributes(image);
    Events::RegisterEvents(image);
    RegisterStackTraceUtility(image);
    RegisterGameCenterData(image);
    RegisterWWW(image);
    RegisterDeviceServices(image);
    RegisterCanvas(image);
    RegisterFont(image);
    RegisterTextGenerator(image);
    RegisterEvent(image);
    // Texture::s_Class is read when this call is made, here and on the next line, so both calls
    // must stay after the step that sets it.
    RegisterGUIContent(image, Texture::s_Class);
    RegisterGUIStyles(image, Texture::s_Class);
    RegisterGUISkin(image);
    RegisterGUI(image);
    RegisterGUILayoutEntries(image);
    RegisterGUILayoutUtility(image);
    RegisterGUILayout(image);
    RegisterTextEditor(image);
    RegisterSendMouseEvents(image);
    RegisterPendingClasses(image);
    RegisterUserAuthorizationDialog(image);
}
}
}

void RegisterKorvaEngineAssembly()
{
    // Only the function's address is passed; the image argument is supplied by the runtime. The
    // qualified name reaches RegisterClasses although it sits in an unnamed namespace, because
    // both are in the same source file.
    brannoc::RegisterAssembly("KorvaEngine.dll", &KorvaEngine::RegisterClasses);
}
