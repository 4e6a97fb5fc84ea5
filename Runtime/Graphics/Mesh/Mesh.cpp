/*
 * Edits a mesh's geometry and tells its users about changes. Vertices, indices and skin sit in a
 * reference-counted block that several holders may share; UnshareMeshData gives this mesh its own
 * copy before an edit, so references into the block must be fetched after it. The setters then
 * bring the vertex layout into shape through ResizeVertices, write through stride iterators, set
 * the dirty flags and message the object users. Bounds, normals, transformed copies and device
 * format changes work on the same block. MainThreadCleanup gives the block up, after which the
 * methods that read it may no longer be called.
 */
#include "Runtime/Graphics/Mesh/Mesh.h"

#include <cmath>
#include <cstring>
#include <string>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/IsPlaying.h"
#include "Runtime/BaseClasses/MessageIdentifiers.h"
#include "Runtime/BaseClasses/ObjectDefines.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Graphics/Mesh/MeshUtility.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Math/Matrix3x3.h"
#include "Runtime/Serialize/TransferUtility.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/UniqueIDGenerator.h"

namespace
{
const uint32_t kVertexBit = 1u << kShaderChannelVertex;
const uint32_t kNormalBit = 1u << kShaderChannelNormal;
const uint32_t kColorBit = 1u << kShaderChannelColor;
const uint32_t kTangentBit = 1u << kShaderChannelTangent;
const uint32_t kUVBits = 0x78u;

// Both devices keep colour bytes in the order they are stored: swizzling a colour is the identity.
inline ColorRGBA32 SwizzleColorForDevice(ColorRGBA32 color)
{
    return color;
}

// A vector scaled to unit length; one of length 1e-5 or less becomes zero.
Vector3f NormalizeOrZero(const Vector3f& v)
{
    const float length = Magnitude(v);
    return length > 1e-5f ? v * (1.0f / length) : Vector3f(0.0f, 0.0f, 0.0f);
}

// Asked before a channel is read through a typed iterator, which does not convert: the channel
// must exist, hold plain floats and have at least minDimension of them per vertex. A four-float
// normal passes for three.
bool IsFloatMeshChannel(const VertexData& data, int channel, int minDimension)
{
    const ChannelInfo& info = data.GetChannel(channel);
    return info.IsValid() && info.format == kChannelFormatFloat && info.dimension >= minDimension;
}
}

// Registration: the factory makes meshes 16-byte aligned.
namespace
{
Object* ProduceMesh(MemLabelId label, ObjectCreationMode mode)
{
    return KORVA_NEW_ALIGNED(Mesh, label, 16)(label, mode);
}
}

void Mesh::RegisterClass()
{
    if (Object::ClassIDToRTTI(Super::GetClassIDStatic()) == nullptr)
        Super::RegisterClass();
    Object::RegisterClass(GetClassIDStatic(), Super::GetClassIDStatic(), "Mesh", (int)sizeof(Mesh), &ProduceMesh,
                          false);
}

void RegisterClass_Mesh()
{
    RegisterInitializeClassCallback(ClassID(Mesh), &Mesh::RegisterClass, nullptr, nullptr, nullptr);
}

UniqueIDGenerator& Mesh::GetMeshIDGenerator()
{
    // Lives for the whole run: meshes may return their IDs during the last clean-up.
    static UniqueIDGenerator* s_MeshIDGenerator = KORVA_NEW(UniqueIDGenerator, kMemDynamicArray)(kMemDynamicArray);
    return *s_MeshIDGenerator;
}

// UploadedData.

void UploadedData::UnloadVertexStream(int stream)
{
    if (streams[stream].buffer != nullptr)
        GetGfxDevice().DeleteVertexBuffer(streams[stream].buffer);
    streams[stream] = Stream();
}

void UploadedData::UnloadIndexBuffer()
{
    if (indexBuffer != nullptr)
        GetGfxDevice().DeleteIndexBuffer(indexBuffer);
    indexBuffer = nullptr;
}

void UploadedData::Unload()
{
    UnloadIndexBuffer();
    for (int i = 0; i < kMaxVertexStreams; ++i)
        UnloadVertexStream(i);
}

// Construction and clean-up.

