/*
 * Checks the runtime's reflection calls against the test assemblies: finding classes, fields and
 * methods, comparing types, resolving overrides and refusing malformed registrations. Many tests
 * fill a table of cases and loop over it, streaming a label or index into the assertion so that a
 * failure names its row. Classes, types and methods are compared by pointer, so the checks also
 * rely on the runtime handing out the same object for the same entity. The small helpers at the
 * top turn the runtime's iterators and allocated names into standard strings for comparison.
 */
#include "TestAssemblies.h"

#include <string>
#include <vector>

using namespace testscripts;

// C linkage keeps the name unmangled so that it can pair with a definition built as C. The first
// test expects it to return 1.
extern "C" int ScriptRuntimeCorlibNameFromC(void);

namespace
{
// The iterator starts as null and is advanced by each call until null comes back, so the names
// keep the order in which the runtime lists them. Starting again needs a fresh null iterator.
std::vector<std::string> FieldNames(BrannocClass* klass)
{
    std::vector<std::string> names;
    void* iterator = nullptr;
    while (BrannocClassField* field = brannoc_class_get_fields(klass, &iterator))
        names.push_back(brannoc_field_get_name(field));
    return names;
}

std::vector<std::string> MethodNames(BrannocClass* klass)
{
    std::vector<std::string> names;
    void* iterator = nullptr;
    while (BrannocMethod* method = brannoc_class_get_methods(klass, &iterator))
        names.push_back(brannoc_method_get_name(method));
    return names;
}

// The runtime allocates the name, so it is copied into the result before brannoc_free releases it.
// A null name becomes a visible placeholder, because building a std::string from null is
// undefined.
std::string TypeName(BrannocType* type)
{
    char* name = brannoc_type_get_name(type);
    std::string result = name != nullptr ? name : "(null)";
    brannoc_free(name);
    return result;
}

TEST_F(ScriptRuntimeTest, AssembliesOpenByNameAndClassesAreFoundByNamespaceAndName)
{
    BrannocDomain* domain = brannoc_domain_get();
    ASSERT_NE(domain, nullptr);
    EXPECT_STREQ(brannoc_domain_get_friendly_name(domain), "Brannoc Root Domain");
    BrannocImage* corlib = brannoc_get_corlib();
    EXPECT_EQ(brannoc_assembly_get_image(brannoc_domain_assembly_open(domain, "mscorlib.dll")), corlib);
    EXPECT_EQ(brannoc_assembly_get_image(brannoc_domain_assembly_open(domain, "KorvaEngine.dll")), classes->engine);
    EXPECT_STREQ(brannoc_image_get_name(classes->engine), "KorvaEngine.dll");
    // An unknown or null assembly name gives null, not a fallback to some loaded assembly.
    EXPECT_EQ(brannoc_domain_assembly_open(domain, "Missing.dll"), nullptr);
    EXPECT_EQ(brannoc_domain_assembly_open(domain, nullptr), nullptr);

    // A null expected value means the lookup must find nothing.
    struct Case
    {
        BrannocImage* image;
        const char* nameSpace;
        const char* name;
        BrannocClass* expected;
    };
    // The lookup needs image, namespace and name to match exactly. For Player, which has no
    // namespace, an empty string and a null namespace give the same class.
    const Case cases[] = {
        {corlib, "System", "Object", brannoc::Core().Object},
        {corlib, "System", "NullReferenceException", brannoc::Core().NullReferenceException},
        {corlib, "System.Security", "SecurityException", brannoc::Core().SecurityException},
        {corlib, "System.Collections.Generic", "List`1", brannoc::Core().ListDefinition},
        {classes->engine, "KorvaEngine", "KorvaException", classes->KorvaException},
        {classes->game, "", "Player", classes->Player},
        {classes->game, nullptr, "Player", classes->Player},
        {classes->engine, "KorvaEngine", "Player", nullptr}, // other image
        {classes->game, "Game", "Player", nullptr}, // other namespace
        {classes->engine, "KorvaEngine", "korvaexception", nullptr}, // case matters
        {nullptr, "KorvaEngine", "Object", nullptr},
    };
    for (const Case& c : cases)
        EXPECT_EQ(brannoc_class_from_name(c.image, c.nameSpace, c.name), c.expected) << c.name;

    EXPECT_EQ(ScriptRuntimeCorlibNameFromC(), 1);
    EXPECT_STREQ(brannoc_class_get_name(classes->KorvaException), "KorvaException");
    EXPECT_STREQ(brannoc_class_get_namespace(classes->KorvaException), "KorvaEngine");
    // The assembly name comes without the extension, whereas the image name above includes ".dll".
    EXPECT_STREQ(brannoc_class_get_assemblyname(classes->KorvaException), "KorvaEngine");
    EXPECT_EQ(brannoc_class_get_image(classes->Player), classes->game);
}

TEST_F(ScriptRuntimeTest, SubclassTestCoversItselfBasesAndInterfaces)
{
    const brannoc::CoreLibrary& core = brannoc::Core();
    // With checkInterfaces at 0 just the chain of base classes counts; with 1, implemented
    // interfaces count as well.
    struct Case
    {
        BrannocClass* klass;
        BrannocClass* base;
        int checkInterfaces;
        int expected;
    };
    // Player against IScorer gives 1 or 0 depending on the flag alone. The relation runs one way,
    // so Player against Enemy is 0 while Enemy against Player is 1, and a null on either side
    // gives 0.
    const Case cases[] = {
        {classes->Player, classes->Player, 1, 1},
        {classes->Enemy, classes->Player, 0, 1},
        {classes->Player, classes->Behaviour, 0, 1},
        {classes->Player, classes->Object, 0, 1},
        {classes->Player, core.Object, 0, 1},
        {classes->Player, classes->IScorer, 1, 1},
        {classes->Enemy, classes->IScorer, 1, 1}, // through the base
        {classes->Player, classes->IScorer, 0, 0},
        {classes->Player, classes->Enemy, 1, 0},
        {classes->Object, classes->Player, 1, 0},
        {classes->Vector3, core.ValueType, 0, 1},
        {classes->HideFlags, core.Enum, 0, 1},
        {core.CoroutineEnumerator, core.IEnumerator, 1, 1},
        {brannoc_array_class_get(core.Int32, 1), core.Array, 0, 1},
        {nullptr, core.Object, 1, 0},
        {classes->Player, nullptr, 1, 0},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(brannoc_class_is_subclass_of(c.klass, c.base, c.checkInterfaces), c.expected)
            << brannoc_class_get_name(c.klass) << " / " << brannoc_class_get_name(c.base);
    }
    EXPECT_EQ(brannoc_class_get_parent(classes->Player), classes->Actor);
    EXPECT_EQ(brannoc_class_get_parent(core.Object), nullptr);
    void* iterator = nullptr;
    // Player lists a single interface, so the second call with the same iterator ends the listing
    // with null.
    EXPECT_EQ(brannoc_class_get_interfaces(classes->Player, &iterator), classes->IScorer);
    EXPECT_EQ(brannoc_class_get_interfaces(classes->Player, &iterator), nullptr);
}

TEST_F(ScriptRuntimeTest, OwnFieldsAndMethodsComeInDeclarationOrder)
{
    // Vectors compare element by element, so this pins the order as well as the names. The static
    // field is listed along with the instance fields.
    const std::vector<std::string> fields = {"score", "speed", "playerName", "position", "lastHit",
                                             "items", "scores", "target", "flags", "s_Instance"};
    EXPECT_EQ(FieldNames(classes->Player), fields);
    EXPECT_TRUE(FieldNames(classes->Enemy).empty()); // inherited fields are not listed
    const std::vector<std::string> exceptionFields = {"korvaStackTrace"};
    EXPECT_EQ(FieldNames(classes->KorvaException), exceptionFields);

    // The constructor is listed as an ordinary method named ".ctor".
    const std::vector<std::string> methods = {".ctor", "Update", "Add", "Scale", "SetName", "Throw",
                                              "CallBinding", "InvokeNested", "ThrowNative", "GetPosition",
                                              "Count", "Walk", "Stumble", "Find", "Describe", "Score"};
    EXPECT_EQ(MethodNames(classes->Player), methods);
    // Enemy shows just its own override; what it inherits from Player is left out, as with fields.
    EXPECT_EQ(MethodNames(classes->Enemy), std::vector<std::string>{"Describe"});

    // The generic list declares the static empty array, the backing array, the count and the version.
    BrannocClass* list = brannoc::GenericListClass(brannoc::Core().Int32);
    const std::vector<std::string> listFields = {"_emptyArray", "_items", "_size", "_version"};
    EXPECT_EQ(FieldNames(list), listFields);
    // Asking again for the same element type returns the same class, which is what lets closed
    // lists be compared by pointer.
    EXPECT_EQ(brannoc::GenericListClass(brannoc::Core().Int32), list);
    // The class name leaves out the type arguments; they appear in the full type name, as in
    // "System.Collections.Generic.List`1<System.Int32>".
    EXPECT_STREQ(brannoc_class_get_name(list), "List`1");
    EXPECT_EQ(brannoc_class_get_image(list), brannoc_get_corlib());
    EXPECT_EQ(brannoc_class_get_generic_type_definition(list), brannoc::Core().ListDefinition);
    EXPECT_EQ(brannoc_class_get_generic_argument(list, 0), brannoc_class_get_type(brannoc::Core().Int32));
    EXPECT_EQ(brannoc_class_get_generic_argument_count(list), 1);
    void* iterator = nullptr;
    // This call steps over _emptyArray, so the next one returns _items.
    brannoc_class_get_fields(list, &iterator);
    BrannocClassField* backing = brannoc_class_get_fields(list, &iterator);
    EXPECT_EQ(brannoc_type_get_type(brannoc_field_get_type(backing)), BRANNOC_TYPE_SZARRAY);
    // For an array type this call gives the element class, Int32, and not the array class.
    EXPECT_EQ(brannoc_type_get_class_or_element_class(brannoc_field_get_type(backing)), brannoc::Core().Int32);
}

TEST_F(ScriptRuntimeTest, FieldAndMethodDetailsAreReported)
{
    BrannocClassField* score = brannoc_class_get_field_from_name(classes->Player, "score");
    BrannocClassField* target = brannoc_class_get_field_from_name(classes->Player, "target");
    BrannocClassField* instance = classes->Player_s_Instance;
    // Access is read through its mask, because the field may carry other flags beside it.
    EXPECT_EQ(brannoc_field_get_flags(score) & BRANNOC_FIELD_ACCESS_MASK, unsigned(BRANNOC_FIELD_PUBLIC));
    // The whole value is compared here, so target must have these two flags and no others.
    EXPECT_EQ(brannoc_field_get_flags(target),
              unsigned(BRANNOC_FIELD_PRIVATE | BRANNOC_FIELD_NOT_SERIALIZED));
    EXPECT_EQ(brannoc_field_get_flags(instance) & BRANNOC_FIELD_STATIC, unsigned(BRANNOC_FIELD_STATIC));
    // The runtime hands back the registered variable itself, so a write to gStaticPlayer is a
    // write to the script's static field.
    EXPECT_EQ(brannoc_field_get_static_address(instance), static_cast<void*>(&gStaticPlayer));
    EXPECT_EQ(brannoc_field_get_parent(score), classes->Player);
    EXPECT_EQ(brannoc_field_get_type(score), brannoc_class_get_type(brannoc::Core().Int32));
    EXPECT_EQ(brannoc_class_get_field_from_name(classes->Player, "missing"), nullptr);
    // Field lookup stays within the class asked: score belongs to Player, so Enemy does not find
    // it. Method lookup differs and also searches the bases, as checked further down.
    EXPECT_EQ(brannoc_class_get_field_from_name(classes->Enemy, "score"), nullptr);
    EXPECT_TRUE(brannoc_field_has_attribute(score, classes->SerializeField));
    EXPECT_TRUE(brannoc_field_has_attribute(score, brannoc::Core().Attribute)); // a base of the attribute
    EXPECT_FALSE(brannoc_field_has_attribute(target, classes->SerializeField));

    BrannocMethod* add = MethodOf(classes->Player, "Add", 1);
    EXPECT_TRUE(brannoc_method_is_instance(add));
    EXPECT_EQ(brannoc_method_get_param_count(add), 1);
    EXPECT_EQ(brannoc_method_get_param(add, 0), brannoc_class_get_type(brannoc::Core().Int32));
    // Add has one parameter, so index 1 is just past the end and gives null.
    EXPECT_EQ(brannoc_method_get_param(add, 1), nullptr);
    EXPECT_EQ(brannoc_method_get_return_type(add), brannoc_class_get_type(brannoc::Core().Int32));
    EXPECT_EQ(brannoc_method_get_class(add), classes->Player);
    BrannocMethod* update = MethodOf(classes->Player, "Update", 0);
    // A method without a result has the Void class as its return type, not a null type.
    EXPECT_EQ(brannoc_type_get_class(brannoc_method_get_return_type(update)), brannoc::Core().Void);
    EXPECT_TRUE(brannoc_method_has_attribute(update, classes->SerializeField));
    EXPECT_FALSE(brannoc_method_has_attribute(add, classes->SerializeField));
    BrannocMethod* count = MethodOf(classes->Player, "Count", 0);
    EXPECT_FALSE(brannoc_method_is_instance(count));
    EXPECT_TRUE(brannoc_method_get_flags(count) & BRANNOC_METHOD_STATIC);
    BrannocMethod* find = MethodOf(classes->Player, "Find", 0);
    // Find is an open generic method; it is not inflated, as it has no type arguments filled in.
    EXPECT_TRUE(brannoc_method_is_generic(find));
    EXPECT_FALSE(brannoc_method_is_inflated(find));
    EXPECT_TRUE(brannoc_method_get_flags(classes->Actor_Describe) & BRANNOC_METHOD_VIRTUAL);

    // Lookup by name walks the bases; a count that no method has finds nothing.
    EXPECT_EQ(brannoc_class_get_method_from_name(classes->Enemy, "Update", 0), update);
    // A count of -1 matches whatever the number of parameters. The search starts at Enemy, so its
    // own Describe is found ahead of the one in Player.
    EXPECT_EQ(brannoc_class_get_method_from_name(classes->Enemy, "Describe", -1),
              MethodOf(classes->Enemy, "Describe", 0));
    EXPECT_EQ(brannoc_class_get_method_from_name(classes->Player, "Add", 2), nullptr);
    // Equals is found by climbing from Player to the root class, so both lookups must return the
    // very same method.
    EXPECT_EQ(brannoc_class_get_method_from_name(classes->Player, "Equals", 1),
              brannoc_class_get_method_from_name(brannoc::Core().Object, "Equals", 1));
}

TEST_F(ScriptRuntimeTest, VirtualLookupFindsOverridesOfBaseAndInterfaceMethods)
{
    BrannocObject* player = brannoc::NewObject(classes->Player);
    BrannocObject* enemy = brannoc::NewObject(classes->Enemy);
    BrannocObject* bag = brannoc::NewObject(classes->Bag);
    BrannocMethod* enemyDescribe = MethodOf(classes->Enemy, "Describe", 0);
    // The object's actual class decides the result, whichever class declared the method passed in.
    struct Case
    {
        BrannocObject* object;
        BrannocMethod* method;
        BrannocMethod* expected;
    };
    // Starting from Actor's Describe or from Player's override of it, an Enemy ends at its own
    // Describe. The non-virtual Add comes back unchanged for a Player, but gives null for a Bag,
    // whose class is unrelated.
    const Case cases[] = {
        {player, classes->Actor_Describe, classes->Player_Describe},
        {enemy, classes->Actor_Describe, enemyDescribe}, // through two levels of overrides
        {enemy, classes->Player_Describe, enemyDescribe},
        {player, classes->IScorer_Score, classes->Player_Score},
        {enemy, classes->IScorer_Score, classes->Player_Score}, // inherited implementation
        {bag, classes->IScorer_Score, nullptr}, // not implemented
        {player, MethodOf(classes->Player, "Add", 1), MethodOf(classes->Player, "Add", 1)}, // not virtual
        {bag, MethodOf(classes->Player, "Add", 1), nullptr},
        {nullptr, classes->Actor_Describe, nullptr},
        {player, nullptr, nullptr},
    };
    // The rows carry no label, so the index identifies a failing one.
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i)
        EXPECT_EQ(brannoc_object_get_virtual_method(cases[i].object, cases[i].method), cases[i].expected) << i;
}

