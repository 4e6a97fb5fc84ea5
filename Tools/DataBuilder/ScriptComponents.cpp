/*
 * Writes script assets for the classes of the game's assemblies, then makes script components
 * whose fields are filled directly in the memory of their script instances. BuildGameScripts must
 * run first: it wakes the script manager, registers a script asset per suitable class and
 * remembers the manager in gBuildManagerID. AddScriptComponent and AddScriptAsset both go through
 * ProduceScript, which finds the asset by class name with FindScript and has the instance made.
 * SetScriptFields then looks up each field and hands its address to WriteValue, which checks the
 * value against the field's type and calls itself through MakeArray for elements.
 */
#include "Tools/DataBuilder/ScriptComponents.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "KorvaEngine/Behaviour.h"
#include "Platform/ScriptRuntime/ImageClasses.h"
#include "Platform/ScriptRuntime/ObjectLayout.h"
#include "Platform/ScriptRuntime/ScriptRuntime.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Brannoc/BrannocScript.h"
#include "Runtime/Brannoc/DizeVevozidez.h"
#include "Runtime/Scripting/Backend/Brannoc/BrannocManager.h"
#include "Runtime/Scripting/Scripting.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Tools/DataBuilder/DataBuilder.h"

namespace
{
BrannocClass* B(ScriptingClass* klass)
{
    return reinterpret_cast<BrannocClass*>(klass);
}

BrannocObject* B(ScriptingObject* object)
{
    return reinterpret_cast<BrannocObject*>(object);
}

// Used in error messages, so a null class is allowed and reads "(none)". A class Door without a
// namespace gives "Door", and one in the namespace Game gives "Game.Door".
std::string ClassName(BrannocClass* klass)
{
    if (klass == nullptr)
        return "(none)";
    const std::string nameSpace = brannoc_class_get_namespace(klass);
    return nameSpace.empty() ? brannoc_class_get_name(klass) : nameSpace + "." + brannoc_class_get_name(klass);
}

BrannocManager* FindBuiltManager(BuiltFile& mainData)
{
    for (const WrittenObject& written : mainData.GetObjects())
        if (written.object != nullptr && written.object->GetClassID() == ClassID(BrannocManager))
            return static_cast<BrannocManager*>(written.object);
    return nullptr;
}

// Classes a script asset is written for: components and scriptable objects that can be made.
bool IsScriptAssetClass(BrannocClass* klass)
{
    if (brannoc_class_is_abstract(klass) || brannoc_class_is_generic(klass) || brannoc_class_is_inflated(klass) ||
        brannoc_class_is_valuetype(klass))
        return false;
    return brannoc_class_is_subclass_of(klass, KorvaEngine::DizeVevozidez::s_Class, 0) ||
           brannoc_class_is_subclass_of(klass, KorvaEngine::ScriptableObject::s_Class, 0);
}

// The script manager of the latest BuildGameScripts, by instance ID: the build may have been destroyed since.
int gBuildManagerID = 0;

// Finds a registered script asset by class name, or returns null. The manager of the latest build
// is preferred. If its instance ID no longer leads to an object, the cast yields null and the
// current manager is searched instead.
BrannocScript* FindScript(const char* className)
{
    ScriptingManager* manager = dynamic_cast<ScriptingManager*>(Object::IDToPointer(gBuildManagerID));
    if (manager == nullptr)
        manager = GetScriptingManagerPtr();
    if (manager == nullptr || className == nullptr)
        return nullptr;
    for (const PPtr<BrannocScript>& reference : manager->GetScripts())
    {
        BrannocScript* script = reference;
        if (script == nullptr)
            continue;
        // A name with a dot must equal the full class name. A name without one may also match the
        // class name alone, so "Door" finds "Game.Door" while "Other.Door" does not. If two
        // namespaces both have a Door, the first in the manager's script set is taken, so such
        // classes need their full name.
        if (script->GetScriptFullClassName() == className ||
            (std::strchr(className, '.') == nullptr && script->GetScriptClassName() == className))
            return script;
    }
    return nullptr;
}

// Walks from the class up through its parents, so a field declared in the derived class hides one
// of the same name in a base. A static field is passed over and the search goes on in the parent,
// because the offset found here is later added to an instance's address.
BrannocClassField* FindInstanceField(BrannocClass* klass, const char* name)
{
    for (; klass != nullptr; klass = brannoc_class_get_parent(klass))
        if (BrannocClassField* field = brannoc_class_get_field_from_name(klass, name))
            if ((brannoc_field_get_flags(field) & BRANNOC_FIELD_STATIC) == 0)
                return field;
    return nullptr;
}

// A script component is represented by its own script instance, since that is the object whose
// class a script field names. Other engine objects use their general wrapper. The result may be
// null, which WriteValue checks.
BrannocObject* WrapperOf(Object* object)
{
    if (DizeVevozidez* behaviour = dynamic_cast<DizeVevozidez*>(object))
        return B(behaviour->GetInstance());
    return B(Scripting::ScriptingWrapperFor(object));
}

// Declared ahead because WriteValue and MakeArray call each other: an element may itself be an
// array or a list.
bool WriteValue(char* address, BrannocType* type, const ScriptField& value, std::string& error);

// A new array of the element class holding the converted elements, or null after an error.
BrannocArray* MakeArray(BrannocClass* elementClass, const ScriptField& value, std::string& error)
{
    const std::vector<ScriptField>& elements = value.GetElements();
    // The array gets exactly as many slots as there are values, so an empty value gives an array
    // of length zero, not a null reference.
    BrannocArray* array = brannoc_array_new(brannoc_domain_get(), elementClass, elements.size());
    if (array == nullptr)
    {
        error = "no array of " + ClassName(elementClass) + " could be made";
        return nullptr;
    }
    const size_t elementSize = (size_t)brannoc_class_array_element_size(elementClass);
    BrannocType* elementType = brannoc_class_get_type(elementClass);
    // Stops at the first element that fails, and the whole array is then dropped. The index is put
    // in front of the inner message, so nested arrays read outermost first, as in "element 1:
    // element 0: ...".
    for (size_t i = 0; i < elements.size(); ++i)
        if (!WriteValue(ScriptArrayElementAddress(array, elementSize, i), elementType, elements[i], error))
        {
            error = "element " + std::to_string(i) + ": " + error;
            return nullptr;
        }
    return array;
}

template<class T>
void Store(char* address, T value)
{
    // Copies sizeof(T) bytes, so T must match the width of the field at the address: a wider type
    // would overwrite the neighboring field.
    std::memcpy(address, &value, sizeof(T));
}

// The width comes from the field's type and not from the value. Signed and unsigned fields share a
// case because the stored bits are the same: -1 in two bytes is 0xFFFF either way. Any other size
// writes nothing and returns false.
bool WriteInteger(char* address, size_t size, int64_t value)
{
    switch (size)
    {
    case 1: Store<int8_t>(address, (int8_t)value); return true;
    case 2: Store<int16_t>(address, (int16_t)value); return true;
    case 4: Store<int32_t>(address, (int32_t)value); return true;
    case 8: Store<int64_t>(address, value); return true;
    default: return false;
    }
}

// Writes one value at a field or array slot whose address the caller has worked out. Each path
// that returns false also fills in error, and SetScriptFields relies on that text to notice a
// failure, so a new case must do the same. A case that breaks out with fits still false gets the
// general message at the end, while a more specific failure sets its own message and returns at
// once.
bool WriteValue(char* address, BrannocType* type, const ScriptField& value, std::string& error)
{
    const ScriptField::Kind kind = value.GetKind();
    BrannocClass* klass = brannoc_type_get_class(type);
    const int code = brannoc_type_get_type(type);
    bool fits = false;
    switch (code)
    {
    case BRANNOC_TYPE_BOOLEAN:
        // Only a bool value is taken; an int 1 is refused. The assignment inside the condition
        // keeps the outcome for the check after the switch.
        if ((fits = kind == ScriptField::kBool))
            Store<uint8_t>(address, (uint8_t)value.GetInt());
        break;
    case BRANNOC_TYPE_I1:
    case BRANNOC_TYPE_U1:
    case BRANNOC_TYPE_I2:
    case BRANNOC_TYPE_U2:
    case BRANNOC_TYPE_CHAR:
    case BRANNOC_TYPE_I4:
    case BRANNOC_TYPE_U4:
    case BRANNOC_TYPE_I8:
    case BRANNOC_TYPE_U8:
        fits = kind == ScriptField::kInt &&
               WriteInteger(address, (size_t)brannoc_class_array_element_size(klass), value.GetInt());
        break;
    case BRANNOC_TYPE_R4:
        // An int is converted, so 3 is stored as 3.0f, but the reverse does not hold: the integer
        // cases refuse a float.
        if ((fits = kind == ScriptField::kFloat || kind == ScriptField::kInt))
            Store<float>(address, kind == ScriptField::kFloat ? value.GetFloat() : (float)value.GetInt());
        break;
    case BRANNOC_TYPE_R8:
        if ((fits = kind == ScriptField::kFloat || kind == ScriptField::kInt))
            Store<double>(address, kind == ScriptField::kFloat ? (double)value.GetFloat() : (double)value.GetInt());
        break;
    case BRANNOC_TYPE_STRING:
        if ((fits = kind == ScriptField::kString || kind == ScriptField::kNull))
            Store<BrannocString*>(address,
                                  kind == ScriptField::kString ? brannoc::NewString(value.GetString().c_str()) : nullptr);
        break;
    case BRANNOC_TYPE_VALUETYPE:
    {
        uint32_t alignment = 0;
        // The size is that of the value itself, without an object header, as it lies inside the
        // field. It selects the integer width for an enum: one with a byte as its base has size 1
        // and gets a single byte.
        const size_t size = (size_t)brannoc_class_value_size(klass, &alignment);
        // Enums and single-int structs (layer masks) take an int; value types of floats their own kind.
        if (kind == ScriptField::kInt && (brannoc_class_is_enum(klass) || size == sizeof(int32_t)))
            fits = WriteInteger(address, size, value.GetInt());
        else if (kind == ScriptField::kFloats && std::strcmp(brannoc_class_get_name(klass), value.GetValueClass()) == 0 &&
                 size == value.GetFloats().size() * sizeof(float))
        {
            // Reached only when both the class name and the byte count agree. A Vector3 value
            // holds three floats, so the field's type must be named "Vector3" and take 12 bytes.
            // The floats are copied in the order the ScriptField constructor listed them, which
            // must be the order of the type's fields.
            std::memcpy(address, value.GetFloats().data(), size);
            fits = true;
        }
        break;
    }
    case BRANNOC_TYPE_CLASS:
    case BRANNOC_TYPE_OBJECT:
        if (kind == ScriptField::kNull)
        {
            Store<BrannocObject*>(address, nullptr);
            return true;
        }
        if (kind == ScriptField::kObject)
        {
            BrannocObject* wrapper = WrapperOf(value.GetObject());
            if (wrapper == nullptr)
            {
                error = "the object " + value.Describe() + " has no script wrapper";
                return false;
            }
            // The raw store below has no type check of its own, so the class is compared here.
            // Without this, a field could end up referring to an object of an unrelated class.
            if (!brannoc_class_is_subclass_of(brannoc_object_get_class(wrapper), klass, 0))
            {
                error = "a " + ClassName(brannoc_object_get_class(wrapper)) + " is not a " + ClassName(klass);
                return false;
            }
            Store<BrannocObject*>(address, wrapper);
            return true;
        }
        break;
    case BRANNOC_TYPE_SZARRAY:
    {
        if (kind == ScriptField::kNull)
        {
            Store<BrannocArray*>(address, nullptr);
            return true;
        }
        if (kind != ScriptField::kArray)
            break;
        BrannocArray* array = MakeArray(brannoc_type_get_class_or_element_class(type), value, error);
        if (array == nullptr)
            return false;
        Store<BrannocArray*>(address, array);
        return true;
    }
    case BRANNOC_TYPE_GENERICINST:
    {
        // The field's class is a closed type such as a list of int, so its open definition is
        // fetched to compare the name. List`1 is the runtime's name for the list with one type
        // parameter; other generic types fall through to the general message.
        BrannocClass* definition = brannoc_class_get_generic_type_definition(klass);
        if (definition == nullptr || std::strcmp(brannoc_class_get_name(definition), "List`1") != 0)
            break;
        if (kind == ScriptField::kNull)
        {
            Store<BrannocObject*>(address, nullptr);
            return true;
        }
        if (kind != ScriptField::kArray)
            break;
        BrannocClass* elementClass = brannoc_type_get_class(brannoc_class_get_generic_argument(klass, 0));
        BrannocArray* items = MakeArray(elementClass, value, error);
        if (items == nullptr)
            return false;
        // The list is filled through its backing fields instead of by adding elements. Both must
        // be set together: _items holds the array and _size says how many of its slots count, so
        // three elements give an array of length 3 and a size of 3.
        BrannocObject* list = brannoc::NewObject(klass);
        BrannocClassField* itemsField = brannoc_class_get_field_from_name(klass, "_items");
        BrannocClassField* sizeField = brannoc_class_get_field_from_name(klass, "_size");
        if (list == nullptr || itemsField == nullptr || sizeField == nullptr)
        {
            error = "no " + ClassName(klass) + " could be made";
            return false;
        }
        char* base = reinterpret_cast<char*>(list);
        Store<BrannocArray*>(base + brannoc_field_get_offset(itemsField), items);
        Store<int32_t>(base + brannoc_field_get_offset(sizeField), (int32_t)value.GetElements().size());
        Store<BrannocObject*>(address, list);
        return true;
    }
    default:
        break;
    }
    if (!fits)
    {
        // The name is a buffer handed over to the caller, so it is freed once the message is
        // built. It may be null, which both the message and free accept.
        char* name = brannoc_type_get_name(type);
        error = "a " + value.Describe() + " does not fit the type " + (name != nullptr ? name : "?");
        std::free(name);
    }
    return fits;
}
}

