/*
 * Grows triangle strips greedily over an adjacency table and links them into a single index run.
 * Init makes the table and must succeed before Compute. Compute orders the faces by neighbour
 * count and hands the unused ones to ComputeBestStrip, which tries three start edges with
 * TrackStrip, stores the longest result and marks its faces in m_Tags. JoinStrips then reads the
 * stored lengths and vertices back in the same order and writes the joined strip, which the result
 * points into.
 */
#include "Runtime/Geometry/Striper.h"

#include <cstring>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Geometry/Adjacency.h"
#include "Runtime/Geometry/CustomArray.h"
#include "Runtime/Geometry/RadixSorter.h"

// Working arrays of one Compute: per start edge a vertex list and a face list, and the faces each start edge's
// strip has marked.
struct Striper::Scratch
{
    uint32_t* strips[3];
    uint32_t* faces[3];
    uint32_t length[3];
    // Vertices of the first walk alone; its parity decides whether the stored strip needs its
    // winding corrected.
    uint32_t forwardLength[3];
    uint32_t faceCount[3];
};

Striper::Striper()
    : m_Adj(nullptr), m_Tags(nullptr), m_StripLengths(nullptr), m_StripRuns(nullptr), m_SingleStrip(nullptr),
      m_SingleLength(0)
{
}

Striper::~Striper()
{
    FreeUsedRam();
}

void Striper::FreeResults()
{
    KORVA_DELETE(m_StripLengths, kMemNewDelete);
    KORVA_DELETE(m_StripRuns, kMemNewDelete);
    KORVA_DELETE(m_SingleStrip, kMemNewDelete);
    KORVA_FREE(kMemNewDelete, m_Tags);
    m_Tags = nullptr;
    m_SingleLength = 0;
}

void Striper::FreeUsedRam()
{
    FreeResults();
    KORVA_DELETE(m_Adj, kMemNewDelete);
}

// Everything from an earlier Init goes first, including arrays a previous result still points to.
bool Striper::Init(const STRIPERCREATE& create)
{
    FreeUsedRam();
    m_Adj = KORVA_NEW(Korva::Adjacencies, kMemNewDelete)();
    if (m_Adj == nullptr)
        return false;
    if (!m_Adj->Init(create.indices16, create.indices32, create.faceCount))
    {
        KORVA_DELETE(m_Adj, kMemNewDelete);
        return false;
    }
    return true;
}

// Slides a two-vertex window over the mesh: the vertex opposite the edge (oldest, middle) is
// added, oldest drops out, and the edge (middle, newest) leads to the next face. The start face's
// own tag is not checked; the second walk of ComputeBestStrip relies on this, because the first
// walk has already marked that face. The vertex count is faceCount + 2.
uint32_t Striper::TrackStrip(uint32_t face, uint32_t oldest, uint32_t middle, uint32_t* strip, uint32_t* faces,
                             uint32_t& faceCount, bool* tags, bool reverse) const
{
    const Korva::AdjTriangle* triangles = m_Adj->mFaces;
    uint32_t length = 2;
    strip[0] = oldest;
    strip[1] = middle;
    faceCount = 0;
    for (;;)
    {
        const Korva::AdjTriangle& triangle = triangles[face];
        const uint32_t newest = triangle.OppositeVertex(oldest, middle);
        if (newest == Korva::kAdjNoVertex)
            break;
        strip[length++] = newest;
        faces[faceCount++] = face;
        tags[face] = true;

        const uint8_t edge = triangle.FindEdge(middle, newest);
        if (edge == Korva::kAdjNoEdge || triangle.ATri[edge] == Korva::kAdjNoLink)
            break;
        const uint32_t next = Korva::AdjTriangle::LinkTriangle(triangle.ATri[edge]);
        // The next triangle must hold the edge in the order that keeps the strip's alternating winding.
        if (triangles[next].FindEdgeDirectional(middle, newest, reverse) == Korva::kAdjNoEdge || tags[next])
            break;
        oldest = middle;
        middle = newest;
        face = next;
        // Successive triangles of a strip wind opposite ways, so the wanted edge direction flips
        // with each step.
        reverse = !reverse;
    }
    return length;
}

