#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <vector>

#include "Runtime/Allocator/STLAllocator.h"
#include "Runtime/BaseClasses/GameManager.h"
#include "Runtime/Serialize/SerializationMetaFlags.h"
#include "Runtime/Utilities/KorvaStr.h"

enum
{
    kUntagged = 0,
    kRespawnTag = 1,
    kFinishTag = 2,
    kEditorOnlyTag = 3,
    kMainCameraTag = 5,
    kPlayerTag = 6,
    kGameControllerTag = 7,
    kFirstUserTag = 20000,
    kLastUserTag = 30000
};

enum
{
    kDefaultLayer = 0,
    kTransparentFXLayer = 1,
    kIgnoreRaycastLayer = 2,
    kWaterLayer = 4,
    kUILayer = 5,
    kFirstUserLayer = 8,
    kNumLayers = 32
};

// One sorting layer; unique ID 0 is the "Default" layer.
struct SortingLayerEntry
{
    KorvaStr name;
    uint32_t uniqueID = 0;

    SortingLayerEntry() = default;
    SortingLayerEntry(const KorvaStr& layerName, uint32_t id) : name(layerName), uniqueID(id) {}

    static const char* GetTypeString() { return "SortingLayerEntry"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(name, "name");
        transfer.Align();
        transfer.Transfer(uniqueID, "uniqueID");
        transfer.Align();
    }
};

// Names the tags that game objects carry, the 32 layers and the sorting layers.
class TagManager : public GlobalGameManager
{
    REGISTER_DERIVED_CLASS(TagManager, GlobalGameManager)
    DECLARE_OBJECT_SERIALIZE()
public:
    TagManager(MemLabelId label, ObjectCreationMode mode);
    ~TagManager() override;

    bool ShouldIgnoreInGarbageDependencyTracking() override { return true; }
    virtual void Update() {}

    // Empties everything, then registers the built-in tags, layers and the "Default" sorting layer.
    void RegisterDefaultTagsAndLayerMasks();
    // Duplicates are logged and the first registration stays.
    void RegisterTag(unsigned tag, const KorvaStr& name);
    void RegisterLayer(unsigned layer, const KorvaStr& name);

    // -1 for an unknown name.
    int StringToTag(const KorvaStr& name) const;
    // Empty for an unknown tag.
    const KorvaStr& TagToString(unsigned tag) const;
    int StringToLayer(const KorvaStr& name) const;
    // Empty for an unnamed layer; a layer above 31 is an error.
    const KorvaStr& LayerToString(unsigned layer) const;

    // 0 for an empty or unknown name.
    int GetSortingLayerUniqueIDFromName(const KorvaStr& name) const;
    // Position relative to the "Default" sorting layer; 0 for 0 or an unknown ID.
    int GetSortingLayerValueFromUniqueID(int uniqueID) const;
    void AddDefaultLayerIfNeeded();

    const std::vector<SortingLayerEntry>& GetSortingLayers() const { return m_SortingLayers; }
    int GetDefaultSortingLayerIndex() const { return m_DefaultLayerIndex; }

private:
    typedef stl_allocator<std::pair<const KorvaStr, unsigned>, 44 /* Resource */> StringToNumberAllocator;
    typedef stl_allocator<std::pair<const unsigned, KorvaStr>, 44 /* Resource */> NumberToStringAllocator;
    typedef std::map<KorvaStr, unsigned, std::less<KorvaStr>, StringToNumberAllocator> StringToNumber;
    typedef std::map<unsigned, KorvaStr, std::less<unsigned>, NumberToStringAllocator> NumberToString;

    void ThreadedCleanup();
    void ClearNames();
    void ApplyReadNames(const std::vector<KorvaStr>& tags, const std::vector<KorvaStr>& layers);
    void FinishReadingSortingLayers();

    StringToNumber* m_StringToTag;
    NumberToString* m_TagToString;
    StringToNumber* m_StringToLayer;
    KorvaStr m_LayerNames[kNumLayers];
    std::vector<SortingLayerEntry> m_SortingLayers;
    int m_DefaultLayerIndex;
};

// Tag and layer name lists are stored with this flag.
const TransferMetaFlags kTagNameListMetaFlags = (TransferMetaFlags)0x800;

template<class TransferFunction>
void TagManager::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(2);
    // Nothing to remap.
    if (transfer.IsRemapPPtrTransfer())
        return;

    const bool reading = transfer.IsReading();
    if (reading)
        RegisterDefaultTagsAndLayerMasks();

    std::vector<KorvaStr> tags;
    if (transfer.IsWriting())
        for (NumberToString::const_iterator it = m_TagToString->lower_bound(kFirstUserTag);
             it != m_TagToString->end() && it->first <= kLastUserTag; ++it)
            tags.push_back(it->second);
    transfer.Transfer(tags, "tags", kTagNameListMetaFlags);

    // Names the data does not supply keep the built-in ones.
    std::vector<KorvaStr> layers(m_LayerNames, m_LayerNames + kNumLayers);
    if (transfer.IsOldVersion(1))
    {
        for (int i = 0; i < kNumLayers; ++i)
        {
            char name[32];
            std::snprintf(name, sizeof(name), i < kFirstUserLayer ? "Builtin Layer %d" : "User Layer %d", i);
            transfer.Transfer(layers[i], name);
        }
    }
    else
        transfer.Transfer(layers, "layers", kTagNameListMetaFlags);

    transfer.Transfer(m_SortingLayers, "m_SortingLayers");

    if (reading)
    {
        ApplyReadNames(tags, layers);
        FinishReadingSortingLayers();
    }
}

void RegisterClass_TagManager();

// The tag manager in its context slot, or null.
TagManager* GetTagManager();