// Value types of floats give only their class name, and arrays only their length. A float goes
// through std::to_string and shows six decimals, so 2.5f reads "float 2.500000". The object case
// needs no null check, because the constructors turn a null pointer into kNull.
std::string ScriptField::Describe() const
{
    switch (m_Kind)
    {
    case kNull: return "null";
    case kBool: return m_Int != 0 ? "bool true" : "bool false";
    case kInt: return "int " + std::to_string(m_Int);
    case kFloat: return "float " + std::to_string(m_Float);
    case kString: return "string \"" + m_String + "\"";
    case kFloats: return m_ValueClass;
    case kObject: return std::string("object ") + m_Object->GetClassName() + " \"" + m_Object->GetName() + "\"";
    case kArray: return "array of " + std::to_string(m_Elements.size());
    }
    return "?";
}

// An assembly that does not open makes the result false, but the remaining ones are still
// processed, so one run reports all of them. A script asset that cannot be produced ends the build
// at once.
bool BuildGameScripts(BuiltFile& mainData, BuiltFile& scriptAssets)
{
    if (brannoc_domain_get() == nullptr)
    {
        ErrorString("Script assets are written only once the script runtime runs.");
        return false;
    }
    BrannocManager* manager = FindBuiltManager(mainData);
    if (manager == nullptr)
    {
        ErrorString(("There is no script manager in " + mainData.GetName() + " to list the script assets.").c_str());
        return false;
    }
    // This has to come before GetImages below, because waking the manager is what opens its
    // assemblies.
    manager->AwakeFromLoad(kDefaultAwakeFromLoad);
    // Script wrappers of built objects take their classes from the current manager.
    if (GetManagerPtrFromContext(ManagerContext::kBrannocManager) == nullptr)
        SetManagerPtrInContext(ManagerContext::kBrannocManager, manager);
    gBuildManagerID = manager->GetInstanceID();

    bool ok = true;
    // Images and assembly names run in parallel: the name at index i belongs to the image at index
    // i, which lets the message name an assembly that has no image.
    const std::vector<ScriptingImage*>& images = manager->GetImages();
    for (size_t i = 0; i < images.size(); ++i)
    {
        BrannocImage* image = reinterpret_cast<BrannocImage*>(images[i]);
        if (image == nullptr)
        {
            ErrorString(("The assembly " + std::string(manager->GetAssemblyNames()[i].c_str()) + " does not open.").c_str());
            ok = false;
            continue;
        }
        // The engine's own classes get their script assets from the built-in resources.
        if (i == 0)
            continue;
        // The iterator holds the position within one image and must start at null for each, so it
        // is declared inside the loop.
        void* iterator = nullptr;
        while (BrannocClass* klass = brannoc_image_get_classes(image, &iterator))
        {
            if (!IsScriptAssetClass(klass))
                continue;
            BrannocScript* script = scriptAssets.Produce<BrannocScript>();
            if (script == nullptr)
                return false;
            script->SetName(brannoc_class_get_name(klass));
            script->SetScriptClassNames(brannoc_class_get_name(klass), brannoc_class_get_namespace(klass),
                                        KorvaStr(brannoc_class_get_assemblyname(klass)) + ".dll");
            // The names are set and the script is tied to its class before registration, so the
            // manager's set receives a complete entry. FindScript later compares those names, and
            // ProduceScript refuses a script without a class.
            script->Rebuild(reinterpret_cast<ScriptingClass*>(klass));
            manager->GetBrannocScriptManager().RegisterRuntimeScript(script);
        }
    }
    return ok;
}

