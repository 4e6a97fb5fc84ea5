// Script assets and script components written by the data builder: the script manager lists an asset per game
// script class, and a component's fields, set in the builder, come back in a player that loads the data.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "KorvaEngine/Behaviour.h"
#include "KorvaEngine/Color.h"
#include "KorvaEngine/GameObject.h"
#include "KorvaEngine/MathTypes.h"
#include "KorvaEngine/Resources.h"
#include "KorvaEngine/Transform.h"
#include "LogCapture.h"
#include "Platform/ScriptRuntime/ObjectLayout.h"
#include "Platform/ScriptRuntime/ScriptRuntime.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Brannoc/BrannocScript.h"
#include "Runtime/Brannoc/DizeVevozidez.h"
#include "Runtime/Misc/Player.h"
#include "Runtime/Misc/PlayerTestSupport.h"
#include "Runtime/Misc/PreloadData.h"
#include "Runtime/Scripting/Backend/Brannoc/BrannocManager.h"
#include "Runtime/Scripting/TextAsset.h"
#include "Tools/DataBuilder/DataBuilder.h"
#include "Tools/DataBuilder/GameData.h"
#include "Tools/DataBuilder/ScriptComponents.h"
#include "Tools/DataBuilder/ScriptDataSupport.h"

namespace KE = KorvaEngine;

namespace
{
// One constant serves both the registration with the script runtime and the script manager's list,
// so the two names cannot drift apart.
const char kProbeAssembly[] = "BuilderFieldProbe.dll";

// A script component with a field of every kind the builder sets.
struct FieldProbe : KE::DizeVevozidez
{
    // Each member from here to untouched is also registered as a script field at its own offset. A
    // new member needs its Field line in RegisterProbeAssembly, or the builder cannot find it by
    // name.
    int32_t count;
    float speed;
    bool flag;
    BrannocString* label;
    KE::Vector3 offset;
    KE::Color tint;
    KE::GameObject* target;
    KE::Transform* targetTransform;
    // A reference to another script component is held as that component's script instance, hence
    // the probe's own type.
    FieldProbe* partner;
    KE::TextAsset* sheet;
    BrannocArray* numbers;
    BrannocArray* objects;
    // A generic list, not an array. It has no C++ layout here, so the test finds its parts by
    // field name.
    BrannocObject* transforms;
    BrannocArray* colours;
    int32_t untouched;

