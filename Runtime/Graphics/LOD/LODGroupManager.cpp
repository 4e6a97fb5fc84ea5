/*
 * Turns a camera's view into a level mask and a fade value for each LOD group. AddLODGroup and
 * UpdateLODGroupParameters convert screen heights into distance thresholds, CalculateLODMasks
 * compares those with the camera's scaled distance or size, and CalculateLODFade combines the
 * result with a renderer's own level mask. Entry 0 of the selection array is reserved, so index 0
 * can stand for no group. A single global manager is created on demand and takes its ID from a
 * pool that has to outlive it.
 */
#include "Runtime/Graphics/LOD/LODGroupManager.h"

#include <cmath>

#include "Runtime/Camera/Culling/CullingParameters.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/RegisterRuntimeInitializeAndCleanup.h"
#include "Runtime/Utilities/UniqueIDGenerator.h"

namespace
{
LODGroupManager* gLODGroupManager = nullptr;
UniqueIDGenerator* gLODGroupManagerIDs = nullptr;

// Created on first use, since a manager's constructor needs the pool before anything else has set
// it up.
UniqueIDGenerator& GetIDPool()
{
    if (gLODGroupManagerIDs == nullptr)
        gLODGroupManagerIDs = new UniqueIDGenerator(kMemRenderer);
    return *gLODGroupManagerIDs;
}

RegisterRuntimeInitializeAndCleanup s_LODGroupManagerCallbacks(InitializeLODGroupManager, CleanupLODGroupManager);

LODSelectionData ZeroSelectionData()
{
    LODSelectionData data;
    data.worldReferencePoint = Vector3f(0.0f, 0.0f, 0.0f);
    data.maxDistanceSqr = 0.0f;
    data.lodCount = 0;
    for (int i = 0; i < kMaximumLODLevels; ++i)
    {
        data.distances[i] = 0.0f;
        data.fades[i] = 0.0f;
    }
    data.lodGroup = nullptr;
    data.forceLODLevelMask = 0;
    return data;
}

// The cross-fade value as a shader gets it: 0.5 is kept just below the middle, negatives are 0 and 1 is never
// reached.
float ClampFade(float v)
{
    // Both sides of a cross-fade at 0.5 get 0.499, because 1 - 0.5 is 0.5 again.
    if (v == 0.5f)
        return 0.499f;
    if (v < 0.0f)
        return 0.0f;
    return v < 0.999f ? v : 0.999f;
}

// Shared by both forms: value is the effective distance (perspective, where compared is its square and is tested
// against squared thresholds) or the size (orthographic, compared is the value itself); levelZeroStart is where
// level 0's whole-level fade begins.
void SelectLevel(const LODSelectionData& data, int maximumLODLevel, float compared, bool squared, float value,
                 float levelZeroStart, uint8_t& mask, float& fade)
{
    // Levels finer than the maximum level are skipped even when the camera is close; a negative
    // maximum counts as 0.
    for (int i = maximumLODLevel < 0 ? 0 : maximumLODLevel; i < data.lodCount && i < kMaximumLODLevels; ++i)
    {
        const float threshold = data.distances[i];
        // Thresholds grow from fine to coarse, so the first one above the value picks the finest
        // level allowed. The comparison is strict: a value exactly on a threshold goes to the next
        // level.
        if (!(compared < (squared ? threshold * threshold : threshold)))
            continue;
        const uint8_t bit = (uint8_t)(1u << i);
        const float f = data.fades[i];
        if (f < 0.0f)
        {
            // A whole-level fade runs from 0 at the previous threshold to 1 at this one: with
            // start 2, threshold 4 and value 3 it is 0.5. If finer levels were skipped, value can
            // lie before start and the fade is negative; ClampFade later makes that 0.
            const float start = i == 0 ? levelZeroStart : data.distances[i - 1];
            mask = bit;
            fade = (value - start) / (threshold - start);
        }
        else if (f > 0.0f && f > threshold - value)
        {
            // Inside the band this level and the next are both shown, and the fade falls from 1 to
            // 0 as the threshold nears. With threshold 5, band 2.5 and value 4 it is 1 / 2.5 =
            // 0.4. After the last level the second bit matches no level, so the group fades out to
            // nothing.
            mask = (uint8_t)(bit | (bit << 1));
            fade = (threshold - value) / f;
        }
        else
        {
            mask = bit;
            fade = 0.0f;
        }
        return;
    }
}
}