namespace
{
// A new script component of the class with its instance made and the fields set; the caller attaches or names it.
DizeVevozidez* ProduceScript(BuiltFile& file, const char* className, const std::string& owner,
                             Korva::GameObject* gameObject, const ScriptFieldValues& fields)
{
    // Looked up before anything is produced, so an unknown class leaves no empty component in the
    // file. A null class name is also caught here, which is why the later message can use it
    // unchecked.
    BrannocScript* script = FindScript(className);
    if (script == nullptr || script->GetClass() == nullptr)
    {
        ErrorString(("There is no script asset of the class " + std::string(className != nullptr ? className : "(null)") +
                     " for " + owner + ".")
                        .c_str());
        return nullptr;
    }
    DizeVevozidez* component = file.Produce<DizeVevozidez>();
    if (component == nullptr)
        return nullptr;
    if (gameObject != nullptr)
        Korva::GameObject::AddComponentInternal(*gameObject, *component);
    // Setting the script is what creates the instance, so it comes before GetInstance and the
    // fields. A component for a game object is attached earlier, and so already has its owner at
    // this point.
    component->SetScript(PPtr<BrannocScript>(script), nullptr);
    if (component->GetInstance() == nullptr)
    {
        ErrorString(("The script " + std::string(className) + " of " + owner + " has no script instance.").c_str());
        // The component is still returned without an instance, so a result that is not null does
        // not prove that the fields were set. The same holds when SetScriptFields fails, as its
        // result is not passed on.
        return component;
    }
    SetScriptFields(*component, fields);
    return component;
}
}

