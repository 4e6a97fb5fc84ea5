/*
 * Hands out render textures by description and keeps released ones for reuse. A texture moves
 * between two places: GetTempBuffer puts it in the taken set, ReleaseTempBuffer moves it to the
 * tail of the free list, and a later matching request takes it back. GarbageCollect advances the
 * frame counter by which free textures age and destroys the old ones. Both containers hold
 * references by instance ID, so a texture destroyed elsewhere is found to be gone, not followed.
 * One global manager exists between InitRenderBufferManager and CleanupRenderBufferManager.
 */
#include "Runtime/Graphics/RenderBufferManager.h"

#include <vector>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/BaseClasses/ObjectDefines.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/RenderManager.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Graphics/RenderTexture.h"
#include "Runtime/Misc/PlayerSettings.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/TextUtilities.h"

namespace renderbuffers
{
const int kPoolGrowthBytes = 32768;
const int kTempBufferHideFlags = 61;
const int kLinearColorSpace = 1;

RenderBufferManager* gManager = nullptr;

// Clearing the lowest set bit leaves zero only for a power of two: 256 & 255 is 0, while 96 & 95
// is 64. Zero would pass the bit test, hence the separate check.
bool IsPowerOfTwoSide(int value)
{
    return value > 0 && (value & (value - 1)) == 0;
}

// The live texture of the reference, without asking the persistent manager.
RenderTexture* LiveTexture(const PPtr<RenderTexture>& reference)
{
    // The cast gives null both for an ID with no live object and for an object of another class.
    return dynamic_cast<RenderTexture*>(Object::IDToPointer(reference.GetInstanceID()));
}
}

// A field added to FreeNode needs a larger constant, because the pool's blocks are cut to that
// size and not to sizeof(FreeNode).
static_assert(sizeof(void*) != 8 || kRenderBufferFreeNodeSize >= 24, "the free-list node block holds a node");

RenderBufferManager::RenderBufferManager()
    : m_NodePool(false, "mempoolalloc", kRenderBufferFreeNodeSize, renderbuffers::kPoolGrowthBytes, kMemPoolAlloc)
{
}

RenderBufferManager::~RenderBufferManager()
{
    // Only the list nodes go back to the pool here; the textures they refer to are destroyed by
    // Cleanup or GarbageCollect.
    while (m_FreeHead != nullptr)
        Unlink(m_FreeHead);
}

void RenderBufferManager::InitRenderBufferManager()
{
    // A second call keeps the existing manager and its textures.
    if (renderbuffers::gManager == nullptr)
        renderbuffers::gManager = KORVA_NEW(RenderBufferManager, kMemRenderer)();
}

void RenderBufferManager::CleanupRenderBufferManager()
{
    KORVA_DELETE(renderbuffers::gManager, kMemRenderer);
    // Cleared so that the pointer getter reports null and a later init builds a new manager.
    renderbuffers::gManager = nullptr;
}

RenderBufferManager& GetRenderBufferManager()
{
    // Dereferenced without a check, so callers must run between init and cleanup;
    // GetRenderBufferManagerPtr serves those that cannot be sure.
    return *renderbuffers::gManager;
}

RenderBufferManager* GetRenderBufferManagerPtr()
{
    return renderbuffers::gManager;
}

size_t RenderBufferManager::GetFreeCount() const
{
    // Walks the whole list, so the cost grows with the number of free textures.
    size_t count = 0;
    for (const FreeNode* node = m_FreeHead; node != nullptr; node = node->next)
        ++count;
    return count;
}

// Takes the node out of the list, moving head or tail when it stood at an end, and gives its block
// back. The node must not be read afterwards; the texture itself is untouched.
void RenderBufferManager::Unlink(FreeNode* node)
{
    if (node->previous != nullptr)
        node->previous->next = node->next;
    else
        m_FreeHead = node->next;
    if (node->next != nullptr)
        node->next->previous = node->previous;
    else
        m_FreeTail = node->previous;
    // The node was built by placement new in a pool block, so its destructor is called by hand
    // before the block is returned.
    node->~FreeNode();
    m_NodePool.Deallocate(node);
}