LODGroupManager::LODGroupManager()
    : m_SelectionData(kMemRenderer), m_LODBias(1.0f), m_MaximumLODLevel(0)
{
    m_ManagerID = (int)GetIDPool().CreatePureIndex();
    // Fills the reserved entry 0, so the first group added gets index 1.
    m_SelectionData.push_back(ZeroSelectionData());
}

LODGroupManager::~LODGroupManager()
{
    // The pool may already be gone, in which case there is nothing to give the ID back to.
    if (gLODGroupManagerIDs != nullptr && m_ManagerID != 0)
        gLODGroupManagerIDs->DestroyPureIndex((uint32_t)m_ManagerID);
}

int LODGroupManager::GetIDPoolSize()
{
    // Slot 0 of the pool is never handed out; every ID handed out is below this size.
    return gLODGroupManagerIDs != nullptr ? (int)gLODGroupManagerIDs->GetSlotCount() : 1;
}

void LODGroupManager::CleanupIDPool()
{
    delete gLODGroupManagerIDs;
    gLODGroupManagerIDs = nullptr;
}

int LODGroupManager::AddLODGroup(LODGroup& group, const Vector3f& worldReferencePoint, float worldSpaceSize)
{
    const int index = (int)m_SelectionData.size();
    // The entry has to exist before the update, which rejects indices outside the array. The entry
    // keeps a plain pointer to the group, so the group must stay alive as long as the entry is
    // used.
    m_SelectionData.push_back(ZeroSelectionData());
    UpdateLODGroupParameters(index, group, worldReferencePoint, worldSpaceSize);
    m_SelectionData[(size_t)index].forceLODLevelMask = 0;
    group.SetLODGroupIndex(index);
    return index;
}

void LODGroupManager::UpdateLODGroupParameters(int index, LODGroup& group, const Vector3f& worldReferencePoint,
                                               float worldSpaceSize)
{
    if (index <= 0 || index >= (int)m_SelectionData.size())
    {
        ErrorString("UpdateLODGroupParameters: no LOD group at this index");
        return;
    }
    // The forced mask is not touched here, so a forced level survives a refresh.
    LODSelectionData& data = m_SelectionData[(size_t)index];
    data.worldReferencePoint = worldReferencePoint;
    data.lodGroup = &group;
    data.lodCount = group.GetLODCount();
    float largest = 0.0f;
    for (int i = 0; i < data.lodCount; ++i)
    {
        const LODGroup::LOD& lod = group.GetLOD(i);
        const float height = lod.screenRelativeHeight;
        // The distance at which the group's size fills this fraction of the view height, before
        // the camera's scale is applied: size 1 and height 0.2 give 5.
        const float threshold = worldSpaceSize / height;
        data.distances[i] = threshold;
        float fade = 0.0f;
        if (lod.fadeMode == kLODFadeTransition)
        {
            const float width = lod.fadeTransitionWidth;
            if (width > kLODFadeTransitionEpsilon)
            {
                const float previousHeight = i == 0 ? 1.0f : group.GetLOD(i - 1).screenRelativeHeight;
                // The band is a fraction of the height step to the previous level, turned into a
                // distance. With size 1, height 0.2, previous height 0.6 and width 0.5, the band
                // starts at 1 / 0.4 = 2.5 and is 5 - 2.5 = 2.5 wide.
                fade = threshold - worldSpaceSize / (height + width * (previousHeight - height));
            }
        }
        else if (lod.fadeMode == kLODFadeCrossFade)
            fade = -1.0f;
        data.fades[i] = fade;
        if (threshold > largest)
            largest = threshold;
    }
    // Kept squared so that the perspective form can reject far groups without a square root.
    data.maxDistanceSqr = largest * largest;
}

void LODGroupManager::ReserveInternalArray(int count)
{
    if (count > 0)
        m_SelectionData.reserve((size_t)count);
}

void LODGroupManager::ClearInternalArray()
{
    // Groups are not told: they keep their old indices until they are added again.
    m_SelectionData.resize_uninitialized(1);
    m_SelectionData[0] = ZeroSelectionData();
}