TEST_F(ScriptRuntimeTest, TypeCodesOfEveryKind)
{
    const brannoc::CoreLibrary& core = brannoc::Core();
    struct Case
    {
        BrannocClass* klass;
        int code;
        const char* name;
    };
    // The codes are written as plain numbers, so a change to the runtime's constants fails here
    // instead of passing unnoticed. HideFlags has the same code as the struct Vector3, and the
    // root Object has a code of its own, apart from the 18 of other classes.
    const Case cases[] = {
        {core.Boolean, 2, "System.Boolean"},
        {core.Char, 3, "System.Char"},
        {core.SByte, 4, "System.SByte"},
        {core.Byte, 5, "System.Byte"},
        {core.Int16, 6, "System.Int16"},
        {core.UInt16, 7, "System.UInt16"},
        {core.Int32, 8, "System.Int32"},
        {core.UInt32, 9, "System.UInt32"},
        {core.Int64, 10, "System.Int64"},
        {core.UInt64, 11, "System.UInt64"},
        {core.Single, 12, "System.Single"},
        {core.Double, 13, "System.Double"},
        {core.String, 14, "System.String"},
        {classes->Vector3, 17, "KorvaEngine.Vector3"},
        {classes->HideFlags, 17, "KorvaEngine.HideFlags"},
        {classes->Player, 18, "Player"},
        {core.Exception, 18, "System.Exception"},
        {brannoc::GenericListClass(core.Int32), 21, "System.Collections.Generic.List`1<System.Int32>"},
        {core.Object, 28, "System.Object"},
        {brannoc_array_class_get(core.Single, 1), 29, "System.Single[]"},
        {brannoc_array_class_get(classes->Player, 1), 29, "Player[]"},
    };
    for (const Case& c : cases)
    {
        BrannocType* type = brannoc_class_get_type(c.klass);
        EXPECT_EQ(brannoc_type_get_type(type), c.code) << c.name;
        EXPECT_EQ(TypeName(type), c.name);
        // The trip from class to type and back must end at the class it began with, also for
        // arrays and closed generics.
        EXPECT_EQ(brannoc_type_get_class(type), c.klass);
        EXPECT_FALSE(brannoc_type_is_byref(type));
    }
    EXPECT_EQ(TypeName(brannoc_class_get_byref_type(classes->Vector3)), "KorvaEngine.Vector3&");
    // The by-reference form is a separate type, marked by a trailing "&" in its name and by this
    // flag.
    EXPECT_TRUE(brannoc_type_is_byref(brannoc_class_get_byref_type(classes->Vector3)));

    // The enum reports its underlying kind.
    EXPECT_TRUE(brannoc_class_is_enum(classes->HideFlags));
    EXPECT_TRUE(brannoc_class_is_valuetype(classes->HideFlags));
    // The enum itself reported 17 above; its underlying type gives 8, the code of Int32. A struct
    // that is not an enum has no underlying type and gives null.
    EXPECT_EQ(brannoc_type_get_type(brannoc_class_enum_basetype(classes->HideFlags)), 8);
    EXPECT_EQ(brannoc_class_enum_basetype(classes->Vector3), nullptr);
    uint32_t alignment = 0;
    // The size is that of the bare value without an object header: 4 bytes aligned to 4, as for
    // its Int32 base.
    EXPECT_EQ(brannoc_class_value_size(classes->HideFlags, &alignment), 4);
    EXPECT_EQ(alignment, 4u);
    // Player is a reference type, so it has no value size and the result is 0.
    EXPECT_EQ(brannoc_class_value_size(classes->Player, &alignment), 0);
}

