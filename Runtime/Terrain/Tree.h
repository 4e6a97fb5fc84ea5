#pragma once

// Feeds the renderer beside it with wind just before a camera draws it: the animated tree wind of its wind asset
// when the renderer's material asks for it, else the plain wind-zone force at the renderer's bounds. Trees of one
// LOD group with one asset share one evaluation a frame, made by the first of them.
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Terrain/SpeedTreeWind.h"
#include "Runtime/Terrain/SpeedTreeWindAsset.h"

class Tree : public Korva::Component
{
    REGISTER_DERIVED_CLASS(Tree, Korva::Component)
    DECLARE_OBJECT_SERIALIZE()
public:
    Tree(MemLabelId label, ObjectCreationMode mode);
    ~Tree() override;

    static void InitializeClass();
    static void CleanupClass() {}

    int CalculateSupportedMessages() override;
    void WillDestroyComponent() override;

    void OnWillRenderObject();
    // True when the shared block says the wind is on.
    bool ComputeSpeedTreeWindProperties(SpeedTreeWindAsset& asset);

    PPtr<SpeedTreeWindAsset> GetSpeedTreeWindAsset() const { return m_SpeedTreeWindAsset; }
    void SetSpeedTreeWindAsset(PPtr<SpeedTreeWindAsset> asset) { m_SpeedTreeWindAsset = asset; }
    float GetLastWindTime() const { return m_LastWindTime; }
    const LightweightSTWindInstance& GetWindInstance() const { return m_WindInstance; }

private:
    PPtr<SpeedTreeWindAsset> m_SpeedTreeWindAsset;
    float m_LastWindTime; // -1: never, or reset
    LightweightSTWindInstance m_WindInstance;
};

template<class TransferFunction>
void Tree::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_SpeedTreeWindAsset, "m_SpeedTreeWindAsset");
}

void RegisterClass_Tree();
