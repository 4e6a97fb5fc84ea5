#pragma once

// The object of a level's shared-assets file: the assets to load before the level, in loading order, and the
// asset bundles whose preload lists also apply.
#include <vector>

#include "Runtime/BaseClasses/NamedObject.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Utilities/ConstantString.h"

class PreloadData : public NamedObject
{
    REGISTER_DERIVED_CLASS(PreloadData, NamedObject)
    DECLARE_OBJECT_SERIALIZE()
public:
    PreloadData(MemLabelId label, ObjectCreationMode mode);
    ~PreloadData() override;

    bool ShouldIgnoreInGarbageDependencyTracking() override { return true; }

    std::vector<PPtr<Object> > m_Assets;
    std::vector<ConstantString> m_Dependencies;
};

template<class TransferFunction>
void PreloadData::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_Assets, "m_Assets");
    if (transfer.IsRemapPPtrTransfer())
        return;
    // Stored as an array of strings.
    std::vector<KorvaStr> names;
    if (!transfer.IsReading())
        for (const ConstantString& name : m_Dependencies)
            names.push_back(name.c_str());
    transfer.Transfer(names, "m_Dependencies");
    if (transfer.IsReading() && transfer.DidReadLastProperty())
    {
        m_Dependencies.clear();
        for (const KorvaStr& name : names)
            m_Dependencies.push_back(ConstantString(name.c_str(), kMemResource));
    }
}

void RegisterClass_PreloadData();
