#pragma once

// Animators in a whole player over built data: main data lists the probe assembly, frames last 1/60 s, and the
// roots and assets a test makes are destroyed before the player stops.
#include <string>
#include <vector>

#include "AnimatorTestSupport.h"
#include "KorvaEngine/KorvaEngineAssembly.h"
#include "Platform/ScriptRuntime/ScriptRuntime.h"
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/BaseClasses/ObjectDefines.h"
#include "Runtime/Brannoc/DizeVevozidez.h"
#include "Runtime/GameCode/DestroyObjectHighLevel.h"
#include "Runtime/Misc/Player.h"
#include "Runtime/Misc/PlayerTestSupport.h"
#include "Runtime/Scripting/Backend/Brannoc/BrannocHandles.h"
#include "Runtime/Scripting/Scripting.h"
#include "Tools/DataBuilder/DataBuilder.h"
#include "Tools/DataBuilder/GameData.h"
#include "Tools/DataBuilder/ScriptDataSupport.h"

class AnimatorPlayerFixture : public PlayerFixture
{
protected:
    // The fixture's set-up with the probe assembly registered and listed; the player then runs.
    void StartPlayerWithProbes(const char* assembly, brannoc::AssemblyRegistrar registrar)
    {
        PlayerFixture::SetUp();
        RegisterKorvaEngineAssembly();
        brannoc::RegisterAssembly(assembly, registrar);
        InitializeScriptingBackend();
        PrepareBuiltRuntimeWithFiles([assembly](DataBuilder&, BuiltFile& mainData) {
            builttest::ListScriptAssembly(mainData, assembly);
            BuildLevelManagers(mainData, 0);
        });
        ASSERT_TRUE(StartPlayer());
        SetTestFrameSeconds(1.0 / 60.0);
    }

    // The script runtime keeps tables in static storage that outlive the allocators RuntimeCleanup destroys.
    void TearDown() override
    {
        for (size_t i = 0; i < m_Roots.size(); ++i)
            if (Object::IDToPointer(m_RootIDs[i]) == m_Roots[i])
                DestroyObjectHighLevel(m_Roots[i], false);
        for (int id : m_AssetIDs)
            if (Object* asset = Object::IDToPointer(id))
                DestroyObjectHighLevel(asset, false);
        if (IsRuntimeInitialized())
            PlayerCleanup(true);
        m_CleanedUp = true;
        PlayerFixture::TearDown();
    }

    // An asset destroyed after the test (the latest first).
    template<class T>
    T* Keep(T* asset)
    {
        m_AssetIDs.insert(m_AssetIDs.begin(), asset->GetInstanceID());
        return asset;
    }

    // A root game object destroyed after the test unless it is gone.
    Korva::GameObject& Root(const std::string& name)
    {
        Korva::GameObject& root = animatortest::MakeObject(name.c_str(), nullptr);
        m_Roots.push_back(&root);
        m_RootIDs.push_back(root.GetInstanceID());
        return root;
    }

    // A loose behaviour object of the class, as a controller holds it (its own Awake and OnEnable run here).
    DizeVevozidez* Behaviour(BrannocClass* klass)
    {
        DizeVevozidez* behaviour =
            static_cast<DizeVevozidez*>(Object::Produce(ClassID(DizeVevozidez), 0, kMemBaseObject, kCreateObjectDefault));
        behaviour->Reset();
        behaviour->SetClass(BrannocHandles::S(klass), nullptr);
        behaviour->AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
        return Keep(behaviour);
    }

    std::vector<Korva::GameObject*> m_Roots;
    std::vector<int> m_RootIDs;
    std::vector<int> m_AssetIDs;
};