    static BrannocClass* s_Class;
};
// Null until RegisterProbeAssembly has run; Field and LiveProbes both depend on it.
BrannocClass* FieldProbe::s_Class = nullptr;

// Gives the untouched field a default that zeroed memory would not show, so a test can tell a
// constructor that ran from one that did not.
BrannocObject* ProbeCtor(BrannocObject* self, void**)
{
    static_cast<FieldProbe*>(self)->untouched = 7;
    return nullptr;
}

// Takes the offset from the C++ member, so script code and the tests see the same storage. Nothing
// checks the script type against M: the caller has to pair them rightly, such as Int32 with
// int32_t.
template<class M>
void Field(const char* name, BrannocClass* type, M FieldProbe::*member)
{
    brannoc::AddField(FieldProbe::s_Class,
                      {.name = name, .type = brannoc_class_get_type(type), .offset = brannoc::FieldOffset(member)});
}

void RegisterProbeAssembly(BrannocImage* image)
{
    // The class has to exist before the first Field call, which adds to s_Class, and the partner
    // field even uses it as its type. The size is that of the whole struct, the inherited part
    // included.
    FieldProbe::s_Class = brannoc::DefineClass(
        image, {.name = "FieldProbe", .parent = KE::DizeVevozidez::s_Class, .size = sizeof(FieldProbe)});
    const brannoc::CoreLibrary& core = brannoc::Core();
    Field("count", core.Int32, &FieldProbe::count);
    Field("speed", core.Single, &FieldProbe::speed);
    Field("flag", core.Boolean, &FieldProbe::flag);
    Field("label", core.String, &FieldProbe::label);
    Field("offset", KE::Vector3::s_Class, &FieldProbe::offset);
    Field("tint", KE::Color::s_Class, &FieldProbe::tint);
    Field("target", KE::GameObject::s_Class, &FieldProbe::target);
    Field("targetTransform", KE::Transform::s_Class, &FieldProbe::targetTransform);
    Field("partner", FieldProbe::s_Class, &FieldProbe::partner);
    Field("sheet", KE::TextAsset::s_Class, &FieldProbe::sheet);
    Field("numbers", brannoc_array_class_get(core.Int32, 1), &FieldProbe::numbers);
    Field("objects", brannoc_array_class_get(KE::GameObject::s_Class, 1), &FieldProbe::objects);
    Field("transforms", brannoc::GenericListClass(KE::Transform::s_Class), &FieldProbe::transforms);
    Field("colours", brannoc_array_class_get(KE::Color::s_Class, 1), &FieldProbe::colours);
    Field("untouched", core.Int32, &FieldProbe::untouched);
    brannoc::AddMethod(FieldProbe::s_Class, {.name = ".ctor", .thunk = &ProbeCtor});
}

std::string Text(BrannocString* string)
{
    return string != nullptr ? brannoc::ToUTF8(string) : std::string("(null)");
}

// The name of the engine object behind a script reference, "(null)" for none.
std::string NameOf(BrannocObject* reference)
{
    if (reference == nullptr)
        return "(null)";
    // Goes through the instance ID, so a reference whose engine object no longer exists gives
    // "(gone)" and not a bad pointer. For a component the tests expect the name of its game
    // object.
    Object* object = Object::IDToPointer(static_cast<KE::Object*>(reference)->m_InstanceID);
    return object != nullptr ? object->GetName() : "(gone)";
}

// Collects the script instances of the live components that run FieldProbe. The class is compared
// exactly, so the game's other scripts are left out, and so are components without an instance.
std::vector<FieldProbe*> LiveProbes()
{
    std::vector<Object*> behaviours;
    Object::FindObjectsOfType(ClassID(DizeVevozidez), &behaviours, false);
    std::vector<FieldProbe*> probes;
    for (Object* object : behaviours)
    {
        BrannocObject* instance = reinterpret_cast<BrannocObject*>(static_cast<DizeVevozidez*>(object)->GetInstance());
        if (instance != nullptr && brannoc_object_get_class(instance) == FieldProbe::s_Class)
            probes.push_back(static_cast<FieldProbe*>(instance));
    }
    return probes;
}

class ScriptComponentDataTest : public PlayerFixture
{
protected:
    // The order matters: the base fixture, then the runtime with the engine's classes, and only
    // then the probe's assembly, whose class derives from one of them.
    void SetUp() override
    {
        PlayerFixture::SetUp();
        // Built at once, over the engine's classes.
        StartBuilderScriptRuntime();
        brannoc::RegisterAssembly(kProbeAssembly, &RegisterProbeAssembly);
    }

    void TearDown() override
    {
        // A test can fail before its player has started, in which case there is no runtime to
        // clean up.
        if (IsRuntimeInitialized())
            PlayerCleanup(true);
        m_CleanedUp = true;
        PlayerFixture::TearDown();
    }

    // The main data's managers with the probe's assembly after the game's, and their script assets in level 0's
    // shared assets.
    static void BuildScripts(DataBuilder& builder, BuiltFile& mainData)
    {
        // The assembly joins the list before the script assets are built, so that FieldProbe gets
        // an asset too. AddScriptComponent needs one for the class it is asked for.
        builttest::ListScriptAssembly(mainData, kProbeAssembly);
        ASSERT_TRUE(BuildGameScripts(mainData, AddSharedAssetsFile(builder, 0)));
    }

