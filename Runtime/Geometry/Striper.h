#pragma once

// Turns an indexed triangle list into triangle strips and joins them, with degenerate triangles, into one strip
// that draws every triangle once with its winding.
#include <cstdint>

class CustomArray;
namespace Korva
{
class Adjacencies;
}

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

    // Frees earlier results and builds the adjacency table; false when the faces cannot be described by it (an
    // edge of three or more triangles).
    bool Init(const STRIPERCREATE& create);
    // One joined strip. False when Init did not succeed. The result's arrays belong to the striper and stay valid
    // until it computes again, is initialised again or is destroyed.
    bool Compute(STRIPERRESULT& result);
    void FreeUsedRam();

private:
    Striper(const Striper&) = delete;
    Striper& operator=(const Striper&) = delete;

    struct Scratch;

    void FreeResults();
    // Grows the best of the three strips through the face, stores it and marks its faces used.
    bool ComputeBestStrip(uint32_t face, Scratch& scratch);
    // Walks from edge (oldest, middle) of the face across neighbours whose shared edge runs the way the strip
    // needs. Writes the vertices (starting with oldest, middle) and the faces it marks; returns the vertex count.
    uint32_t TrackStrip(uint32_t face, uint32_t oldest, uint32_t middle, uint32_t* strip, uint32_t* faces,
                        uint32_t& faceCount, bool* tags, bool reverse) const;
    bool JoinStrips();

    Korva::Adjacencies* m_Adj;
    bool* m_Tags;
    CustomArray* m_StripLengths;
    CustomArray* m_StripRuns;
    CustomArray* m_SingleStrip;
    uint32_t m_SingleLength;
};