Mesh::Mesh(MemLabelId label, ObjectCreationMode mode)
    : NamedObject(label, mode),
      m_SharedData(KORVA_NEW(SharedMeshData, kMemVertexData)()),
      m_MeshCompression(0),
      m_IsReadable(true),
      m_KeepVertices(false),
      m_KeepIndices(false),
      m_MeshID(0),
      m_MeshUsageFlags(0),
      m_BoneNameHashes(kMemVertexData),
      m_RootBoneNameHash(0),
      m_CachedBonesAABB(kMemVertexData),
      m_GpuSkinSourceBuffers{nullptr, nullptr, nullptr},
      m_MaxBoneIndex(-1),
      m_LocalAABB(AABB::zero),
      m_ObjectUsers(this),
      m_Owner(0),
      m_VertexFormat(nullptr),
      m_VerticesDirty(true),
      m_IndicesDirty(true),
      m_BufferMode(0),
      m_BufferLabel(0),
      m_VertexColorsSwizzled(false),
      m_ChangeStamp(0)
{
    m_SubMeshes.push_back(SubMesh());
}

// Repeats the release steps of MainThreadCleanup for a mesh destroyed without it; after that call
// the shared data pointer is null and is skipped. Users are not messaged and the mesh ID is not
// returned here.
Mesh::~Mesh()
{
    m_CollisionMesh.Cleanup();
    m_UploadedData.Unload();
    InvalidateGpuSkinSourceBuffers();
    if (m_SharedData != nullptr)
        m_SharedData->Release(kMemVertexData);
    m_SharedData = nullptr;
}

// Users hear of the deletion first, while the mesh data still exists, and only then are the lists
// emptied and the data released. m_SharedData is null afterwards.
void Mesh::MainThreadCleanup()
{
    NotifyObjectUsers(kDidDeleteMesh);
    m_ObjectUsers.Clear();
    m_IntermediateUsers.Notify(kImNotifyAssetDeleted);
    m_IntermediateUsers.Clear();
    m_CollisionMesh.Cleanup();
    m_UploadedData.Unload();
    InvalidateGpuSkinSourceBuffers();
    m_VertexFormat = nullptr;
    m_VerticesDirty = true;
    m_IndicesDirty = true;
    if (m_SharedData != nullptr)
        m_SharedData->Release(kMemVertexData);
    m_SharedData = nullptr;
    if (m_MeshID != 0)
        GetMeshIDGenerator().DestroyPureIndex(m_MeshID);
    m_MeshID = 0;
    Super::MainThreadCleanup();
}

int Mesh::GetRuntimeMemorySize() const
{
    return Object::GetRuntimeMemorySize();
}

// Sharing.

void Mesh::UnshareMeshData()
{
    // Every edit of the shared data comes through here first.
    ++m_ChangeStamp;
    // Copy on write: the only holder edits in place, while a mesh that shares its block copies it
    // and drops its reference, leaving the other holders with the old contents. Pointers and
    // references taken from the block earlier may then be stale.
    if (m_SharedData->GetRefCount() == 1)
        return;
    SharedMeshData* copy = KORVA_NEW(SharedMeshData, kMemVertexData)(*m_SharedData);
    m_SharedData->Release(kMemVertexData);
    m_SharedData = copy;
}

// The caller gets its own reference and must release it. While it is held, the next
// UnshareMeshData copies the block, so the edits that follow do not reach the holder.
SharedMeshData* Mesh::AcquireSharedMeshData() const
{
    m_SharedData->AddRef();
    return m_SharedData;
}

// Vertex layout.

VertexStreamsLayout Mesh::CalculateStreamsLayout() const
{
    if (HasSkinWeights() || !m_Shapes.channels.empty())
        return kVertexStreamsSkinnedHotColdSplit;
    VertexStreamsLayout layout = GetVertexData().GetStreamsLayout();
    // Stream 0 takes every channel the other three do not claim, so a channel added later finds a
    // place there. With only bits 1 and 2 claimed by stream 1, stream 0 gets all the rest.
    layout.channelMasks[0] =
        kShaderChannelsAll & ~(layout.channelMasks[1] | layout.channelMasks[2] | layout.channelMasks[3]);
    return layout;
}

bool Mesh::ResizeVertices(uint32_t count, uint32_t channelMask)
{
    return ResizeVertices(count, channelMask, 0, kVertexChannelsDefault, CalculateStreamsLayout());
}

bool Mesh::ResizeVertices(uint32_t count, uint32_t channelMask, uint32_t channelsToReformat,
                          const VertexChannelsLayout& channels)
{
    return ResizeVertices(count, channelMask, channelsToReformat, channels, CalculateStreamsLayout());
}