    // Level 0's preload data lists every asset of its file.
    static void ListSharedAssets(DataBuilder& builder)
    {
        // To be called once the file's last asset has been produced, as the text asset test does;
        // an asset made afterwards would be missing from the list. The first object of the file
        // must be its preload data, since the cast does not check it.
        BuiltFile& shared = AddSharedAssetsFile(builder, 0);
        BuildPreloadData(shared, *static_cast<PreloadData*>(shared.GetObjects()[0].object));
    }
};

TEST_F(ScriptComponentDataTest, TheScriptManagerListsAnAssetPerScriptClassOfTheGameAssemblies)
{
    // Filled while the builder's objects exist and kept for the comparison with what the player
    // loads later.
    std::vector<std::string> names;
    PrepareBuiltRuntimeWithFiles([&](DataBuilder& builder, BuiltFile& mainData) {
        BuildScripts(builder, mainData);
        ListSharedAssets(builder);
        BrannocManager* manager = GetBrannocManagerPtr();
        ASSERT_NE(nullptr, manager);
        for (const PPtr<BrannocScript>& reference : manager->GetScripts())
        {
            BrannocScript* script = reference;
            ASSERT_NE(nullptr, script);
            EXPECT_NE(nullptr, script->GetClass()) << script->GetScriptClassName().c_str();
            // The assembly is part of the key, so classes of the same name in two assemblies stay
            // apart, as in "BuilderFieldProbe.dll:FieldProbe".
            names.push_back(std::string(script->GetAssemblyName().c_str()) + ":" + script->GetScriptFullClassName().c_str());
        }
    });
    // The set drops repeated names, so equal sizes mean that no class was listed twice.
    const std::set<std::string> listed(names.begin(), names.end());
    EXPECT_EQ(listed.size(), names.size());
    // Components and scriptable objects of every assembly after the engine's; no engine class, no helper class.
    for (const char* expected : {"KorvaGame.dll:GameController", "KorvaGame.dll:SphereMovement",
                                 "KorvaGame.dll:SoundController", "KorvaGame.dll:LocalizedTextMesh",
                                 "KorvaGame.dll:LocalizationSettings", "BuilderFieldProbe.dll:FieldProbe"})
        EXPECT_EQ(1u, listed.count(expected)) << expected;
    for (const std::string& name : names)
    {
        EXPECT_EQ(std::string::npos, name.find("KorvaEngine.dll")) << name;
        EXPECT_EQ(std::string::npos, name.find("ScriptList")) << name;
    }

    // The stored list comes back with the player's script manager, each asset bound to its class. The set also
    // names the built-in resources' script assets, which this data folder does not have.
    ASSERT_TRUE(StartPlayer());
    std::vector<std::string> loaded;
    for (const PPtr<BrannocScript>& reference : GetBrannocManager().GetScripts())
    {
        BrannocScript* script = reference;
        if (script == nullptr)
            continue;
        EXPECT_NE(nullptr, script->GetClass()) << script->GetScriptClassName().c_str();
        loaded.push_back(std::string(script->GetAssemblyName().c_str()) + ":" + script->GetScriptFullClassName().c_str());
    }
    // Compared as sets: the same classes must come back, but their order is not checked.
    EXPECT_EQ(listed, std::set<std::string>(loaded.begin(), loaded.end()));
}

TEST_F(ScriptComponentDataTest, EveryFieldValueAndReferenceComesBackInThePlayer)
{
    PrepareBuiltRuntimeWithFiles([](DataBuilder& builder, BuiltFile& mainData) {
        // Scripts come first because the components below need their assets, and the shared assets
        // are listed only after the text asset has joined them.
        BuildScripts(builder, mainData);
        ::TextAsset* sheet = AddSharedAssetsFile(builder, 0).Produce<::TextAsset>();
        sheet->SetName("Sheet");
        sheet->SetScript("a text", false);
        ListSharedAssets(builder);

        Korva::GameObject& holder = BuildGameObject(mainData, "Holder", nullptr);
        Korva::GameObject& target = BuildGameObject(mainData, "Target", nullptr);
        Korva::GameObject& other = BuildGameObject(mainData, "Other", nullptr);
        Korva::GameObject& partnerObject = BuildGameObject(mainData, "Partner", nullptr);
        // The fractions are sums of powers of two, such as 0.75 = 0.5 + 0.25, so they are exact as
        // floats and can be compared with EXPECT_EQ below.
        DizeVevozidez* probe = AddScriptComponent(mainData, holder, "FieldProbe",
            {{"count", -12},
             {"speed", 2.5f},
             {"flag", true},
             {"label", "Tap to start"},
             {"offset", Vector3f(1.0f, -2.0f, 3.5f)},
             {"tint", ColorRGBAf(0.25f, 0.5f, 0.75f, 1.0f)},
             {"target", ScriptField(target)},
             {"targetTransform", ScriptField(other.QueryComponentTransform())},
             {"sheet", ScriptField(sheet)},
             {"numbers", ScriptField::Array({3, 1, 4})},
             {"objects", ScriptField::Array({ScriptField(other), ScriptField::Null(), ScriptField(target)})},
             {"transforms", ScriptField::Array({ScriptField(target.QueryComponentTransform())})},
             {"colours", ScriptField::Array({ColorRGBAf(1, 0, 0, 1), ColorRGBAf(0, 0, 1, 0.5f)})}});
        ASSERT_NE(nullptr, probe);
        // A reference to a script component made later: its script instance.
        DizeVevozidez* partner = AddScriptComponent(mainData, partnerObject, "FieldProbe", {{"count", 99}});
        ASSERT_NE(nullptr, partner);
        // A second call on a component that already has values: it must add the partner and leave
        // the earlier fields as they are, which the checks in the player confirm.
        EXPECT_TRUE(SetScriptFields(*probe, {{"partner", ScriptField(partner)}}));
    });
    ASSERT_TRUE(StartPlayer());

    FieldProbe* probe = nullptr;
    FieldProbe* partner = nullptr;
    // The conditional picks which of the two pointers is assigned. Whatever is not on Holder lands
    // in partner, so its name is checked separately below.
    for (FieldProbe* live : LiveProbes())
        (NameOf(live) == "Holder" ? probe : partner) = live;
    ASSERT_NE(nullptr, probe);
    ASSERT_NE(nullptr, partner);
    EXPECT_EQ("Partner", NameOf(partner));

    EXPECT_EQ(-12, probe->count);
    EXPECT_EQ(2.5f, probe->speed);
    EXPECT_TRUE(probe->flag);
    EXPECT_EQ("Tap to start", Text(probe->label));
    EXPECT_EQ(1.0f, probe->offset.x);
    EXPECT_EQ(-2.0f, probe->offset.y);
    EXPECT_EQ(3.5f, probe->offset.z);
    EXPECT_EQ(0.25f, probe->tint.r);
    EXPECT_EQ(0.5f, probe->tint.g);
    EXPECT_EQ(0.75f, probe->tint.b);
    EXPECT_EQ(1.0f, probe->tint.a);
    // The constructor's default stays where no value was set.
    EXPECT_EQ(7, probe->untouched);

    // The objects are recognised by name, as the player works with objects it loaded itself. The
    // class check shows that the reference has the right script type as well.
    EXPECT_EQ("Target", NameOf(probe->target));
    EXPECT_EQ(KE::GameObject::s_Class, brannoc_object_get_class(probe->target));
    EXPECT_EQ("Other", NameOf(probe->targetTransform));
    EXPECT_EQ(KE::Transform::s_Class, brannoc_object_get_class(probe->targetTransform));
    // Compared as pointers: the field must hold the very instance of the live component, not a
    // second one with equal values.
    EXPECT_EQ(partner, probe->partner);
    EXPECT_EQ(99, partner->count);
    ASSERT_NE(nullptr, probe->sheet);
    EXPECT_EQ("Sheet", NameOf(probe->sheet));
    EXPECT_EQ("a text", Text(probe->sheet->text()));

    ASSERT_NE(nullptr, probe->numbers);
    ASSERT_EQ(3u, brannoc_array_length(probe->numbers));
    // Only the address of element 0 is asked for; the other elements follow it without gaps.
    const int32_t* numbers =
        reinterpret_cast<const int32_t*>(ScriptArrayElementAddress(probe->numbers, sizeof(int32_t), 0));
    EXPECT_EQ((std::vector<int32_t>{3, 1, 4}), std::vector<int32_t>(numbers, numbers + 3));

    ASSERT_NE(nullptr, probe->objects);
    ASSERT_EQ(3u, brannoc_array_length(probe->objects));
    BrannocObject** objects =
        reinterpret_cast<BrannocObject**>(ScriptArrayElementAddress(probe->objects, sizeof(void*), 0));
    EXPECT_EQ("Other", NameOf(objects[0]));
    // The null in the middle keeps its place. Were it dropped, the length would be 2 and Target
    // would move to index 1.
    EXPECT_EQ("(null)", NameOf(objects[1]));
    EXPECT_EQ("Target", NameOf(objects[2]));

    ASSERT_NE(nullptr, probe->transforms);
    BrannocClass* listClass = brannoc_object_get_class(probe->transforms);
    char* list = reinterpret_cast<char*>(probe->transforms);
    // The element count is read from _size, not from the length of _items, because a list's
    // backing array may have spare room.
    const int32_t listSize =
        *reinterpret_cast<int32_t*>(list + brannoc_field_get_offset(brannoc_class_get_field_from_name(listClass, "_size")));
    BrannocArray* items =
        *reinterpret_cast<BrannocArray**>(list + brannoc_field_get_offset(brannoc_class_get_field_from_name(listClass, "_items")));
    ASSERT_EQ(1, listSize);
    ASSERT_NE(nullptr, items);
    EXPECT_EQ("Target", NameOf(*reinterpret_cast<BrannocObject**>(ScriptArrayElementAddress(items, sizeof(void*), 0))));

    ASSERT_NE(nullptr, probe->colours);
    ASSERT_EQ(2u, brannoc_array_length(probe->colours));
    const KE::Color* colours =
        reinterpret_cast<const KE::Color*>(ScriptArrayElementAddress(probe->colours, sizeof(KE::Color), 0));
    EXPECT_EQ(1.0f, colours[0].r);
    EXPECT_EQ(0.0f, colours[0].b);
    // The second element shows that the step between colours is right, and its alpha of 0.5 that
    // the fourth channel is stored too.
    EXPECT_EQ(1.0f, colours[1].b);
    EXPECT_EQ(0.5f, colours[1].a);
}

TEST_F(ScriptComponentDataTest, AValueThatDoesNotFitItsFieldIsReportedAndTheOthersAreStillSet)
{
    PrepareBuiltRuntimeWithFiles([](DataBuilder& builder, BuiltFile& mainData) {
        BuildScripts(builder, mainData);
        Korva::GameObject& holder = BuildGameObject(mainData, "Holder", nullptr);
        Korva::GameObject& other = BuildGameObject(mainData, "Other", nullptr);
        {
            // This capture has its own block, so its error stays apart from those counted for the
            // cases below.
            LogCapture log;
            EXPECT_EQ(nullptr, AddScriptComponent(mainData, holder, "NoSuchScript"));
            EXPECT_TRUE(log.HasError("There is no script asset of the class NoSuchScript for the game object Holder."));
        }
        DizeVevozidez* probe = AddScriptComponent(mainData, holder, "FieldProbe");
        ASSERT_NE(nullptr, probe);
        // Each case names a field, a value it must refuse and a part of the expected message.
        // Between them they cover an unknown field, wrong value types, a wrong object type, a bad
        // array element and null for a number. Element numbers count from zero: in {1, 2.0f} the
        // float is element 1.
        const struct
        {
            const char* field;
            ScriptField value;
            const char* reason;
        } cases[] = {
            {"missing", ScriptField(1), "there is no such field"},
            {"count", ScriptField("three"), "a string \"three\" does not fit the type"},
            {"flag", ScriptField(1), "a int 1 does not fit the type"},
            {"offset", ScriptField(ColorRGBAf(1, 1, 1, 1)), "a Color does not fit the type"},
            {"target", ScriptField(other.QueryComponentTransform()), "a KorvaEngine.Transform is not a KorvaEngine.GameObject"},
            {"label", ScriptField(other), "does not fit the type"},
            {"numbers", ScriptField::Array({1, ScriptField(2.0f)}), "element 1: a float 2.000000 does not fit"},
            {"untouched", ScriptField::Null(), "a null does not fit the type"},
        };
        for (const auto& entry : cases)
        {
            SCOPED_TRACE(entry.field);
            LogCapture log;
            // The bad entry stands between two good ones, so speed shows that earlier values are
            // kept and count that later ones are still set. In the count case the refused "three"
            // is followed by 5 for the same field, which must win. One refused entry is enough for
            // the call to return false.
            EXPECT_FALSE(SetScriptFields(*probe, {{"speed", 1.5f}, {entry.field, entry.value}, {"count", 5}}));
            std::vector<std::string> errors;
            for (const LogCapture::Line& line : log.Lines())
                if (line.kind == LogType_Error)
                    errors.push_back(line.text);
            // Exactly one error: the bad entry is reported once and the two good ones add none.
            ASSERT_EQ(1u, errors.size());
            const std::string& message = errors[0];
            // Finding the text at position 0 means that the message starts with it, while the
            // reason may stand anywhere after.
            EXPECT_EQ(0u, message.find(std::string("The field ") + entry.field + " of FieldProbe of Holder is not set: "))
                << message;
            EXPECT_NE(std::string::npos, message.find(entry.reason)) << message;
            FieldProbe* instance = reinterpret_cast<FieldProbe*>(probe->GetInstance());
            EXPECT_EQ(1.5f, instance->speed);
            EXPECT_EQ(5, instance->count);
            // These two matter for the cases that aim at them: a refused value must leave the
            // field as it was, null for target and the constructor's 7 for untouched.
            EXPECT_EQ(nullptr, instance->target);
            EXPECT_EQ(7, instance->untouched);
            // Cleared so that the next case cannot pass on the values this one left behind.
            instance->speed = 0.0f;
            instance->count = 0;
        }
    });
}
}