RenderTexture* RenderBufferManager::GetTempBuffer(int width, int height, int depthFormat, int colorFormat,
                                                  uint32_t flags, int readWrite, int antiAliasing)
{
    GfxDevice& device = GetGfxDevice();
    // The placeholders are replaced first, because the search below compares against the concrete
    // format stored in a texture.
    if (colorFormat == kRTFormatDefaultHDR)
        colorFormat = device.GetDefaultHDRRTFormat();
    else if (colorFormat == kRTFormatDefault)
        colorFormat = device.GetDefaultRTFormat();
    const bool cube = (flags & kRTRequestCubemap) != 0;
    const int dimension = cube ? kTexDimCUBE : kTexDim2D;
    const bool linear = GetActiveColorSpace() == renderbuffers::kLinearColorSpace;
    const bool sRGB = (readWrite == kRTReadWriteSRGB || (readWrite == kRTReadWriteDefault && linear)) &&
                      colorFormat != device.GetDefaultHDRRTFormat();
    const bool depthOption = (flags & kRTRequestDepthOption) != 0;

    // Sizes of 0 or less are relative to the current camera's viewport.
    if (width <= 0 || height <= 0)
    {
        if (cube)
            return nullptr;
        Camera* camera = GetRenderManager().GetCurrentCameraPtr();
        if (camera == nullptr)
            return nullptr;
        const RectInt viewport = camera->GetScreenViewportRectInt();
        // A negative size divides the viewport: -2 on a viewport 1920 wide gives 960, and 0 gives
        // the full 1920.
        width = width < 0 ? viewport.width / -width : viewport.width;
        height = height < 0 ? viewport.height / -height : viewport.height;
    }
    if (cube && (width != height || !renderbuffers::IsPowerOfTwoSide(width)))
        return nullptr;
    if (antiAliasing != 1 && antiAliasing != 2 && antiAliasing != 4 && antiAliasing != 8)
        return nullptr;

    // The search starts at the head, so among equal matches the one released longest ago is
    // reused. Nodes whose texture has died are passed over and stay until a collection.
    for (FreeNode* node = m_FreeHead; node != nullptr; node = node->next)
    {
        RenderTexture* texture = renderbuffers::LiveTexture(node->texture);
        if (texture == nullptr || texture->GetDepthFormat() != depthFormat || texture->GetColorFormat() != colorFormat ||
            texture->GetDimension() != dimension || texture->GetSRGBReadWrite() != sRGB ||
            texture->GetAntiAliasing() != antiAliasing || texture->GetDepthOption() != depthOption ||
            texture->GetWidth() != width || texture->GetHeight() != height)
            continue;
        Unlink(node);
        m_TakenTextures.insert(PPtr<RenderTexture>(texture));
        // The previous user may have changed the sampling settings, so a reused texture gets the
        // defaults again, with clamping and no anisotropy.
        TextureSettings& settings = texture->GetSettings();
        settings.Reset();
        settings.m_WrapMode = kTexWrapClamp;
        settings.m_Aniso = 0;
        texture->ApplySettings();
        const bool notNeeded = (flags & kRTRequestContentsNotNeeded) != 0;
        // Set in both cases, so that a choice made by the previous user does not linger.
        texture->SetContentsNotNeeded(notNeeded);
        if (notNeeded)
            texture->DiscardContents();
        return texture;
    }

    // Counts textures newly made, not requests; it gives each its number in the name.
    ++m_TempCounter;
    RenderTexture* texture = static_cast<RenderTexture*>(
        Object::Produce(ClassID(RenderTexture), 0, kMemBaseObject, kCreateObjectDefault));
    if (texture == nullptr)
        return nullptr;
    texture->Reset();
    texture->SetHideFlags(renderbuffers::kTempBufferHideFlags);
    texture->SetName(Format("TempBuffer %d %ix%i", m_TempCounter, width, height).c_str());
    texture->SetWidth(width);
    texture->SetHeight(height);
    // The colour format must be set before the sRGB mode, whose setter looks at it.
    texture->SetColorFormat((RenderTextureFormat)colorFormat);
    texture->SetDepthFormat((DepthBufferFormat)depthFormat);
    texture->SetDimension((TextureDimension)dimension);
    texture->SetSRGBReadWrite(sRGB);
    texture->SetAntiAliasing(antiAliasing);
    texture->SetDepthOption(depthOption);
    // Comes after the setters, since it validates the description and enters the texture in the
    // global list. No surfaces are made here.
    texture->AwakeFromLoad((AwakeFromLoadMode)4);
    m_TakenTextures.insert(PPtr<RenderTexture>(texture));
    return texture;
}

void RenderBufferManager::ReleaseTempBuffer(RenderTexture* texture)
{
    if (texture == nullptr)
        return;
    const auto taken = m_TakenTextures.find(PPtr<RenderTexture>(texture));
    // A second release of the same texture ends here too, which keeps it from standing in the free
    // list twice.
    if (taken == m_TakenTextures.end())
    {
        DebugStringToFile("Attempting to release RenderTexture that were not gotten as a temp buffer", 0, __FILE__,
                          __LINE__, kError, texture->GetInstanceID());
        return;
    }
    m_TakenTextures.erase(taken);
    // Appending at the tail keeps the list ordered by release.
    FreeNode* node = new (m_NodePool.Allocate()) FreeNode{m_FreeTail, nullptr, m_CurrentFrame, PPtr<RenderTexture>(texture)};
    if (m_FreeTail != nullptr)
        m_FreeTail->next = node;
    else
        m_FreeHead = node;
    m_FreeTail = node;
}

void RenderBufferManager::GarbageCollect(int framesDelay)
{
    // With a delay of 2, a texture released at frame 5 has age 1 and 2 in the next two collections
    // and goes in the third, at age 3. A negative age, from a release frame ahead of the counter,
    // also counts as expired.
    ++m_CurrentFrame;
    FreeNode* node = m_FreeHead;
    while (node != nullptr)
    {
        // Read before Unlink, which frees the node.
        FreeNode* next = node->next;
        const int age = m_CurrentFrame - node->releaseFrame;
        if (age > framesDelay || age < 0)
        {
            RenderTexture* texture = renderbuffers::LiveTexture(node->texture);
            Unlink(node);
            if (texture != nullptr)
                DestroySingleObject(texture);
        }
        node = next;
    }
}

void RenderBufferManager::Cleanup()
{
    // The references are copied and both containers emptied before the first texture is destroyed,
    // so the pool never lists one that is already gone.
    std::vector<PPtr<RenderTexture>> doomed(m_TakenTextures.begin(), m_TakenTextures.end());
    m_TakenTextures.clear();
    while (m_FreeHead != nullptr)
    {
        doomed.push_back(m_FreeHead->texture);
        Unlink(m_FreeHead);
    }
    for (const PPtr<RenderTexture>& reference : doomed)
        if (RenderTexture* texture = renderbuffers::LiveTexture(reference))
            DestroySingleObject(texture);
}
