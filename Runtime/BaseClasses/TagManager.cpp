/*
 * Maps tags and layers between names and numbers, and keeps an ordered list of sorting layers
 * whose positions count from the "Default" entry. Reading stored data first resets all of it to
 * the built-in entries; ApplyReadNames then adds the user's tags and layers, and
 * FinishReadingSortingLayers makes sure of the "Default" entry and records its index. The tag and
 * layer tables are filled by registration, where an existing entry wins over a later one. The maps
 * live on the heap from the constructor until ThreadedCleanup.
 */
#include "Runtime/BaseClasses/TagManager.h"

#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Utilities/LogAssert.h"

IMPLEMENT_CLASS(TagManager)
IMPLEMENT_OBJECT_SERIALIZE(TagManager)

namespace
{
const KorvaStr& EmptyName()
{
    // Lookups return a reference, so a miss needs a string that outlives the call. It is never
    // deleted, so it stays valid even during static destruction.
    static const KorvaStr* empty = new KorvaStr();
    return *empty;
}

void LogAlreadyRegistered(const char* prefix, const KorvaStr& name, int instanceID)
{
    const KorvaStr message = KorvaStr(prefix) + name + " already registered";
    DebugStringToFile(message.c_str(), 0, __FILE__, __LINE__, kLog, instanceID);
}
}

TagManager::TagManager(MemLabelId label, ObjectCreationMode mode)
    : GlobalGameManager(label, mode), m_DefaultLayerIndex(0)
{
    // These allocations use the label that ThreadedCleanup deletes them with, and the two must
    // stay the same.
    m_StringToTag = KORVA_NEW(StringToNumber, kMemResource)();
    m_TagToString = KORVA_NEW(NumberToString, kMemResource)();
    m_StringToLayer = KORVA_NEW(StringToNumber, kMemResource)();
}

TagManager::~TagManager()
{
    ThreadedCleanup();
}

void TagManager::ThreadedCleanup()
{
    if (m_StringToTag != nullptr)
        KORVA_DELETE(m_StringToTag, kMemResource);
    if (m_TagToString != nullptr)
        KORVA_DELETE(m_TagToString, kMemResource);
    if (m_StringToLayer != nullptr)
        KORVA_DELETE(m_StringToLayer, kMemResource);
    for (KorvaStr& name : m_LayerNames)
        name.clear();
}

// Leaves m_DefaultLayerIndex untouched, so the caller has to set it to match the new sorting
// layers.
void TagManager::ClearNames()
{
    m_StringToTag->clear();
    m_TagToString->clear();
    m_StringToLayer->clear();
    for (KorvaStr& name : m_LayerNames)
        name.clear();
    m_SortingLayers.clear();
}

void TagManager::RegisterDefaultTagsAndLayerMasks()
{
    ClearNames();
    m_SortingLayers.push_back(SortingLayerEntry("Default", 0));
    m_DefaultLayerIndex = 0;

    RegisterTag(kUntagged, "Untagged");
    RegisterTag(kRespawnTag, "Respawn");
    RegisterTag(kFinishTag, "Finish");
    RegisterTag(kEditorOnlyTag, "EditorOnly");
    RegisterTag(kMainCameraTag, "MainCamera");
    RegisterTag(kGameControllerTag, "GameController");
    RegisterTag(kPlayerTag, "Player");

    // Layers 3, 6 and 7 get no name here, and ApplyReadNames starts at 8, so a read does not name
    // them either.
    RegisterLayer(kDefaultLayer, "Default");
    RegisterLayer(kTransparentFXLayer, "TransparentFX");
    RegisterLayer(kIgnoreRaycastLayer, "Ignore Raycast");
    RegisterLayer(kWaterLayer, "Water");
    RegisterLayer(kUILayer, "UI");
}

void TagManager::RegisterTag(unsigned tag, const KorvaStr& name)
{
    // The two inserts succeed or fail separately. A user tag 20000 named "Player" is logged, the
    // name still finds tag 6, and TagToString(20000) gives "Player".
    if (!m_StringToTag->insert(std::make_pair(name, tag)).second && !name.empty())
        LogAlreadyRegistered("Default GameObject Tag: ", name, GetInstanceID());
    if (!m_TagToString->insert(std::make_pair(tag, name)).second)
        LogAlreadyRegistered("Default GameObject Tag for name: ", name, GetInstanceID());
}

