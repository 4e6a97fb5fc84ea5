#include "ProceduralTestSupport.h"

#include <new>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Threads/Thread.h"

void RecordingSubstanceKit::LinkShared(const std::vector<ProceduralMaterial*>& materials)
{
    void* memory = KORVA_MALLOC_ALIGNED(kMemSubstance, sizeof(SubstanceLinkedData), 32);
    SubstanceLinkedData* record = new (memory) SubstanceLinkedData();
    record->data = static_cast<uint8_t*>(KORVA_MALLOC_ALIGNED(kMemSubstance, 64, 32));
    record->handle = reinterpret_cast<SubstanceHandle*>(record);
    for (ProceduralMaterial* material : materials)
    {
        ++record->refCount;
        material->SetSubstanceData(record);
    }
}

void RecordingSubstanceKit::Link(std::vector<ProceduralMaterial*>& materials)
{
    ++linkCalls;
    for (ProceduralMaterial* material : materials)
    {
        if (failLink.count(material) != 0)
        {
            material->EnableFlag(kSubstanceBroken);
            continue;
        }
        LinkShared(std::vector<ProceduralMaterial*>(1, material));
        ++links;
    }
}

bool RecordingSubstanceKit::Generate(ProceduralMaterial& material, SubstanceSystem::Outputs& outputs)
{
    generating = true;
    while (holdGeneration.load())
        Thread::Sleep(0.0005);
    float level = 0.0f;
    {
        Mutex::AutoLock lock(ProceduralMaterial::m_InputMutex);
        if (SubstanceInput* input = material.FindSubstanceInput("level"))
            level = input->value.scalar[0];
    }
    for (ProceduralTexture* texture : material.GetPingedTextures())
    {
        SubstanceTexture_ result;
        result.width = 4;
        result.height = 4;
        result.mipCount = 1;
        result.buffer = KORVA_MALLOC(kMemSubstance, 4 * 4 * 4);
        outputs[texture] = result;
    }
    {
        std::lock_guard<std::mutex> lock(recordMutex);
        lastLevel[&material] = level;
        ++generationsOf[&material];
    }
    ++generations;
    generating = false;
    return true;
}
