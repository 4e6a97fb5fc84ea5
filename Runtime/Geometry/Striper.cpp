#include "Runtime/Geometry/Striper.h"

Striper::Striper() : m_Initialized(false), m_Length(0), m_Indices{0, 0, 0} {}

Striper::~Striper()
{
    FreeUsedRam();
}

void Striper::FreeUsedRam()
{
    m_Initialized = false;
    m_Length = 0;
}

bool Striper::Init(const STRIPERCREATE& create)
{
    FreeUsedRam();
    if (create.faceCount != 1 || (create.indices16 == nullptr && create.indices32 == nullptr))
        return false;
    for (int i = 0; i < 3; ++i)
        m_Indices[i] = create.indices16 != nullptr ? create.indices16[i] : create.indices32[i];
    m_Initialized = true;
    return true;
}

bool Striper::Compute(STRIPERRESULT& result)
{
    if (!m_Initialized)
        return false;
    m_Length = 3;
    result.stripCount = 1;
    result.stripLengths = &m_Length;
    result.stripIndices = m_Indices;
    return true;
}