void TagManager::RegisterLayer(unsigned layer, const KorvaStr& name)
{
    // A negative index passed in as unsigned becomes a huge number and is caught here too.
    if (layer >= kNumLayers)
    {
        ErrorString("Layer index out of bounds");
        return;
    }
    // Many layers may be unnamed and share the empty name, so a repeat of it is not logged.
    if (!m_StringToLayer->insert(std::make_pair(name, layer)).second && !name.empty())
        LogAlreadyRegistered("Default GameObject BitMask: ", name, GetInstanceID());
    if (!m_LayerNames[layer].empty())
        LogAlreadyRegistered("Default GameObject BitMask for name: ", name, GetInstanceID());
    else
        m_LayerNames[layer] = name;
}

int TagManager::StringToTag(const KorvaStr& name) const
{
    StringToNumber::const_iterator it = m_StringToTag->find(name);
    return it != m_StringToTag->end() ? (int)it->second : -1;
}

const KorvaStr& TagManager::TagToString(unsigned tag) const
{
    NumberToString::const_iterator it = m_TagToString->find(tag);
    return it != m_TagToString->end() ? it->second : EmptyName();
}

int TagManager::StringToLayer(const KorvaStr& name) const
{
    StringToNumber::const_iterator it = m_StringToLayer->find(name);
    return it != m_StringToLayer->end() ? (int)it->second : -1;
}

const KorvaStr& TagManager::LayerToString(unsigned layer) const
{
    if (layer >= kNumLayers)
    {
        ErrorString("Layer index out of bounds");
        return EmptyName();
    }
    return m_LayerNames[layer];
}

int TagManager::GetSortingLayerUniqueIDFromName(const KorvaStr& name) const
{
    if (name.empty())
        return 0;
    for (const SortingLayerEntry& entry : m_SortingLayers)
        if (entry.name == name)
            return (int)entry.uniqueID;
    // 0 is also the unique ID of "Default", so a caller cannot tell an unknown name from that
    // layer.
    return 0;
}

int TagManager::GetSortingLayerValueFromUniqueID(int uniqueID) const
{
    if (uniqueID == 0)
        return 0;
    // With "Default" at index 2, the entry at index 0 yields -2 and the one at index 3 yields 1.
    // The cast lets IDs above the int range, which arrive as negative numbers, still match.
    for (size_t i = 0; i < m_SortingLayers.size(); ++i)
        if (m_SortingLayers[i].uniqueID == (uint32_t)uniqueID)
            return (int)i - m_DefaultLayerIndex;
    return 0;
}

void TagManager::AddDefaultLayerIfNeeded()
{
    for (const SortingLayerEntry& entry : m_SortingLayers)
        if (entry.uniqueID == 0)
            return;
    // Inserting at the front moves the other entries up by one, so an index taken before this call
    // is stale.
    m_SortingLayers.insert(m_SortingLayers.begin(), SortingLayerEntry("Default", 0));
}

void TagManager::ApplyReadNames(const std::vector<KorvaStr>& tags, const std::vector<KorvaStr>& layers)
{
    // Counts only the names kept, so user tags are numbered without gaps: "A", "", "B" become
    // 20000 for "A" and 20001 for "B".
    unsigned registered = 0;
    for (const KorvaStr& name : tags)
    {
        if (name.empty())
            continue;
        RegisterTag(kFirstUserTag + registered, name);
        ++registered;
    }
    // Stored names below layer 8 are ignored in favour of the built-in ones. With only 10 stored
    // names, layers 8 and 9 take theirs and 10 to 31 register the name they already hold.
    for (unsigned layer = kFirstUserLayer; layer < kNumLayers; ++layer)
        RegisterLayer(layer, layer < layers.size() ? layers[layer] : m_LayerNames[layer]);
}

void TagManager::FinishReadingSortingLayers()
{
    AddDefaultLayerIfNeeded();
    m_DefaultLayerIndex = 0;
    for (size_t i = 0; i < m_SortingLayers.size(); ++i)
    {
        if (m_SortingLayers[i].uniqueID == 0)
        {
            m_DefaultLayerIndex = (int)i;
            break;
        }
    }
}

TagManager* GetTagManager()
{
    Object* manager = GetManagerFromContext(ManagerContext::kTagManager);
    // The slot hands back a plain Object, so its class is checked before the downcast.
    if (manager == nullptr || !Object::IsDerivedFromClassID(manager->GetClassID(), ClassID(TagManager)))
        return nullptr;
    return static_cast<TagManager*>(manager);
}
