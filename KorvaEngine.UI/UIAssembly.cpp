/*
 * Builds the script runtime's view of the UI library: one entry point hands a callback to the
 * runtime, and the callback runs each class registration in a fixed order. The remaining functions
 * are shared by those registrations and by the library's native code: some add fields, enums and
 * closed generic classes, others call Object's ToString and Equals on an object. Registrations
 * pass classes to each other through static pointers that stay null until their own registration
 * has run, so the order of calls carries the dependencies.
 */
#include "KorvaEngine.UI/UIAssembly.h"

#include "KorvaEngine.UI/EventSystem.h"
#include "KorvaEngine.UI/UIRegistration.h"
#include "KorvaEngine/Attributes.h"

namespace KorvaEngine
{
namespace UI
{
BrannocClassField* UIField(BrannocClass* klass, const char* name, BrannocClass* type, size_t offset,
                           uint32_t attributes, bool serialized)
{
    // UITypeOf turns a null class into a null type, so a class that is registered too late is not
    // caught at this line.
    BrannocClassField* field =
        brannoc::AddField(klass, {.name = name, .type = UITypeOf(type), .attributes = attributes, .offset = offset});
    // Public fields skip the attribute. The whole access mask is compared, not just tested for
    // nonzero, so an access level that shares some bits with public still gets SerializeField.
    if (field != nullptr && serialized && (attributes & BRANNOC_FIELD_PUBLIC) != BRANNOC_FIELD_PUBLIC)
        brannoc::AddAttribute(field, SerializeFieldClass());
    return field;
}

BrannocClass* UIGenericClassOf(std::map<BrannocClass*, BrannocClass*>& made, BrannocClass* definition,
                               BrannocClass* elementClass, size_t size, bool& isNew)
{
    // Cleared first so that the early returns below report no new class; callers add members only
    // when it ends up true.
    isNew = false;
    if (elementClass == nullptr || brannoc_class_is_valuetype(elementClass))
        return nullptr;
    // One class per element keeps type identity: two closed classes over the same element would be
    // different types to the runtime. This function only reads the map, so a caller that forgets
    // to store the new class gets a second one on the next call.
    auto found = made.find(elementClass);
    if (found != made.end())
        return found->second;
    brannoc::ClassDesc desc;
    desc.size = size;
    desc.genericDefinition = definition;
    desc.genericArguments = {UITypeOf(elementClass)};
    BrannocClass* klass = brannoc::DefineClass(nullptr, desc);
    // A failed definition returns null with isNew false, so a caller that tests isNew adds no
    // members to a null class.
    isNew = klass != nullptr;
    return klass;
}

BrannocClassField* UIStaticField(BrannocClass* klass, const char* name, BrannocClass* type, void* address,
                                 uint32_t attributes)
{
    // The static flag is added here, so callers pass only the access level. The field has an
    // address in place of an offset, and that variable must live as long as the runtime uses the
    // class.
    return brannoc::AddField(klass, {.name = name,
                                     .type = UITypeOf(type),
                                     .attributes = attributes | BRANNOC_FIELD_STATIC,
                                     .staticAddress = address});
}

std::string UIObjectText(BrannocObject* object)
{
    if (object == nullptr)
        return "";
    // An engine object without a ToString of its own class gives the engine's text.
    static BrannocMethod* toString = brannoc_class_get_method_from_name(brannoc::Core().Object, "ToString", 0);
    // The virtual lookup gives back Object's own ToString only when no class of the object
    // overrides it. A component without an override takes this branch, while one with its own
    // ToString goes to the call below.
    if (IsInstanceOf<Object>(object) && brannoc_object_get_virtual_method(object, toString) == toString)
        return brannoc::ToUTF8(static_cast<Object*>(object)->ToString());
    return brannoc::ToUTF8(static_cast<BrannocString*>(brannoc::CallMethod(toString, object, nullptr)));
}

bool UIObjectEquals(BrannocObject* object, BrannocObject* other)
{
    // A script call on a null reference raises the same exception.
    if (object == nullptr)
        brannoc::RaiseNew("System", "NullReferenceException", "");
    // Engine objects compare by the engine's rule (a destroyed object equals null).
    if (IsInstanceOf<Object>(object))
        return static_cast<Object*>(object)->Equals(other);
    static BrannocMethod* equals = brannoc_class_get_method_from_name(brannoc::Core().Object, "Equals", 1);
    void* args[] = {other};
    // The boolean comes back boxed and is read as one byte; a null result counts as not equal.
    BrannocObject* result = brannoc::CallMethod(equals, object, args);
    return result != nullptr && brannoc::Unbox<uint8_t>(result) != 0;
}

BrannocClass* UIEnum(BrannocImage* image, const char* name,
                     std::initializer_list<std::pair<const char*, int64_t>> members)
{
    // The values arrive as int64_t but the enum's base is Int32, so members have to fit in 32
    // bits.
    BrannocClass* klass = brannoc::DefineClass(image, {.nameSpace = "KorvaEngine.UI",
                                                       .name = name,
                                                       .flags = brannoc::kClassEnum | brannoc::kClassValueType,
                                                       .enumBase = brannoc::Core().Int32});
    for (const auto& [memberName, value] : members)
        brannoc::AddEnumMember(klass, memberName, value);
    return klass;
}

BrannocMethod* UIMethodOf(BrannocClass* klass, const char* name, int parameterCount)
{
    return brannoc_class_get_method_from_name(klass, name, parameterCount);
}

namespace
{
void RegisterUIClasses(BrannocImage* image)
{
    // A registration that takes another class as parent or field type must come after the one that
    // defines it. UIBehaviour therefore precedes the components, and
    // HorizontalOrVerticalLayoutGroup precedes the two groups made from it. When adding a class,
    // place its line after those of all classes it names.
    RegisterUICollections(image);
    RegisterObjectPools(image);
    RegisterSetPropertyUtility(image);
    RegisterMisc(image);
    EventSystems::RegisterUIBehaviour(image);
    RegisterCanvasUpdateRegistry(image);
    EventSystems::DeclareEventSystemClasses(image);
    // Its fields before any list or delegate of it uses the value type.
    EventSystems::RegisterRaycastResult(image);
    EventSystems::RegisterEventInterfaces(image);
    EventSystems::RegisterEventData(image);
    EventSystems::RegisterBaseRaycaster(image);
    EventSystems::RegisterEventSystem(image);
    EventSystems::RegisterBaseInputModule(image);
    EventSystems::RegisterExecuteEvents(image);
    EventSystems::RegisterPhysicsRaycasters(image);
    EventSystems::RegisterPointerInputModule(image);
    EventSystems::RegisterStandaloneInputModule(image);
    EventSystems::RegisterTouchInputModule(image);
    RegisterLayoutInterfaces(image);
    RegisterLayoutRebuilder(image);
    RegisterLayoutUtility(image);
    RegisterTweens(image);
    RegisterGraphic(image);
    RegisterMaskableGraphic(image);
    RegisterMask(image);
    RegisterText(image);
    RegisterRawImage(image);
    RegisterImage(image);
    RegisterLayoutGroup(image);
    RegisterHorizontalOrVerticalLayoutGroup(image);
    RegisterHorizontalLayoutGroup(image);
    RegisterVerticalLayoutGroup(image);
    RegisterGridLayoutGroup(image);
    RegisterLayoutElement(image);
    RegisterContentSizeFitter(image);
    RegisterAspectRatioFitter(image);
    RegisterVertexEffects(image);
    RegisterCanvasScaler(image);
    RegisterGraphicRaycaster(image);
    RegisterSelectable(image);
    RegisterButton(image);
    RegisterToggleGroup(image);
    RegisterToggle(image);
    RegisterInputField(image);
    RegisterSlider(image);
    RegisterScrollbar(image);
    RegisterScrollRect(image);
    EventSystems::RegisterEventTrigger(image);
}
}
}
}

void RegisterKorvaEngineUIAssembly()
{
    // Only the function's address is passed here; the classes are defined when the runtime calls
    // it with the assembly's image.
    brannoc::RegisterAssembly("KorvaEngine.UI.dll", &KorvaEngine::UI::RegisterUIClasses);
}