DizeVevozidez* AddScriptComponent(BuiltFile& file, Korva::GameObject& gameObject, const char* className,
                                  const ScriptFieldValues& fields)
{
    return ProduceScript(file, className, std::string("the game object ") + gameObject.GetName(), &gameObject, fields);
}

DizeVevozidez* AddScriptAsset(BuiltFile& file, const char* className, const char* name,
                              const ScriptFieldValues& fields)
{
    // No fields are passed here because the asset has no name yet. They are set after SetName, so
    // that messages about a bad field can tell which asset it belongs to.
    DizeVevozidez* asset = ProduceScript(file, className, std::string("the asset ") + name, nullptr, ScriptFieldValues());
    if (asset == nullptr)
        return nullptr;
    asset->SetName(name);
    SetScriptFields(*asset, fields);
    return asset;
}

// May be called again on the same component, for instance once a referenced object exists. Fields
// not listed keep their present value, and if a name is listed twice the later entry wins.
bool SetScriptFields(DizeVevozidez& component, const ScriptFieldValues& fields)
{
    BrannocObject* instance = B(component.GetInstance());
    BrannocClass* klass = B(component.GetClass());
    const std::string where = ClassName(klass) + " of " + component.GetName();
    if (instance == nullptr)
    {
        ErrorString(("The script component " + where + " has no script instance to set fields on.").c_str());
        return false;
    }
    bool ok = true;
    for (const std::pair<std::string, ScriptField>& field : fields)
    {
        BrannocClassField* found = FindInstanceField(klass, field.first.c_str());
        std::string error;
        if (found == nullptr)
            error = "there is no such field";
        else
            WriteValue(reinterpret_cast<char*>(instance) + brannoc_field_get_offset(found), brannoc_field_get_type(found),
                       field.second, error);
        // The text decides, not WriteValue's return value, so that an unknown field and a value
        // that does not fit are reported in the same way. The loop then goes on with the next
        // field.
        if (!error.empty())
        {
            ErrorString(("The field " + field.first + " of " + where + " is not set: " + error + ".").c_str());
            ok = false;
        }
    }
    return ok;
}