TEST_F(ScriptRuntimeTest, ClassPredicatesAndFlags)
{
    const brannoc::CoreLibrary& core = brannoc::Core();
    EXPECT_TRUE(brannoc_class_get_flags(classes->Player) & BRANNOC_CLASS_SERIALIZABLE);
    EXPECT_FALSE(brannoc_class_get_flags(classes->Bag) & BRANNOC_CLASS_SERIALIZABLE);
    EXPECT_TRUE(brannoc_class_is_abstract(classes->Actor));
    EXPECT_FALSE(brannoc_class_is_abstract(classes->Player));
    EXPECT_TRUE(brannoc_class_is_interface(classes->IScorer));
    EXPECT_TRUE(brannoc_class_get_flags(classes->IScorer) & BRANNOC_CLASS_INTERFACE);
    // Generic and inflated exclude each other here: the open definition is generic, while the list
    // closed over Int32 is inflated and no longer counts as generic.
    EXPECT_TRUE(brannoc_class_is_generic(core.ListDefinition));
    EXPECT_FALSE(brannoc_class_is_generic(brannoc::GenericListClass(core.Int32)));
    EXPECT_TRUE(brannoc_class_is_inflated(brannoc::GenericListClass(core.Int32)));
    EXPECT_TRUE(brannoc_class_is_valuetype(classes->Vector3));
    EXPECT_FALSE(brannoc_class_is_valuetype(classes->Player));
    EXPECT_FALSE(brannoc_class_is_enum(classes->Vector3));
    EXPECT_FALSE(brannoc_class_has_attribute(classes->Player, classes->SerializeField));
    // The array class leads back to its element class and has rank 1, while a class that is not an
    // array has rank 0.
    EXPECT_EQ(brannoc_class_get_element_class(brannoc_array_class_get(classes->Hit, 1)), classes->Hit);
    EXPECT_EQ(brannoc_class_get_rank(brannoc_array_class_get(classes->Hit, 1)), 1);
    EXPECT_EQ(brannoc_class_get_rank(classes->Hit), 0);
    // Abstract classes, interfaces and generic definitions have no instances.
    EXPECT_EQ(brannoc_object_new(brannoc_domain_get(), classes->Actor), nullptr);
    EXPECT_EQ(brannoc_object_new(brannoc_domain_get(), classes->IScorer), nullptr);
    EXPECT_EQ(brannoc_object_new(brannoc_domain_get(), core.ListDefinition), nullptr);
    EXPECT_EQ(brannoc_object_new(brannoc_domain_get(), nullptr), nullptr);
}