// The other overloads end here. channelMask names the complete set of channels wanted afterwards,
// not just new ones, and channelsToReformat those to rebuild in the given format even if present.
// Returns false, with nothing touched, when count and mask already match and no reformat is asked;
// a different stream layout alone does not count as a change.
bool Mesh::ResizeVertices(uint32_t count, uint32_t channelMask, uint32_t channelsToReformat,
                          const VertexChannelsLayout& channels, const VertexStreamsLayout& streams)
{
    const VertexData& current = GetVertexData();
    if (count == current.GetVertexCount() && channelsToReformat == 0 && channelMask == current.GetChannelMask())
        return false;

    UnshareMeshData();
    VertexData& data = GetVertexDataForWriting();
    // Must precede the Resize: UnswizzleVertexColors rewrites colours only while they are still in
    // kChannelFormatColor.
    if (data.HasChannel(kShaderChannelColor) && (channelsToReformat & kColorBit) != 0 &&
        channels.channels[kShaderChannelColor].format != kChannelFormatColor)
        UnswizzleVertexColors(true);

    const uint32_t oldMask = data.GetChannelMask();
    // With channels 0011 present and 0101 wanted, 0100 is added and 0010 removed. Reformatted
    // channels go in as additions even if they exist.
    const uint32_t toAdd = channelsToReformat | (channelMask & ~oldMask);
    const uint32_t toRemove = oldMask & ~channelMask;
    data.Resize(count, toAdd, toRemove, streams, channels);

    dynamic_array<BoneInfluence>& skin = m_SharedData->m_Skinning.m_Skin;
    // A skin has one influence per vertex, so it follows the count, with zeroed entries for new
    // vertices. An empty skin stays empty.
    if (!skin.empty())
    {
        BoneInfluence zero;
        std::memset(&zero, 0, sizeof(zero));
        skin.resize_initialized(count, zero);
    }
    m_VerticesDirty = true;
    return true;
}

// The channel's bit goes in twice: in the mask to have it, and as a reformat request so that an
// existing channel is converted and ResizeVertices does not return early.
void Mesh::CreateCustomFormatChannel(ShaderChannel channel, VertexChannelFormat format, int dimension)
{
    VertexChannelsLayout layout = kVertexChannelsDefault;
    layout.channels[channel].format = (uint8_t)format;
    layout.channels[channel].dimension = (uint8_t)dimension;
    const uint32_t bit = 1u << channel;
    ResizeVertices(GetVertexCount(), GetAvailableChannels() | bit, bit, layout, CalculateStreamsLayout());
}

// Vertex setters.

void Mesh::ReportOutOfBounds(const char* channelWord) const
{
    std::string message = std::string("Mesh.") + channelWord +
                          " is out of bounds. The supplied array needs to be the same size as the Mesh.vertices "
                          "array.";
    DebugStringToFile(message.c_str(), 0, "", 0, kError, GetInstanceID());
}

// Replaces the positions and, with them, the vertex count. Both refusals come before the first
// change, so a rejected array leaves the mesh as it was.
void Mesh::SetVertices(const Vector3f* positions, size_t count)
{
    if (count > kMaxVertexCount)
    {
        DebugStringToFile("Mesh.vertices is too large. A mesh may not have more than 65000 vertices.", 0, "", 0,
                          kError, GetInstanceID());
        return;
    }
    const uint32_t oldCount = GetVertexCount();
    // Shrinking is allowed only if no index points past the new end: with count 3, an index of 3
    // is refused. The index buffer holds raw bytes, two per index, hence the halved size and the
    // memcpy.
    if (count < oldCount)
    {
        const IndexContainer& buffer = GetIndexBuffer();
        const size_t indexCount = buffer.size() / 2;
        for (size_t i = 0; i < indexCount; ++i)
        {
            uint16_t index;
            std::memcpy(&index, buffer.data() + i * 2, sizeof(index));
            if (index >= count)
            {
                DebugStringToFile("Mesh.vertices is too small. The supplied vertex array has less vertices than are "
                                  "referenced by the triangles array.",
                                  0, "", 0, kError, GetInstanceID());
                return;
            }
        }
    }

    UnshareMeshData();
    if (count != oldCount)
    {
        const uint32_t previousChannels = GetAvailableChannels();
        ResizeVertices((uint32_t)count, previousChannels | kVertexBit, 0, kVertexChannelsDefault,
                       CalculateStreamsLayout());
        const uint32_t others = previousChannels & ~kVertexBit;
        // Added vertices have no values yet for the channels other than position, so those are
        // cleared. Growing from 4 to 6 clears 2 vertices starting at 4; the positions are all
        // written below.
        if (oldCount != 0 && count > oldCount && others != 0)
            ClearVertexDataChannels(oldCount, (uint32_t)count - oldCount, others, GetVertexDataForWriting());
    }

    VertexData& data = GetVertexDataForWriting();
    // Runs even when the count is unchanged: it puts the positions in the default format, which
    // the Vector3f iterator relies on.
    data.Resize((uint32_t)count, kVertexBit, 0, CalculateStreamsLayout(), kVertexChannelsDefault);
    StrideIterator<Vector3f> out = data.MakeStrideIterator<Vector3f>(kShaderChannelVertex);
    if (out.GetPointer() != nullptr)
        for (size_t i = 0; i < count; ++i)
            out[i] = positions[i];
    SetChannelsDirty(kVertexBit, false);

    // With an unchanged count the old bounds stay, so a caller that only moves vertices has to
    // update them itself.
    if (count != oldCount)
        RecalculateBounds();
}

