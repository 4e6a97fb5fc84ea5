#pragma once

// Script assets and script components in built data.
//
// The builder process starts the script runtime once, with the engine's assembly and the game's assembly
// registered (StartBuilderScriptRuntime; the DataBuilder program does it before building). The main data file's
// script manager is then awoken by BuildGameScripts, which writes one script asset per script class of every
// assembly after the engine's (components and scriptable objects) into the manager's script set, "m_Scripts".
// The script assets go into level 0's shared-assets file and its preload data: the player loads them ahead of the
// first scene and keeps them (the manager refers to them), so every later file's script components and
// scriptable objects find their script asset in memory when they are read.
//
// A script component of a named class is added to a built game object with AddScriptComponent; its script
// instance is made at once (the class's constructor sets its defaults), and the listed fields are set on it.
// The stored fields are the instance's, written through the script-field serializer, so the player reads back
// exactly these values:
//
//     DizeVevozidez* controller = AddScriptComponent(scene, gameControllerObject, "GameController",
//         {{"cubeSpeed", 2.5f},                          // float (an int converts)
//          {"score", 0},                                 // int, also enums and layer masks
//          {"moving", false},                            // bool
//          {"lastCubePos", Vector3f(1, 0, 3)},           // Vector2/3, Quaternion, Color, Rect
//          {"scoreText", ScriptField(scoreTextMesh)},    // a built object: a game object, a component (a
//                                                        // script component gives its script instance) or an
//                                                        // asset of any built file
//          {"floorCubes", ScriptField::Array({ScriptField(tileA), ScriptField(tileB)})}, // arrays and lists
//          {"startCollider", ScriptField::Null()}});
//
// References may point to objects made later: set them afterwards with SetScriptFields. Each failure (unknown
// class or field, a value that does not fit the field's type, an object whose wrapper is not of the field's
// class) is logged with the class and field names; the other fields are still set.
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "Runtime/Math/Color.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Math/Rect.h"
#include "Runtime/Math/Vector2.h"
#include "Runtime/Math/Vector3.h"

class BuiltFile;
class DizeVevozidez;
class Object;
namespace Korva
{
class GameObject;
}

// One value of a script field.
class ScriptField
{
public:
    enum Kind
    {
        kNull,
        kBool,
        kInt,
        kFloat,
        kString,
        kFloats, // a value type made of floats, named by m_ValueClass
        kObject,
        kArray
    };

    ScriptField(bool value) : m_Kind(kBool), m_Int(value ? 1 : 0) {}
    ScriptField(int value) : m_Kind(kInt), m_Int(value) {}
    ScriptField(float value) : m_Kind(kFloat), m_Float(value) {}
    ScriptField(const char* value) : m_Kind(value != nullptr ? kString : kNull), m_String(value != nullptr ? value : "") {}
    ScriptField(const std::string& value) : m_Kind(kString), m_String(value) {}
    ScriptField(const Vector2f& value) : m_Kind(kFloats), m_ValueClass("Vector2"), m_Floats{value.x, value.y} {}
    ScriptField(const Vector3f& value)
        : m_Kind(kFloats), m_ValueClass("Vector3"), m_Floats{value.x, value.y, value.z}
    {
    }
    ScriptField(const Quaternionf& value)
        : m_Kind(kFloats), m_ValueClass("Quaternion"), m_Floats{value.x, value.y, value.z, value.w}
    {
    }
    ScriptField(const ColorRGBAf& value)
        : m_Kind(kFloats), m_ValueClass("Color"), m_Floats{value.r, value.g, value.b, value.a}
    {
    }
    ScriptField(const Rectf& value)
        : m_Kind(kFloats), m_ValueClass("Rect"), m_Floats{value.x, value.y, value.width, value.height}
    {
    }
    // A built object; null stores no reference.
    explicit ScriptField(Object* object) : m_Kind(object != nullptr ? kObject : kNull), m_Object(object) {}
    explicit ScriptField(Object& object) : m_Kind(kObject), m_Object(&object) {}

    static ScriptField Null() { return ScriptField((Object*)nullptr); }
    // The elements of an array or list field, each converted to the element type.
    static ScriptField Array(std::vector<ScriptField> elements)
    {
        ScriptField field = Null();
        field.m_Kind = kArray;
        field.m_Elements = std::move(elements);
        return field;
    }

    Kind GetKind() const { return m_Kind; }
    int GetInt() const { return m_Int; }
    float GetFloat() const { return m_Float; }
    const std::string& GetString() const { return m_String; }
    const char* GetValueClass() const { return m_ValueClass; }
    const std::vector<float>& GetFloats() const { return m_Floats; }
    Object* GetObject() const { return m_Object; }
    const std::vector<ScriptField>& GetElements() const { return m_Elements; }
    // "int 3", "object Transform", ... for messages.
    std::string Describe() const;

private:
    Kind m_Kind;
    int m_Int = 0;
    float m_Float = 0.0f;
    std::string m_String;
    const char* m_ValueClass = "";
    std::vector<float> m_Floats;
    Object* m_Object = nullptr;
    std::vector<ScriptField> m_Elements;
};

typedef std::vector<std::pair<std::string, ScriptField> > ScriptFieldValues;

// Registers the engine's and the game's assemblies and starts the script runtime; once per process, after the
// builder's runtime (InitializeDataBuilderRuntime). Later calls do nothing.
void StartBuilderScriptRuntime();

// With the script runtime started: awakes the main data file's script manager (opening its assemblies), makes it
// the current one while the build lasts (unless one is current already), and writes one script asset per script
// class of each assembly after the engine's into scriptAssets (level 0's shared-assets file, whose preload data
// must list them: BuildPreloadData after its last asset), registered in the manager's script set. False (after a
// message) when the runtime is not started, the main data file has no script manager or an assembly does not open.
bool BuildGameScripts(BuiltFile& mainData, BuiltFile& scriptAssets);

// A new script component of the class (namespace and name, or the name alone) on the built game object, in the
// game object's file, with the fields set. Null (after a message) when the class has no script asset.
DizeVevozidez* AddScriptComponent(BuiltFile& file, Korva::GameObject& gameObject, const char* className,
                                  const ScriptFieldValues& fields = ScriptFieldValues());

// A new scriptable object of the class (a script component on no game object, as assets are), named, with the
// fields set. Null (after a message) when the class has no script asset.
DizeVevozidez* AddScriptAsset(BuiltFile& file, const char* className, const char* name,
                              const ScriptFieldValues& fields = ScriptFieldValues());

// Sets fields of a script component's instance (its class's or a base class's); false when any failed.
bool SetScriptFields(DizeVevozidez& component, const ScriptFieldValues& fields);
