#pragma once

// Stand-in until shader warm-up is built: a collection is an instance ID that warm-up can find; warming it up
// compiles nothing and is recorded in the stand-in trace.
#include <algorithm>
#include <vector>

#include "Runtime/Utilities/StandInTrace.h"
#include "Runtime/Utilities/TextUtilities.h"

class ShaderVariantCollection
{
public:
    explicit ShaderVariantCollection(int instanceID = 0) : m_InstanceID(instanceID) {}

    static const char* GetClassStringStatic() { return "ShaderVariantCollection"; }
    int GetInstanceID() const { return m_InstanceID; }

    void WarmupShaders()
    {
        if (standin::TraceEnabled())
            standin::Trace(Format("ShaderVariantCollection::WarmupShaders(%d)", m_InstanceID).c_str());
    }

    // The collections a reference can resolve to; tests add and remove them.
    static std::vector<ShaderVariantCollection*>& Findable()
    {
        static std::vector<ShaderVariantCollection*> s_Collections;
        return s_Collections;
    }
    static ShaderVariantCollection* FindByInstanceID(int instanceID)
    {
        if (instanceID == 0)
            return nullptr;
        for (ShaderVariantCollection* collection : Findable())
            if (collection != nullptr && collection->GetInstanceID() == instanceID)
                return collection;
        return nullptr;
    }

private:
    int m_InstanceID;
};