// Common path for normals, tangents and colours. Null or an empty array removes the channel, a
// count other than the vertex count is logged and writes nothing, and otherwise addChannel creates
// the channel before the copy. addChannel must leave it in the format of T, because the values are
// stored without conversion.
template<class T, class AddChannel>
void Mesh::SetVertexChannel(ShaderChannel channel, const T* values, size_t count, const char* channelWord,
                            AddChannel addChannel)
{
    UnshareMeshData();
    const uint32_t vertexCount = GetVertexCount();
    if (values == nullptr || count == 0)
    {
        ResizeVertices(vertexCount, GetAvailableChannels() & ~(1u << channel));
        if (channel == kShaderChannelColor)
            m_VertexColorsSwizzled = false;
    }
    else if (count != vertexCount)
    {
        ReportOutOfBounds(channelWord);
        return;
    }
    else
    {
        addChannel();
        StrideIterator<T> out = GetVertexData().MakeStrideIterator<T>(channel);
        for (size_t i = 0; i < count; ++i)
            out[i] = values[i];
    }
    // Set directly instead of through SetChannelsDirty: no position changes here, so the collision
    // mesh and the cached bone boxes can stay.
    m_VerticesDirty = true;
    NotifyObjectUsers(kDidModifyMesh);
}

void Mesh::AddDefaultFormatChannel(ShaderChannel channel)
{
    const uint32_t bit = 1u << channel;
    ResizeVertices(GetVertexCount(), GetAvailableChannels() | bit, bit, kVertexChannelsDefault,
                   CalculateStreamsLayout());
}

void Mesh::SetNormals(const Vector3f* normals, size_t count)
{
    SetVertexChannel(kShaderChannelNormal, normals, count, "normals",
                     [this] { AddDefaultFormatChannel(kShaderChannelNormal); });
}

void Mesh::SetTangents(const Vector4f* tangents, size_t count)
{
    SetVertexChannel(kShaderChannelTangent, tangents, count, "tangents",
                     [this] { AddDefaultFormatChannel(kShaderChannelTangent); });
}

// Takes one to four floats per vertex; other dimensions, or a uvIndex outside 0 to 3, are ignored
// silently. The source is tightly packed: with dimension 3, floats 0 to 2 go to vertex 0 and
// floats 3 to 5 to vertex 1.
void Mesh::SetUv(int uvIndex, const float* uvs, int dimension, size_t count)
{
    if (uvIndex < 0 || uvIndex > 3 || dimension < 1 || dimension > 4)
        return;
    UnshareMeshData();
    const int channel = kShaderChannelTexCoord0 + uvIndex;
    const uint32_t bit = 1u << channel;
    const uint32_t vertexCount = GetVertexCount();
    if (uvs == nullptr || count == 0)
        ResizeVertices(vertexCount, GetAvailableChannels() & ~bit);
    else if (count != vertexCount)
    {
        ReportOutOfBounds(uvIndex == 1 ? "uv2" : "uv");
        return;
    }
    else
    {
        VertexChannelsLayout layout = kVertexChannelsDefault;
        layout.channels[channel].format = kChannelFormatFloat;
        layout.channels[channel].dimension = (uint8_t)dimension;
        ResizeVertices(vertexCount, GetAvailableChannels() | bit, bit, layout, CalculateStreamsLayout());
        StrideIterator<float> out = GetVertexData().MakeStrideIterator<float>(channel);
        for (size_t i = 0; i < count; ++i)
            std::memcpy(&out[i], uvs + i * (size_t)dimension, sizeof(float) * (size_t)dimension);
    }
    SetChannelsDirty(bit, false);
}

void Mesh::SetUv(int uvIndex, const Vector2f* uvs, size_t count)
{
    SetUv(uvIndex, reinterpret_cast<const float*>(uvs), 2, count);
}

