#include "KorvaEngine/KorvaEngineAssembly.h"

#include "KorvaEngine/GameObject.h"
#include "Platform/ScriptRuntime/ScriptRuntime.h"

namespace KorvaEngine
{
namespace
{
BrannocClass* Define(BrannocImage* image, const char* name, BrannocClass* parent, uint32_t flags = 0,
                     size_t size = 0)
{
    return brannoc::DefineClass(image,
                                {.nameSpace = "KorvaEngine", .name = name, .parent = parent, .flags = flags, .size = size});
}

BrannocClass* DefineEnum(BrannocImage* image, const char* name)
{
    return brannoc::DefineClass(image, {.nameSpace = "KorvaEngine",
                                        .name = name,
                                        .flags = brannoc::kClassEnum | brannoc::kClassValueType,
                                        .enumBase = brannoc::Core().Int32});
}

BrannocClass* DefineValue(BrannocImage* image, const char* name, size_t size)
{
    return brannoc::DefineClass(
        image, {.nameSpace = "KorvaEngine", .name = name, .flags = brannoc::kClassValueType, .size = size});
}

void RegisterClasses(BrannocImage* image)
{
    const brannoc::CoreLibrary& core = brannoc::Core();
    Object::s_Class = Define(image, "Object", nullptr, 0, sizeof(Object));
    brannoc::AddField(Object::s_Class, {.name = "m_InstanceID",
                                        .type = brannoc_class_get_type(core.Int32),
                                        .attributes = BRANNOC_FIELD_PRIVATE,
                                        .offset = brannoc::FieldOffset(&Object::m_InstanceID)});
    brannoc::AddField(Object::s_Class, {.name = "m_CachedPtr",
                                        .type = brannoc_class_get_type(core.IntPtr),
                                        .attributes = BRANNOC_FIELD_PRIVATE,
                                        .offset = brannoc::FieldOffset(&Object::m_CachedPtr)});
    Component::s_Class = Define(image, "Component", Object::s_Class);
    Behaviour::s_Class = Define(image, "Behaviour", Component::s_Class);
    DizeVevozidez::s_Class = Define(image, "DizeVevozidez", Behaviour::s_Class);
    ScriptableObject::s_Class = Define(image, "ScriptableObject", Object::s_Class);
    GameObject::s_Class = Define(image, "GameObject", Object::s_Class, brannoc::kClassSealed);
    Transform::s_Class = Define(image, "Transform", Component::s_Class);
    Define(image, "KorvaException", core.Exception, brannoc::kClassSerializable);
    DefineEnum(image, "HideFlags");
    DefineEnum(image, "SendMessageOptions");
    DefineEnum(image, "PrimitiveType");
    DefineValue(image, "Vector3", sizeof(Vector3));
    DefineValue(image, "Quaternion", sizeof(Quaternion));
}
}
}

void RegisterKorvaEngineAssembly()
{
    brannoc::RegisterAssembly("KorvaEngine.dll", &KorvaEngine::RegisterClasses);
}
