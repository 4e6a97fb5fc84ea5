#pragma once

// A procedural package: the package bytes its materials are linked from. Made in code; never stored.
#include <cstdint>
#include <vector>

#include "Runtime/BaseClasses/NamedObject.h"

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

    // The process-wide procedural material system; null unless created.
    static SubstanceSystem* g_SubstanceSystem;

private:
    std::vector<uint8_t> m_Buffer;
};

void RegisterClass_SubstanceArchive();