void Mesh::SetColors(const ColorRGBA32* colors, size_t count)
{
    SetVertexChannel(kShaderChannelColor, colors, count, "colors", [this] {
        AddDefaultFormatChannel(kShaderChannelColor);
        // Only the flag changes, not the bytes, which is enough while SwizzleColorForDevice
        // returns its input.
        m_VertexColorsSwizzled = gGraphicsCaps.needsVertexColorSwizzle;
    });
}

void Mesh::SetColors(const ColorRGBAf* colors, size_t count)
{
    SetVertexChannel(kShaderChannelColor, colors, count, "colors", [this] {
        CreateCustomFormatChannel(kShaderChannelColor, kChannelFormatFloat, 4);
        m_VertexColorsSwizzled = false;
    });
}

// Extractors.

namespace
{
// Describes the caller's array as vertex data with a single channel in the wanted format, so that
// the general channel copy can fill it. The array needs room for GetVertexCount() elements. It is
// left untouched when the channel is missing, so its contents then are whatever the caller put
// there.
void ExtractChannel(const VertexData& data, int channel, void* destination, VertexChannelFormat format,
                    int dimension)
{
    if (!data.HasChannel(channel) || data.GetDataPtr() == nullptr || destination == nullptr)
        return;
    VertexDataInfo single;
    ChannelFormatDimension wanted;
    wanted.format = (uint8_t)format;
    wanted.dimension = (uint8_t)dimension;
    single.SetAsSingleChannel(destination, data.GetVertexCount(), channel, wanted);
    CopyVertexDataChannels(data.GetVertexCount(), 1u << channel, data, single);
}
}

void Mesh::ExtractVertexArray(Vector3f* destination) const
{
    ExtractChannel(GetVertexData(), kShaderChannelVertex, destination, kChannelFormatFloat, 3);
}

void Mesh::ExtractColorArray(ColorRGBA32* destination) const
{
    ExtractChannel(GetVertexData(), kShaderChannelColor, destination, kChannelFormatColor, 4);
}

void Mesh::ExtractColorArray(ColorRGBAf* destination) const
{
    ExtractChannel(GetVertexData(), kShaderChannelColor, destination, kChannelFormatFloat, 4);
}

void Mesh::ExtractUvArray(int uvIndex, float* destination, int dimension) const
{
    if (uvIndex < 0 || uvIndex > 3 || dimension < 1 || dimension > 4)
        return;
    ExtractChannel(GetVertexData(), kShaderChannelTexCoord0 + uvIndex, destination, kChannelFormatFloat, dimension);
}

// Bounds and notification.

void Mesh::NotifyObjectUsers(const MessageIdentifier& message)
{
    MessageData data;
    data.SetPointer(this, ClassID(Mesh));
    // The size is read afresh: receivers may unlink themselves.
    for (size_t i = 0; i < m_ObjectUsers.size(); ++i)
        if (Object* target = m_ObjectUsers.GetEntry(i).other->GetTarget())
            Korva::SendMessageDirect(*target, message, data);
}

void Mesh::NotifyBoundsChanged()
{
    NotifyObjectUsers(kDidModifyBounds);
    m_IntermediateUsers.Notify(kImNotifyBoundsChanged);
}

void Mesh::SetBounds(const AABB& aabb)
{
    m_LocalAABB = aabb;
    NotifyBoundsChanged();
}

void Mesh::RecalculateBounds()
{
    const VertexData& data = GetVertexData();
    const uint32_t vertexCount = data.GetVertexCount();
    StrideIterator<Vector3f> positions = GetChannelBegin<Vector3f>(kShaderChannelVertex, kChannelFormatFloat, 3);
    MinMaxAABB box;
    // Stays false when no position was read, so that a box that never took in a point does not
    // become the bounds.
    bool any = false;
    if (positions.GetPointer() != nullptr)
    {
        for (uint32_t i = 0; i < vertexCount; ++i)
            box.Encapsulate(positions[i]);
        any = vertexCount != 0;
        // Blend shapes widen the box; entries past the vertex count (the mesh may have shrunk) are skipped.
        for (const BlendShape& shape : m_Shapes.shapes)
        {
            const size_t end = std::min<size_t>((size_t)shape.firstVertex + shape.vertexCount,
                                                m_Shapes.vertices.size());
            for (size_t v = shape.firstVertex; v < end; ++v)
            {
                // The entry's vertex is an offset from the base position: base (1, 0, 0) with
                // offset (0, 2, 0) takes in (1, 2, 0). Each shape is added on its own, not on top
                // of others.
                const BlendShapeVertex& entry = m_Shapes.vertices[v];
                if (entry.index < vertexCount)
                    box.Encapsulate(positions[entry.index] + entry.vertex);
            }
        }
    }
    m_LocalAABB = any ? AABB(box) : AABB::zero;

    // Submesh boxes come before the notification, so a receiver finds both levels up to date.
    for (uint32_t i = 0; i < GetSubMeshCount(); ++i)
        RecalculateSubmeshBoundsInternal(i);
    NotifyBoundsChanged();
}