// For a start edge (p, q) the first walk gives p, q, r and so on; turned round it ends in r, q, p,
// and the second walk restarts from (r, q), finds p again and goes on past it. The two walks
// therefore overlap in three vertices and one face.
bool Striper::ComputeBestStrip(uint32_t face, Scratch& scratch)
{
    const Korva::AdjTriangle& triangle = m_Adj->mFaces[face];
    const uint32_t p = triangle.VRef[0], q = triangle.VRef[1], r = triangle.VRef[2];
    const uint32_t starts[3][2] = {{p, q}, {r, p}, {q, r}};

    uint32_t best = 0;
    for (int j = 0; j < 3; ++j)
    {
        uint32_t* strip = scratch.strips[j];
        uint32_t* faces = scratch.faces[j];
        uint32_t forwardFaces = 0;
        // The marks of this walk stay set during the second one, so the two halves cannot share a
        // further face.
        const uint32_t forward =
            TrackStrip(face, starts[j][0], starts[j][1], strip, faces, forwardFaces, m_Tags, true);

        // Reverse what was found and extend it the other way, starting again from the first face.
        for (uint32_t a = 0, b = forward - 1; a < b; ++a, --b)
        {
            const uint32_t swap = strip[a];
            strip[a] = strip[b];
            strip[b] = swap;
        }
        for (uint32_t a = 0, b = forwardFaces - 1; a < b; ++a, --b)
        {
            const uint32_t swap = faces[a];
            faces[a] = faces[b];
            faces[b] = swap;
        }
        uint32_t backwardFaces = 0;
        const uint32_t backward = TrackStrip(face, strip[forward - 3], strip[forward - 2], strip + forward - 3,
                                             faces + forwardFaces - 1, backwardFaces, m_Tags, false);

        // With 5 vertices forward and 4 backward the strip has 5 + 4 - 3 = 6 vertices and 3 + 2 -
        // 1 = 4 faces.
        scratch.length[j] = forward + backward - 3;
        scratch.forwardLength[j] = forward;
        scratch.faceCount[j] = forwardFaces + backwardFaces - 1;

        // Each start edge tries on the flags as they were before it.
        for (uint32_t f = 0; f < scratch.faceCount[j]; ++f)
            m_Tags[faces[f]] = false;

        if (scratch.length[j] > scratch.length[best])
            best = (uint32_t)j;
    }

    uint32_t* strip = scratch.strips[best];
    uint32_t length = scratch.length[best];
    const uint32_t forward = scratch.forwardLength[best];
    // An odd forward part starts the strip with the wrong winding.
    if ((forward & 1) != 0)
    {
        // The forward part is 3 long here, and swapping the middle pair is enough: r, q, p becomes
        // r, p, q, the face's own order. A fourth vertex still forms its triangle with p and q.
        if (length == 3 || length == 4)
        {
            const uint32_t swap = strip[1];
            strip[1] = strip[2];
            strip[2] = swap;
        }
        else
        {
            for (uint32_t a = 0, b = length - 1; a < b; ++a, --b)
            {
                const uint32_t swap = strip[a];
                strip[a] = strip[b];
                strip[b] = swap;
            }
            // Turning round an odd number of vertices reverses the winding, an even number does
            // not. With forward 3 and length 6 the difference is odd, so the first vertex is
            // doubled, which moves the triangles by one position and gives 7 indices.
            if (((length - forward) & 1) != 0)
            {
                std::memmove(strip + 1, strip, length * sizeof(uint32_t));
                ++length;
            }
        }
    }

    for (uint32_t f = 0; f < scratch.faceCount[best]; ++f)
        m_Tags[scratch.faces[best][f]] = true;
    for (uint32_t i = 0; i < length; ++i)
        m_StripRuns->StoreU32(strip[i]);
    m_StripLengths->StoreU32(length);
    return !m_StripRuns->HasFailed() && !m_StripLengths->HasFailed();
}

