#pragma once

// Particle collisions heard by scripts in a whole player over built data: a probe script class whose
// OnParticleCollision records each call, and a fixture whose main data holds game objects carrying the probe.
#include <initializer_list>
#include <string>
#include <vector>

#include "KorvaEngine/Behaviour.h"
#include "KorvaEngine/GameObject.h"
#include "KorvaEngine/KorvaEngineAssembly.h"
#include "Platform/ScriptRuntime/ScriptRuntime.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Misc/Player.h"
#include "Runtime/Misc/PlayerLoop.h"
#include "Runtime/Misc/PlayerTestSupport.h"
#include "Runtime/Scripting/Scripting.h"
#include "Tools/DataBuilder/DataBuilder.h"
#include "Tools/DataBuilder/GameData.h"
#include "Tools/DataBuilder/ScriptDataSupport.h"

namespace collisionprobe
{
// "<frame> <own object> <other object>" per OnParticleCollision, in arrival order.
inline std::vector<std::string>& Calls()
{
    static std::vector<std::string> calls;
    return calls;
}

// The frame the calls are counted in; the test moves it on.
inline int& Frame()
{
    static int frame = 0;
    return frame;
}

inline BrannocObject* OnParticleCollision(BrannocObject* self, void** args)
{
    const std::string own = builttest::WrappedObjectName(static_cast<ScriptingObject*>(self));
    const std::string other = builttest::WrappedObjectName(static_cast<ScriptingObject*>(args[0]));
    Calls().push_back(std::to_string(Frame()) + " " + own + " " + other);
    return nullptr;
}

// The probe class Game.<name> of the image: a script behaviour with OnParticleCollision(GameObject).
inline void DefineProbe(BrannocImage* image, const char* name)
{
    BrannocClass* probe =
        brannoc::DefineClass(image, {.nameSpace = "Game", .name = name, .parent = KorvaEngine::DizeVevozidez::s_Class});
    brannoc::AddMethod(probe, {.name = "OnParticleCollision", .thunk = &OnParticleCollision,
                               .parameters = {brannoc_class_get_type(KorvaEngine::GameObject::s_Class)}});
}
}

class CollisionProbePlayerFixture : public PlayerFixture
{
protected:
    // The fixture's set-up, then a player whose main data holds a game object with the probe script per name (and
    // an empty level 0), on a 60 Hz clock; two frames run and the calls are cleared.
    void StartWithProbes(const char* assembly, brannoc::AssemblyRegistrar registrar, const char* probeClass,
                         std::initializer_list<const char*> names)
    {
        PlayerFixture::SetUp();
        RegisterKorvaEngineAssembly();
        brannoc::RegisterAssembly(assembly, registrar);
        InitializeScriptingBackend();
        const std::vector<const char*> holders(names);
        PrepareBuiltRuntimeWithFiles([assembly, probeClass, holders](DataBuilder& builder, BuiltFile& mainData) {
            BrannocScript* script = builttest::BuildListedScript(mainData, probeClass, assembly);
            for (const char* name : holders)
                builttest::BuildScriptedObject(mainData, name, script);
            BuildGameObject(builder.AddFile("level0"), "Scene", nullptr);
        });
        ASSERT_TRUE(StartPlayer());
        SetTestFrameSeconds(1.0 / 60.0);
        PlayerLoop(false, true, nullptr);
        PlayerLoop(false, true, nullptr);
        collisionprobe::Calls().clear();
    }

    // The script runtime keeps tables in static storage that outlive the allocators RuntimeCleanup destroys.
    void TearDown() override
    {
        if (IsRuntimeInitialized())
            PlayerCleanup(true);
        m_CleanedUp = true;
        PlayerFixture::TearDown();
    }

    static Korva::GameObject* FindProbe(const char* name)
    {
        std::vector<Object*> objects;
        Object::FindObjectsOfType(ClassID(GameObject), &objects, false);
        for (Object* object : objects)
            if (std::string(static_cast<Korva::GameObject*>(object)->GetName()) == name)
                return static_cast<Korva::GameObject*>(object);
        return nullptr;
    }
};