void Mesh::RecalculateNormals()
{
    UnshareMeshData();
    const uint32_t vertexCount = GetVertexCount();
    if (vertexCount != 0)
    {
        // Both bits are passed as reformats too, which puts positions and normals in the default
        // format that the Vector3f iterators below expect.
        const uint32_t bits = kVertexBit | kNormalBit;
        ResizeVertices(vertexCount, GetAvailableChannels() | bits, bits, kVertexChannelsDefault,
                       CalculateStreamsLayout());
        TemporaryIndexContainer triangles(kMemTempAlloc);
        GetTriangles(triangles);
        const VertexData& data = GetVertexData();
        CalculateNormals(data.MakeStrideIterator<Vector3f>(kShaderChannelVertex), triangles.data(),
                         (int)vertexCount, (int)(triangles.size() / 3),
                         data.MakeStrideIterator<Vector3f>(kShaderChannelNormal));
    }
    m_VerticesDirty = true;
    NotifyObjectUsers(kDidModifyMesh);
}

// The mask names the channels whose values changed. The dirty flags are only raised here, never
// lowered, so an earlier change is not lost. New positions or indices also make the collision mesh
// and the cached bone boxes stale. The stamp and the message go out even for an empty mask.
void Mesh::SetChannelsDirty(uint32_t channels, bool indicesChanged)
{
    ++m_ChangeStamp;
    m_VerticesDirty |= channels != 0;
    m_IndicesDirty |= indicesChanged;
    if ((channels & kVertexBit) != 0 || indicesChanged)
    {
        m_CollisionMesh.VertexDataHasChanged();
        m_CachedBonesAABB.clear();
    }
    NotifyObjectUsers(kDidModifyMesh);
}

void Mesh::Clear(bool keepVertexLayout)
{
    UnshareMeshData();
    const uint32_t oldChannels = GetAvailableChannels();
    m_SubMeshes.clear();
    m_SubMeshes.push_back(SubMesh());
    ClearBlendShapes(m_Shapes);
    m_SharedData->m_IndexBuffer.clear();

    VertexData& data = GetVertexDataForWriting();
    if (data.GetVertexCount() != 0)
    {
        // Keeping the layout drops the vertices but leaves the channels in their formats;
        // otherwise the data trades places with an empty one, which takes the old storage with it
        // at the end of the block.
        if (keepVertexLayout)
            data.Resize(0, 0, 0, data.GetStreamsLayout(), data.GetChannelsLayout());
        else
        {
            VertexData empty;
            data.Swap(empty);
        }
        m_VerticesDirty = true;
    }

    m_SharedData->m_Skinning.m_Skin.clear();
    m_VertexColorsSwizzled = false;
    ClearSkinCache();
    SetChannelsDirty(oldChannels, true);
}

