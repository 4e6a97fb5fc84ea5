#pragma once

// The legacy animation's curve binder: the identity of one animated value and the lookup that numbers identities.
// Binding identities to targets is not built yet.
#include <cstdint>
#include <cstring>
#include <unordered_map>

class BrannocScript;

// The identity of one animated value: the child path from the root ("" for the root), the animated component's
// class, the (dotted) attribute name and, for script components, the script.
struct CurveID
{
    const char* path;
    int classID;
    const char* attribute;
    BrannocScript* script;
    uint32_t hash;

    CurveID() : path(""), classID(0), attribute(""), script(nullptr), hash(0) {}
    CurveID(const char* inPath, int inClassID, const char* inAttribute, BrannocScript* inScript, uint32_t inHash)
        : path(inPath), classID(inClassID), attribute(inAttribute), script(inScript), hash(inHash)
    {
    }

    // ELF hash of path, 4 and the attribute; never below 2 (0 marks a hash not yet computed).
    void CalculateHash();

    bool operator==(const CurveID& other) const
    {
        return hash == other.hash && classID == other.classID && std::strcmp(path, other.path) == 0 &&
               std::strcmp(attribute, other.attribute) == 0 && script == other.script;
    }
};

struct CurveIDHasher
{
    size_t operator()(const CurveID& id) const { return id.hash; }
};

// The ELF string hash over the bytes taken as signed 8-bit values.
uint32_t CurveIDElfHash(const char* text);

typedef std::unordered_map<CurveID, uint32_t, CurveIDHasher> CurveIDLookup;

class AnimationBinder
{
public:
    // Empties the lookup and makes room for 1,024 identities.
    static void InitCurveIDLookup(CurveIDLookup& lookup);
    // The identity's index: the existing one, or the next dense index for an identity not yet present.
    static uint32_t InsertCurveIDIntoLookup(CurveIDLookup& lookup, const CurveID& id);
};