bool Striper::JoinStrips()
{
    const uint32_t* lengths = static_cast<const uint32_t*>(m_StripLengths->Collapse());
    const uint32_t* runs = static_cast<const uint32_t*>(m_StripRuns->Collapse());
    if (lengths == nullptr || runs == nullptr)
        return false;
    const uint32_t stripCount = m_StripLengths->GetSize() / sizeof(uint32_t);

    uint32_t total = 0;
    uint32_t last = 0;
    for (uint32_t s = 0; s < stripCount; ++s)
    {
        const uint32_t* strip = runs;
        uint32_t length = lengths[s];
        runs += length;
        if (s != 0)
        {
            // A degenerate join: the previous strip's last index, then the next strip's first.
            const bool odd = (total & 1) != 0;
            m_SingleStrip->StoreU32(last).StoreU32(strip[0]);
            total += 2;
            if (odd)
            {
                // Keep the next strip on an even position.
                if (length >= 2 && strip[1] == strip[0])
                {
                    // The join's copy of strip[0] already stands in for the doubled vertex, so
                    // dropping one here restores the even position without a further index.
                    ++strip;
                    --length;
                }
                else
                {
                    // After a first strip of 3 the two join indices bring the total to 5; one more
                    // copy makes it 6, and the next strip begins there.
                    m_SingleStrip->StoreU32(strip[0]);
                    ++total;
                }
            }
        }
        for (uint32_t i = 0; i < length; ++i)
            m_SingleStrip->StoreU32(strip[i]);
        total += length;
        last = strip[length - 1];
    }
    m_SingleLength = total;
    return !m_SingleStrip->HasFailed();
}

bool Striper::Compute(STRIPERRESULT& result)
{
    if (m_Adj == nullptr || m_Adj->mNbFaces == 0)
        return false;
    FreeResults();
    const uint32_t faceCount = m_Adj->mNbFaces;

    m_StripLengths = KORVA_NEW(CustomArray, kMemNewDelete)();
    m_StripRuns = KORVA_NEW(CustomArray, kMemNewDelete)();
    m_SingleStrip = KORVA_NEW(CustomArray, kMemNewDelete)();
    m_Tags = static_cast<bool*>(KORVA_MALLOC(kMemNewDelete, faceCount));
    // A strip holds at most every face plus two vertices, and one more index when its winding is fixed.
    const size_t stripCapacity = (size_t)faceCount + 4;
    // One block holds three strip lists, three face lists and the neighbour counts: for 10 faces 3
    // * 14 + 3 * 10 + 10 = 82 entries.
    uint32_t* work = static_cast<uint32_t*>(
        KORVA_MALLOC(kMemNewDelete, (stripCapacity * 3 + (size_t)faceCount * 3 + (size_t)faceCount) * sizeof(uint32_t)));
    bool ok = m_StripLengths != nullptr && m_StripRuns != nullptr && m_SingleStrip != nullptr && m_Tags != nullptr &&
              work != nullptr;

    if (ok)
    {
        std::memset(m_Tags, 0, faceCount);
        Scratch scratch;
        for (int j = 0; j < 3; ++j)
        {
            scratch.strips[j] = work + stripCapacity * j;
            scratch.faces[j] = work + stripCapacity * 3 + (size_t)faceCount * j;
        }
        // Faces with the fewest neighbours start first.
        uint32_t* connectivity = work + stripCapacity * 3 + (size_t)faceCount * 3;
        for (uint32_t f = 0; f < faceCount; ++f)
        {
            uint32_t neighbours = 0;
            for (int e = 0; e < 3; ++e)
                if (m_Adj->mFaces[f].ATri[e] != Korva::kAdjNoLink)
                    ++neighbours;
            connectivity[f] = neighbours;
        }
        RadixSorter sorter;
        const uint32_t* order = sorter.Sort(connectivity, faceCount, false).GetRanks();
        ok = order != nullptr;
        // The tag is tested just before a face starts, since an earlier strip may have taken it
        // meanwhile.
        for (uint32_t i = 0; ok && i < faceCount; ++i)
            if (!m_Tags[order[i]])
                ok = ComputeBestStrip(order[i], scratch);
    }
    KORVA_FREE(kMemNewDelete, work);

    ok = ok && JoinStrips();
    const uint32_t* indices = ok ? static_cast<const uint32_t*>(m_SingleStrip->Collapse()) : nullptr;
    if (indices == nullptr)
    {
        FreeResults();
        return false;
    }
    result.stripCount = 1;
    result.stripLengths = &m_SingleLength;
    result.stripIndices = indices;
    return true;
}