// Fills this mesh with the source's geometry, transformed by the matrix; the source may be this
// mesh, which is then transformed in place. sourceData is read after UnshareMeshData so that in
// this case both sides refer to the same block.
void Mesh::CopyTransformed(const Mesh& source, const Matrix4x4f& matrix)
{
    UnshareMeshData();
    const SharedMeshData& sourceData = *source.m_SharedData;
    const VertexData& from = sourceData.m_VertexData;
    VertexData& to = GetVertexDataForWriting();
    const uint32_t vertexCount = from.GetVertexCount();
    const uint32_t sourceChannels = from.GetChannelMask();
    if (&from != &to)
        to.Resize(vertexCount, sourceChannels, to.GetChannelMask() & ~sourceChannels, from.GetStreamsLayout(),
                  from.GetChannelsLayout());

    // Channels that are not plain floats cannot be transformed here; they are copied as they are.
    uint32_t copiedUnchanged = sourceChannels & (kColorBit | kUVBits);
    if (from.GetDataPtr() != nullptr && to.GetDataPtr() != nullptr)
    {
        if (IsFloatMeshChannel(from, kShaderChannelVertex, 3))
        {
            StrideIterator<Vector3f> in = from.MakeStrideIterator<Vector3f>(kShaderChannelVertex);
            StrideIterator<Vector3f> out = to.MakeStrideIterator<Vector3f>(kShaderChannelVertex);
            TransformPoints3x4(matrix, &*in, (size_t)in.GetStride(), &*out, (size_t)out.GetStride(),
                               (int)vertexCount);
        }
        else
            copiedUnchanged |= sourceChannels & kVertexBit;

        if (IsFloatMeshChannel(from, kShaderChannelNormal, 3))
        {
            // Normals need the inverse transpose to stay at right angles to the surface under
            // uneven scaling. Doubling x turns normal (1, 1, 0) into (0.5, 1, 0) before
            // normalizing, still perpendicular to the surface direction (1, -1, 0), which has
            // become (2, -1, 0).
            Matrix3x3f normalMatrix(matrix);
            normalMatrix.InvertTranspose();
            StrideIterator<Vector3f> in = from.MakeStrideIterator<Vector3f>(kShaderChannelNormal);
            StrideIterator<Vector3f> out = to.MakeStrideIterator<Vector3f>(kShaderChannelNormal);
            for (uint32_t i = 0; i < vertexCount; ++i)
                out[i] = NormalizeOrZero(normalMatrix.MultiplyVector3(in[i]));
        }
        else
            copiedUnchanged |= sourceChannels & kNormalBit;

        if (IsFloatMeshChannel(from, kShaderChannelTangent, 4))
        {
            // Tangents lie in the surface and so use the plain matrix. Only x, y and z are
            // transformed and normalized; w is carried over.
            Matrix3x3f tangentMatrix(matrix);
            StrideIterator<Vector4f> in = from.MakeStrideIterator<Vector4f>(kShaderChannelTangent);
            StrideIterator<Vector4f> out = to.MakeStrideIterator<Vector4f>(kShaderChannelTangent);
            for (uint32_t i = 0; i < vertexCount; ++i)
            {
                const Vector4f t = in[i];
                const Vector3f xyz = NormalizeOrZero(tangentMatrix.MultiplyVector3(Vector3f(t.x, t.y, t.z)));
                out[i] = Vector4f(xyz.x, xyz.y, xyz.z, t.w);
            }
        }
        else
            copiedUnchanged |= sourceChannels & kTangentBit;

        if (&from != &to && copiedUnchanged != 0)
            CopyVertexDataChannels(vertexCount, copiedUnchanged, from, to);
    }

    if (&source != this)
    {
        m_SharedData->m_IndexBuffer = sourceData.m_IndexBuffer;
        m_SubMeshes = source.m_SubMeshes;
        m_SharedData->m_Skinning.m_Skin = sourceData.m_Skinning.m_Skin;
    }
    // The colour bytes were copied as they are, so the flag that describes their order must come
    // along.
    m_VertexColorsSwizzled = source.m_VertexColorsSwizzled;
    m_LocalAABB = source.m_LocalAABB;

    m_CollisionMesh.VertexDataHasChanged();
    SetChannelsDirty(sourceChannels, true);
    ClearSkinCache();
}

// Gives the owner a mesh of its own. A mesh already marked with the owner's ID comes back as it
// is, so repeated calls with the returned mesh make no further copies. Any other mesh with vertex
// data is duplicated and left alone; the copy of Cube is named Cube Instance.
Mesh* Mesh::GetInstantiatedMesh(Mesh* mesh, Object& owner)
{
    if (mesh != nullptr && mesh->m_Owner == owner.GetInstanceID())
        return mesh;

    if (!IsWorldPlaying())
        ErrorString("Instantiating mesh due to calling MeshFilter.mesh during edit mode. This will leak meshes. "
                    "Please use MeshFilter.sharedMesh instead.");

    if (mesh != nullptr && mesh->GetVertexData().GetDataPtr() != nullptr)
    {
        Mesh* copy = KORVA_NEW_ALIGNED(Mesh, kMemBaseObject, 16)(kMemBaseObject, kCreateObjectDefault);
        Object::AllocateAndAssignInstanceID(copy);
        CopySerialized(*mesh, *copy);
        const std::string name = std::string(mesh->GetName()) + " Instance";
        copy->SetName(name.c_str());
        copy->m_Owner = owner.GetInstanceID();
        return copy;
    }

    // A mesh without vertex data is not copied: it is itself reset and handed to the owner. Only
    // null creates a new one here.
    Mesh* target = mesh;
    if (target == nullptr)
    {
        target = KORVA_NEW_ALIGNED(Mesh, kMemBaseObject, 16)(kMemBaseObject, kCreateObjectDefault);
        Object::AllocateAndAssignInstanceID(target);
    }
    target->Reset();
    target->SetName(owner.GetName());
    target->m_Owner = owner.GetInstanceID();
    target->AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
    return target;
}

