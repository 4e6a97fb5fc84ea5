#pragma once

// A procedural kit double for the procedural material system: records links and generations, hands out shared
// records and RGBA buffers under kMemSubstance, and can be told to fail or to hold a generation.
#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "Runtime/Graphics/ProceduralMaterial.h"
#include "Runtime/Graphics/ProceduralTexture.h"
#include "Runtime/Graphics/SubstanceSystem.h"

class RecordingSubstanceKit : public SubstanceSystem::Kit
{
public:
    void* CreateContext() override { return &m_Context; }
    void ReleaseContext(void*) override {}
    void Link(std::vector<ProceduralMaterial*>& materials) override;
    bool Generate(ProceduralMaterial& material, SubstanceSystem::Outputs& outputs) override;
    void ReleaseHandle(SubstanceHandle*) override { ++releases; }

    // Links the materials on one shared record, as one pack does.
    static void LinkShared(const std::vector<ProceduralMaterial*>& materials);

    std::atomic<int> links{0};
    std::atomic<int> linkCalls{0};
    std::atomic<int> generations{0};
    std::atomic<int> releases{0};
    // While set, Generate waits inside until it is cleared.
    std::atomic<bool> holdGeneration{false};
    std::atomic<bool> generating{false};
    std::set<ProceduralMaterial*> failLink;

    // The first scalar of the input "level" each material had at its latest generation.
    std::map<ProceduralMaterial*, float> lastLevel;
    std::map<ProceduralMaterial*, int> generationsOf;
    std::mutex recordMutex;

private:
    int m_Context = 0;
};

class SubstanceArchive;

// Registers the procedural classes once, after the engine's, and rebuilds the class derivation table.
void RegisterProceduralClasses();

// Materials and textures of the package below, made in code and destroyed by the holder (materials first).
struct ProceduralFixture
{
    ~ProceduralFixture();
    // The kit tests' package (graph "tiles").
    static SubstanceKitPackage Package();
    SubstanceArchive* MakePackage();
    ProceduralTexture* MakeTexture(int type, uint32_t storedUID, int format);
    // A material of "tiles" with both outputs in the output format, size 2^sizeLog2, linked data without identifiers
    // when asked; not woken.
    ProceduralMaterial* MakeMaterial(SubstanceArchive* package, int format = 1, int sizeLog2 = 6,
                                     bool identifiers = true);
    void Destroy(ProceduralMaterial* material);

    std::vector<ProceduralMaterial*> materials;
    std::vector<Object*> objects;
};