TEST_F(ScriptRuntimeTest, TypeObjectsAreUniquePerTypeAndLeadBackToTheClass)
{
    BrannocObject* typeObject = brannoc_type_get_object(brannoc_class_get_type(classes->Player));
    ASSERT_NE(typeObject, nullptr);
    EXPECT_EQ(brannoc_object_get_class(typeObject), brannoc::Core().Type);
    // A second request returns the same object, so type objects can be compared by reference.
    EXPECT_EQ(brannoc_type_get_object(brannoc_class_get_type(classes->Player)), typeObject);
    EXPECT_EQ(brannoc_class_from_systemtypeinstance(typeObject), classes->Player);
    // The by-reference type of Player gets its own type object.
    EXPECT_NE(brannoc_type_get_object(brannoc_class_get_byref_type(classes->Player)), typeObject);
    EXPECT_EQ(brannoc_class_from_systemtypeinstance(nullptr), nullptr);
    // An ordinary object does not stand for a class, and neither does a Type instance created
    // directly, since no type was attached to it.
    EXPECT_EQ(brannoc_class_from_systemtypeinstance(brannoc::NewObject(classes->Player)), nullptr);
    EXPECT_EQ(brannoc_class_from_systemtypeinstance(brannoc::NewObject(brannoc::Core().Type)), nullptr);
    EXPECT_EQ(brannoc_type_get_object(nullptr), nullptr);
    // The type object stays alive without any reference.
    const uint32_t weak = brannoc_gchandle_new_weakref(typeObject, 0);
    // Cleared so that this local no longer refers to the object when the collector runs.
    typeObject = nullptr;
    brannoc_gc_collect(0);
    EXPECT_NE(brannoc_gchandle_get_target(weak), nullptr);
    brannoc_gchandle_free(weak);
}

