#pragma once

// Joins an indexed triangle list into one triangle strip.
// Stand-in until the strip builder itself is written: it succeeds for a single triangle only, whose strip is its
// own three indices.
#include <cstdint>

struct STRIPERCREATE
{
    uint32_t faceCount = 0;
    const uint32_t* indices32 = nullptr;
    const uint16_t* indices16 = nullptr; // used when present
};

struct STRIPERRESULT
{
    uint32_t stripCount = 0;
    const uint32_t* stripLengths = nullptr; // one count per strip
    const uint32_t* stripIndices = nullptr; // all strips one after another
};

class Striper
{
public:
    Striper();
    ~Striper();

    // False when the faces cannot be joined.
    bool Init(const STRIPERCREATE& create);
    // False when Init did not succeed. The result's arrays belong to the striper.
    bool Compute(STRIPERRESULT& result);
    void FreeUsedRam();

private:
    Striper(const Striper&) = delete;
    Striper& operator=(const Striper&) = delete;

    bool m_Initialized;
    uint32_t m_Length;
    uint32_t m_Indices[3];
};