void LODGroupManager::CalculateLODMasks(const CullingParameters& parameters, uint8_t* masks, float* fades) const
{
    masks[0] = 0;
    fades[0] = 0.0f;
    const float k = parameters.isOrthographic
                        ? parameters.orthoSize
                        : std::tan(parameters.lodFieldOfView * 0.5f * 3.14159265358979323846f / 180.0f);
    // View height at unit distance (perspective) or in total (orthographic), divided by the bias.
    // A 60 degree field of view gives 2 * 0.577 = 1.155; a bias of 2 halves that, so each level
    // lasts twice as far.
    const float scale = 2.0f * k / m_LODBias;
    const uint8_t maximumLevelMask = (uint8_t)(1u << (m_MaximumLODLevel & 7));
    for (size_t i = 1; i < m_SelectionData.size(); ++i)
    {
        if (parameters.isOrthographic)
            CalculateOrthoLODMask(m_SelectionData[i], m_MaximumLODLevel, maximumLevelMask, scale, masks[i], fades[i]);
        else
            CalculatePerspectiveLODMask(m_SelectionData[i], parameters.lodPosition, m_MaximumLODLevel,
                                        maximumLevelMask, scale * scale, masks[i], fades[i]);
    }
}

void CalculatePerspectiveLODMask(const LODSelectionData& data, const Vector3f& cameraPosition, int maximumLODLevel,
                                 uint8_t maximumLODLevelMask, float sqrScale, uint8_t& mask, float& fade)
{
    if (data.forceLODLevelMask != 0)
    {
        mask = data.forceLODLevelMask;
        return;
    }
    mask = 0;
    fade = 0.0f;
    const float distanceSqr = sqrScale * SqrMagnitude(data.worldReferencePoint - cameraPosition);
    // Past the farthest threshold no level is shown, and the mask stays 0.
    if (distanceSqr > data.maxDistanceSqr)
        return;
    // The world size is the distance at which the group fills the whole view height, so level 0
    // starts its whole-level fade there. It is read from the group now, not from the stored entry.
    const float levelZeroStart = data.lodGroup != nullptr ? data.lodGroup->GetWorldSpaceSize() : 0.0f;
    SelectLevel(data, maximumLODLevel, distanceSqr, true, std::sqrt(distanceSqr), levelZeroStart, mask, fade);
}

void CalculateOrthoLODMask(const LODSelectionData& data, int maximumLODLevel, uint8_t maximumLODLevelMask,
                           float scale, uint8_t& mask, float& fade)
{
    if (data.forceLODLevelMask != 0)
    {
        mask = data.forceLODLevelMask;
        return;
    }
    mask = 0;
    fade = 0.0f;
    // An orthographic view has no distance: the camera's position plays no part, and the scaled
    // view size alone is compared.
    if (scale * scale > data.maxDistanceSqr)
        return;
    SelectLevel(data, maximumLODLevel, scale, false, scale, 0.0f, mask, fade);
}

float LODGroupManager::CalculateLODFade(unsigned groupIndex, unsigned rendererLODMask, const uint8_t* masks,
                                        const float* fades)
{
    if (rendererLODMask == 0)
        return 0.0f;
    const unsigned selected = masks[groupIndex];
    const bool single = selected != 0 && (selected & (selected - 1)) == 0;
    // The renderer belongs to every selected level, so it does not change across a band and gets
    // 0. An empty selection, as for group 0, also ends here with 0.
    if ((selected & rendererLODMask) == selected)
        return single ? -ClampFade(fades[groupIndex]) : 0.0f;
    // In a band the lowest set bit is the finer level, the one the stored fade describes.
    const unsigned reference = single ? selected : (selected & (0u - selected));
    float v = fades[groupIndex];
    // The coarser side gets the complement: with levels 1 and 2 selected and fade 0.4, a renderer
    // of level 1 gets 0.4 and one of level 2 gets 0.6.
    if ((rendererLODMask & reference) == 0)
        v = 1.0f - v;
    const float result = ClampFade(v);
    return single ? -result : result;
}

void InitializeLODGroupManager()
{
    if (gLODGroupManager == nullptr)
        gLODGroupManager = new LODGroupManager();
}

void CleanupLODGroupManager()
{
    // The manager goes first, because its destructor returns its ID to the pool.
    delete gLODGroupManager;
    gLODGroupManager = nullptr;
    LODGroupManager::CleanupIDPool();
}

LODGroupManager& GetLODGroupManager()
{
    InitializeLODGroupManager();
    return *gLODGroupManager;
}

LODGroupManager* GetLODGroupManagerPtr()
{
    return gLODGroupManager;
}