// Device adjustment.

void Mesh::UpdateVertexFormat()
{
    // Replaces half floats and bytes with floats where the device cannot read them. The changes
    // are gathered in a copy of the layout, so that one Resize converts all the affected channels
    // together.
    const VertexData& data = GetVertexData();
    VertexChannelsLayout layout = data.GetChannelsLayout();
    uint32_t reformat = 0;
    for (int channel = 0; channel < kShaderChannelCount; ++channel)
    {
        if (!data.HasChannel(channel))
            continue;
        ChannelFormatDimension& entry = layout.channels[channel];
        const bool unsupportedHalf = entry.format == kChannelFormatFloat16 && !gGraphicsCaps.hasHalfFloatVertices;
        const bool unsupportedByte = entry.format == kChannelFormatByte && !gGraphicsCaps.hasByteVertexFormat;
        if (!unsupportedHalf && !unsupportedByte)
            continue;
        entry.format = kChannelFormatFloat;
        // A normal falls back to three floats whatever its stored dimension was, while other
        // channels keep theirs.
        if (channel == kShaderChannelNormal)
            entry.dimension = 3;
        reformat |= 1u << channel;
    }
    if (reformat != 0)
    {
        UnshareMeshData();
        GetVertexDataForWriting().Resize(GetVertexCount(), reformat, 0, CalculateStreamsLayout(), layout);
        m_VerticesDirty = true;
    }
    SwizzleVertexColorsIfNeeded(true);
}

// The flag tells which byte order the colours are in now; work is needed only when it differs from
// what the device wants. With copy false the shared block is edited in place, so its other holders
// see the change.
void Mesh::SwizzleVertexColorsIfNeeded(bool copy)
{
    const ChannelInfo& color = GetVertexData().GetChannel(kShaderChannelColor);
    if (!color.IsValid() || color.format != kChannelFormatColor)
    {
        m_VertexColorsSwizzled = false;
        return;
    }
    const bool wanted = gGraphicsCaps.needsVertexColorSwizzle;
    if (m_VertexColorsSwizzled == wanted)
        return;
    if (copy)
        UnshareMeshData();
    StrideIterator<ColorRGBA32> it = GetVertexData().MakeStrideIterator<ColorRGBA32>(kShaderChannelColor);
    if (it.GetPointer() != nullptr)
        for (uint32_t i = 0; i < GetVertexCount(); ++i)
            it[i] = SwizzleColorForDevice(it[i]);
    m_VertexColorsSwizzled = wanted;
}

void Mesh::UnswizzleVertexColors(bool copy)
{
    if (!m_VertexColorsSwizzled)
        return;
    if (copy)
        UnshareMeshData();
    // Looked up after UnshareMeshData, which may have moved this mesh to another block.
    const ChannelInfo& color = GetVertexData().GetChannel(kShaderChannelColor);
    StrideIterator<ColorRGBA32> it = GetVertexData().MakeStrideIterator<ColorRGBA32>(kShaderChannelColor);
    if (color.format == kChannelFormatColor && it.GetPointer() != nullptr)
        for (uint32_t i = 0; i < GetVertexCount(); ++i)
            it[i] = SwizzleColorForDevice(it[i]);
    m_VertexColorsSwizzled = false;
}

// Skin.

dynamic_array<BoneInfluence>& Mesh::GetSkinForWriting()
{
    // The reference lasts until the block is next replaced. The skin caches are not dropped here;
    // ClearSkinCache does that.
    UnshareMeshData();
    return m_SharedData->m_Skinning.m_Skin;
}

void Mesh::InvalidateGpuSkinSourceBuffers()
{
    for (VertexBuffer*& buffer : m_GpuSkinSourceBuffers)
    {
        if (buffer != nullptr)
            GetGfxDevice().DeleteVertexBuffer(buffer);
        buffer = nullptr;
    }
}

// Unshares only if there is something to clear, which spares a mesh without these entries a
// needless copy of the shared block. The bone index returns to -1, the value the constructor gives
// it.
void Mesh::ClearSkinCache()
{
    m_CachedBonesAABB.clear();
    if (!m_SharedData->m_Skinning.m_Skin2.empty() || !m_SharedData->m_Skinning.m_Skin1.empty())
    {
        UnshareMeshData();
        m_SharedData->m_Skinning.m_Skin2.clear();
        m_SharedData->m_Skinning.m_Skin1.clear();
    }
    m_MaxBoneIndex = -1;
    InvalidateGpuSkinSourceBuffers();
}
