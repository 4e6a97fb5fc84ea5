#pragma once

// A procedural package: the package bytes its materials are linked from, and the linked blocks of cloned materials
// kept by prototype name. Made in code; never stored.
#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "Runtime/BaseClasses/NamedObject.h"
#include "Runtime/Utilities/KorvaStr.h"

class SubstanceSystem;

enum
{
    kSubstanceArchiveClassID = 184
};

class SubstanceArchive : public NamedObject
{
    REGISTER_DERIVED_CLASS_WITH_ID(SubstanceArchive, NamedObject, kSubstanceArchiveClassID)
public:
    SubstanceArchive(MemLabelId label, ObjectCreationMode mode);
    ~SubstanceArchive() override;

    void SetBuffer(const uint8_t* data, int size) { m_Buffer.assign(data, data + size); }
    const uint8_t* GetBufferData() const { return m_Buffer.data(); }
    int GetBufferSize() const { return (int)m_Buffer.size(); }

    // Linked blocks of clones, owned by the package (kMemSubstance, 32-byte aligned).
    bool IsCloneDataAvailable(const KorvaStr& name) const { return m_LinkedBinaryData.count(name) != 0; }
    uint8_t* GetLinkedBinaryData(const KorvaStr& name) const;
    int GetLinkedBinarySize(const KorvaStr& name) const;
    bool SaveLinkedBinaryData(const KorvaStr& name, const uint8_t* data, int size);

    // State of one packing call.
    bool m_isPushed = false;
    std::set<KorvaStr> m_PushedPrototypes;

    // The process-wide procedural material system; null unless created.
    static SubstanceSystem* g_SubstanceSystem;

private:
    struct LinkedData
    {
        uint8_t* data;
        int size;
    };
    std::vector<uint8_t> m_Buffer;
    std::map<KorvaStr, LinkedData> m_LinkedBinaryData;
};

void RegisterClass_SubstanceArchive();