TEST_F(ScriptRuntimeTest, BadRegistrationsAreRefused)
{
    const brannoc::CoreLibrary& core = brannoc::Core();
    BrannocImage* game = classes->game;
    // The separate label is needed because the description's own name can be null, as in the
    // second row.
    struct ClassCase
    {
        const char* what;
        BrannocImage* image;
        brannoc::ClassDesc desc;
    };
    // Each row is meant to break the one rule its label names, and DefineClass must answer with
    // null. Small, for example, asks for 20 bytes, too few to hold the Player part it inherits.
    const ClassCase classCases[] = {
        {"duplicate name", game, {.name = "Player"}},
        {"no name", game, {.name = nullptr}},
        {"no image", nullptr, {.name = "Orphan"}},
        {"size below the base", game, {.name = "Small", .parent = classes->Player, .size = 20}},
        {"derives from an interface", game, {.name = "FromInterface", .parent = classes->IScorer}},
        {"derives from a value type", game, {.name = "FromStruct", .parent = classes->Vector3}},
        {"lists a class as interface", game, {.name = "BadList", .interfaces = {classes->Player}}},
        {"enum without integral base", game, {.name = "BadEnum", .flags = brannoc::kClassEnum, .enumBase = core.Single}},
        {"struct with a base", game, {.name = "BadStruct", .parent = classes->Player, .flags = brannoc::kClassValueType, .size = 4}},
        {"closed generic of a plain class", game, {.genericDefinition = classes->Player, .genericArguments = {brannoc_class_get_type(core.Int32)}}},
    };
    for (const ClassCase& c : classCases)
        EXPECT_EQ(brannoc::DefineClass(c.image, c.desc), nullptr) << c.what;

    // The 32 bytes set the bounds that the offsets in the next table are measured against.
    BrannocClass* holder = brannoc::DefineClass(game, {.name = "Holder", .size = 32});
    ASSERT_NE(holder, nullptr);
    struct FieldCase
    {
        const char* what;
        BrannocClass* klass;
        brannoc::FieldDesc desc;
    };
    // An Int64 at 28 would end at 36, beyond Holder's 32 bytes. Offset 8 lies in the object
    // header, while 16 is accepted below. Offset 20 is not a multiple of 8, as a reference needs.
    // The duplicate row uses Player, which already has a field named score.
    const FieldCase fieldCases[] = {
        {"past the end", holder, {.name = "a", .type = brannoc_class_get_type(core.Int64), .offset = 28}},
        {"inside the header", holder, {.name = "b", .type = brannoc_class_get_type(core.Int32), .offset = 8}},
        {"misaligned reference", holder, {.name = "c", .type = brannoc_class_get_type(core.String), .offset = 20}},
        {"no type", holder, {.name = "d", .offset = 16}},
        {"by reference", holder, {.name = "e", .type = brannoc_class_get_byref_type(core.Int32), .offset = 16}},
        {"static without address", holder, {.name = "f", .type = brannoc_class_get_type(core.Int32), .attributes = BRANNOC_FIELD_STATIC}},
        {"instance field of an interface", classes->IScorer, {.name = "g", .type = brannoc_class_get_type(core.Int32), .offset = 16}},
        {"duplicate", classes->Player, {.name = "score", .type = brannoc_class_get_type(core.Int32), .offset = 32}},
    };
    for (const FieldCase& c : fieldCases)
        EXPECT_EQ(brannoc::AddField(c.klass, c.desc), nullptr) << c.what;
    // A valid field on the same class is accepted, which shows that the refusals came from the
    // rows and not from Holder.
    EXPECT_NE(brannoc::AddField(holder, {.name = "ok", .type = brannoc_class_get_type(core.String), .offset = 16}), nullptr);

    // Walker derives from Actor, so it may override Describe; the override rows that use it then
    // fail for the reason in their label.
    BrannocClass* walker = brannoc::DefineClass(game, {.name = "Walker", .parent = classes->Actor});
    ASSERT_NE(walker, nullptr);
    // Stands for a non-null code pointer and cannot be called, so no method registered with it may
    // ever be invoked.
    const brannoc::MethodThunk code = reinterpret_cast<brannoc::MethodThunk>(1);
    struct MethodCase
    {
        const char* what;
        BrannocClass* klass;
        brannoc::MethodDesc desc;
    };
    // Actor's Describe takes no parameters, so the Walker row with one Int32 does not match it.
    // The first Describe row fails because Holder does not derive from Actor.
    const MethodCase methodCases[] = {
        {"no code", holder, {.name = "NoCode"}},
        {"static virtual", holder, {.name = "SV", .thunk = code, .flags = brannoc::kMethodStatic | brannoc::kMethodVirtual}},
        {"overrides a method of an unrelated class", holder, {.name = "Describe", .thunk = code, .overrides = {classes->Actor_Describe}}},
        {"overrides with another parameter count", walker, {.name = "Describe", .thunk = code, .parameters = {brannoc_class_get_type(core.Int32)}, .overrides = {classes->Actor_Describe}}},
        {"overrides a static method", walker, {.name = "Count", .thunk = code, .overrides = {MethodOf(classes->Player, "Count", 0)}}},
        {"null parameter type", holder, {.name = "P", .thunk = code, .parameters = {nullptr}}},
    };
    for (const MethodCase& c : methodCases)
        EXPECT_EQ(brannoc::AddMethod(c.klass, c.desc), nullptr) << c.what;
    // The same override with a matching, empty parameter list is accepted.
    EXPECT_NE(brannoc::AddMethod(walker, {.name = "Describe", .thunk = code, .overrides = {classes->Actor_Describe}}), nullptr);
    EXPECT_FALSE(brannoc::AddAttribute(holder, static_cast<BrannocClass*>(nullptr)));
}
} // namespace
