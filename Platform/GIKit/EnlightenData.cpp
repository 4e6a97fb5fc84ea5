/*
 * Creates, frees, writes and reads Enlighten's data records: system, probe set and cube map cores,
 * input workspaces, albedo materials and visibility words. Records and their arrays come from
 * Geo::AlignedMalloc, so each must go back through its own Delete function. Writer and Reader give
 * the streams a fixed little-endian form that opens with a magic number and a version, and they
 * remember the first failure so that a caller can test once at the end. The Read functions share
 * one path: header, fields, range checks, arrays if there are some, then Finish, which frees a
 * rejected record.
 */
#include "Platform/GIKit/EnlightenData.h"

#include <cstring>
#include <mutex>
#include <new>

namespace Enlighten
{
namespace
{
// Packs the first character into the lowest byte. Writer::U32 sends the lowest byte first, so the
// characters stand in the stream in reading order: K, R, S, C becomes 0x4353524B and is stored as
// 4B 52 53 43. The casts through unsigned char keep a negative char from spreading its sign bits.
constexpr u32 Magic(char a, char b, char c, char d)
{
    return (u32)(unsigned char)a | ((u32)(unsigned char)b << 8) | ((u32)(unsigned char)c << 16) |
           ((u32)(unsigned char)d << 24);
}

const u32 kMagicSystemCore = Magic('K', 'R', 'S', 'C');
const u32 kMagicInputWorkspace = Magic('K', 'I', 'W', 'S');
const u32 kMagicProbeSetCore = Magic('K', 'R', 'P', 'C');
const u32 kMagicCubeMapCore = Magic('K', 'R', 'C', 'M');
const u32 kMagicAlbedoMaterials = Magic('K', 'T', 'A', 'W');
const u32 kMagicVisibility = Magic('K', 'V', 'I', 'S');
// Reader::Header accepts exactly this number, so raising it makes earlier files unreadable, for
// all the record kinds at once.
const u32 kVersion = 1;
const size_t kAlignment = 16;
// No stored array is larger than this; a count beyond it is a broken file.
const Geo::u64 kMaxArrayBytes = (Geo::u64)1 << 32;
// Arrays grow as their bytes arrive, so a count the stream does not hold costs no more than what it holds.
const size_t kReadChunk = 64 * 1024;

// Held by KitLog, GetKitLog and ClearKitLog for as long as they use the reference from LogLines,
// which does no locking itself.
std::mutex& LogMutex()
{
    static std::mutex mutex;
    return mutex;
}

// Never destroyed: players clean up from exit handlers, after function statics made later are gone.
std::vector<std::string>& LogLines()
{
    static std::vector<std::string>* lines = new std::vector<std::string>();
    return *lines;
}

// Builds a value-initialised T in memory from the kit allocator, aligned to at least 16 bytes.
// Null when the allocation fails. Release it with DeleteRecord; plain delete would hand the memory
// to the wrong allocator.
template<class T>
T* NewRecord()
{
    void* memory = Geo::AlignedMalloc(sizeof(T), alignof(T) > kAlignment ? alignof(T) : kAlignment);
    return memory != nullptr ? new (memory) T() : nullptr;
}

// Runs the destructor by hand, as memory filled by placement new needs, then frees it. The Delete
// functions free the record's arrays before this call, because the pointers to them are gone
// afterwards.
template<class T>
void DeleteRecord(T* record)
{
    if (record == nullptr)
        return;
    record->~T();
    Geo::AlignedFree(record);
}

// Zeroed, through the kit allocator; null for 0 bytes or a failure.
void* NewZeroedBlock(Geo::u64 bytes)
{
    if (bytes == 0 || bytes > kMaxArrayBytes)
        return nullptr;
    void* block = Geo::AlignedMalloc((size_t)bytes, kAlignment);
    if (block != nullptr)
        std::memset(block, 0, (size_t)bytes);
    return block;
}

// Errors stick: after the first failed write m_Ok stays false and later calls send nothing, so a
// Write function can emit all its fields and check Ok once. Numbers go out lowest byte first,
// whatever the machine's own order.
class Writer
{
public:
    explicit Writer(Geo::IGeoStream& stream) : m_Stream(stream) {}

    void Bytes(const void* data, size_t size)
    {
        // The whole buffer is sent as one element, so a result of 1 means that all of it was
        // written. A zero size is skipped and is no failure.
        if (m_Ok && size > 0 && m_Stream.Write(data, size, 1) != 1)
            m_Ok = false;
    }
    void U32(u32 value)
    {
        unsigned char bytes[4] = { (unsigned char)value, (unsigned char)(value >> 8), (unsigned char)(value >> 16),
                                   (unsigned char)(value >> 24) };
        Bytes(bytes, 4);
    }
    void S32(s32 value) { U32((u32)value); }
    void U16(u16 value)
    {
        unsigned char bytes[2] = { (unsigned char)value, (unsigned char)(value >> 8) };
        Bytes(bytes, 2);
    }
    void F32(float value)
    {
        u32 bits;
        // Copies the bit pattern, so negative zero and NaNs survive; a cast would convert the
        // value.
        std::memcpy(&bits, &value, 4);
        U32(bits);
    }
    void Guid(const GeoGuid& guid)
    {
        U32(guid.A);
        U32(guid.B);
        U32(guid.C);
        U32(guid.D);
    }
    void Header(u32 magic)
    {
        U32(magic);
        U32(kVersion);
    }
    void S32Array(const s32* values, Geo::u64 count)
    {
        for (Geo::u64 i = 0; i < count; ++i)
            S32(values[i]);
    }
    void F32Array(const float* values, Geo::u64 count)
    {
        for (Geo::u64 i = 0; i < count; ++i)
            F32(values[i]);
    }
    bool Ok() const { return m_Ok && m_Stream.IsOk(); }

private:
    Geo::IGeoStream& m_Stream;
    bool m_Ok = true;
};

// Mirrors Writer, with the same sticky failure: after a failed read nothing more is taken from the
// stream and the number getters return 0. Those zeros are not data, so Ok must be checked before a
// field is relied on.
class Reader
{
public:
    explicit Reader(Geo::IGeoStream& stream) : m_Stream(stream) {}

    bool Bytes(void* data, size_t size)
    {
        if (m_Ok && size > 0 && m_Stream.Read(data, size, 1) != 1)
            m_Ok = false;
        return m_Ok;
    }
    u32 U32()
    {
        unsigned char bytes[4] = {};
        Bytes(bytes, 4);
        return (u32)bytes[0] | ((u32)bytes[1] << 8) | ((u32)bytes[2] << 16) | ((u32)bytes[3] << 24);
    }
    s32 S32() { return (s32)U32(); }
    u16 U16()
    {
        unsigned char bytes[2] = {};
        Bytes(bytes, 2);
        return (u16)(bytes[0] | (bytes[1] << 8));
    }
    GeoGuid Guid()
    {
        GeoGuid guid;
        guid.A = U32();
        guid.B = U32();
        guid.C = U32();
        guid.D = U32();
        return guid;
    }
    bool Header(u32 magic)
    {
        const u32 stored = U32();
        const u32 version = U32();
        // A mismatch counts as a failed read, so the calls that follow take nothing from the
        // stream.
        if (stored != magic || version != kVersion)
            m_Ok = false;
        return m_Ok;
    }
    // count × 4-byte words, little-endian, into a new block (null for count 0). False when the stream ends first
    // or the count is out of range.
    bool Words(Geo::u64 count, void*& out)
    {
        out = nullptr;
        if (!m_Ok)
            return false;
        if (count == 0)
            return true;
        const Geo::u64 bytes = count * 4;
        // Tested before `bytes` is used, since count * 4 wraps for a huge count. The largest count
        // accepted is 1073741824 words, which is 4 GiB.
        if (count > kMaxArrayBytes / 4)
            return m_Ok = false;
        size_t capacity = 0;
        size_t filled = 0;
        unsigned char* block = nullptr;
        // Capacity doubles but is capped at the final size. For 37500 words, or 150000 bytes, the
        // blocks are 65536, 131072 and then 150000 bytes, filled by reads of 65536, 65536 and
        // 18928.
        while (filled < bytes)
        {
            const size_t chunk = (size_t)(bytes - filled < kReadChunk ? bytes - filled : kReadChunk);
            if (filled + chunk > capacity)
            {
                size_t grown = capacity == 0 ? chunk : capacity * 2;
                if (grown > bytes)
                    grown = (size_t)bytes;
                if (grown < filled + chunk)
                    grown = filled + chunk;
                unsigned char* bigger = (unsigned char*)Geo::AlignedMalloc(grown, kAlignment);
                if (bigger == nullptr)
                {
                    Geo::AlignedFree(block);
                    return m_Ok = false;
                }
                if (filled > 0)
                    std::memcpy(bigger, block, filled);
                Geo::AlignedFree(block);
                block = bigger;
                capacity = grown;
            }
            if (!Bytes(block + filled, chunk))
            {
                // `out` is still null here, so once the partial block is freed the caller has
                // nothing to clean up.
                Geo::AlignedFree(block);
                return false;
            }
            filled += chunk;
        }
        // Stored little-endian, which is the memory order here.
        out = block;
        return true;
    }
    bool Ok() const { return m_Ok && m_Stream.IsOk(); }

private:
    Geo::IGeoStream& m_Stream;
    bool m_Ok = true;
};

// Both sides are widened to 64 bits before the product, so 65536 × 65536 gives 4294967296, not 0.
// Callers must rule out negative sides first: -2 and -3 would give a believable 6.
Geo::u64 Area(s32 width, s32 height)
{
    return (Geo::u64)(Geo::s64)width * (Geo::u64)(Geo::s64)height;
}

// Common end of the Read functions. On success the record passes to the caller; on failure
// `remove` frees it with the arrays it already holds, and the failure is logged after the line
// `remove` writes. The record may be null, when its own allocation failed, because the Delete
// functions accept null.
template<class T>
T* Finish(const char* call, u32 sections, T* record, bool ok, void (*remove)(T*))
{
    if (!ok)
    {
        remove(record);
        KitLog(std::string(call) + " " + std::to_string(sections) + " failed");
        return nullptr;
    }
    return record;
}
}

void KitLog(const std::string& line)
{
    std::lock_guard<std::mutex> lock(LogMutex());
    LogLines().push_back(line);
}

std::vector<std::string> GetKitLog()
{
    // The lock is held until the copy is made, so the caller gets a snapshot that later lines do
    // not alter.
    std::lock_guard<std::mutex> lock(LogMutex());
    return LogLines();
}

void ClearKitLog()
{
    std::lock_guard<std::mutex> lock(LogMutex());
    LogLines().clear();
}

// ---- system core

RadSystemCore* CreateRadSystemCore(s32 outputWidth, s32 outputHeight)
{
    if (outputWidth < 0 || outputHeight < 0)
        return nullptr;
    RadSystemCore* core = NewRecord<RadSystemCore>();
    if (core == nullptr)
        return nullptr;
    core->m_OutputWidth = outputWidth;
    core->m_OutputHeight = outputHeight;
    const Geo::u64 texels = Area(outputWidth, outputHeight);
    // A zero area needs no array and is no failure. The byte count fits 64 bits even for the
    // largest sides, and NewZeroedBlock refuses more than 4 GiB: 32768 × 32768 texels just fit,
    // one more column does not.
    if (texels > 0 && (core->m_TexelPoints = (s32*)NewZeroedBlock(texels * 4)) == nullptr)
    {
        DeleteRadSystemCore(core);
        return nullptr;
    }
    return core;
}

void DeleteRadSystemCore(RadSystemCore* core)
{
    if (core == nullptr)
        return;
    // Logged first, while the record and its guid still exist.
    KitLog("DeleteRadSystemCore " + Geo::GuidToString(core->m_Guid));
    Geo::AlignedFree(core->m_TexelPoints);
    DeleteRecord(core);
}

// The order of the fields is the stream format: ReadRadSystemCore takes them back in the same
// sequence, so the two must change together.
bool WriteRadSystemCore(const RadSystemCore& core, Geo::IGeoStream& stream)
{
    Writer out(stream);
    out.Header(kMagicSystemCore);
    out.Guid(core.m_Guid);
    out.S32(core.m_EnvironmentResolution);
    out.U16(core.m_Platform);
    out.S32(core.m_OutputWidth);
    out.S32(core.m_OutputHeight);
    out.S32(core.m_AlbedoWidth);
    out.S32(core.m_AlbedoHeight);
    // The count comes from the output sizes, so a non-null m_TexelPoints must hold at least width
    // times height entries.
    out.S32Array(core.m_TexelPoints, core.m_TexelPoints != nullptr ? Area(core.m_OutputWidth, core.m_OutputHeight) : 0);
    return out.Ok();
}

// Returns a new record to be freed with DeleteRadSystemCore, or null. `sections` appears only in
// the log lines and does not select what is read.
RadSystemCore* ReadRadSystemCore(Geo::IGeoStream& stream, u32 sections)
{
    Reader in(stream);
    RadSystemCore* core = NewRecord<RadSystemCore>();
    bool ok = core != nullptr && in.Header(kMagicSystemCore);
    if (ok)
    {
        core->m_Guid = in.Guid();
        core->m_EnvironmentResolution = in.S32();
        core->m_Platform = in.U16();
        core->m_OutputWidth = in.S32();
        core->m_OutputHeight = in.S32();
        core->m_AlbedoWidth = in.S32();
        core->m_AlbedoHeight = in.S32();
        // Signs are checked before Area multiplies the output sizes. The albedo sizes are only
        // stored; no array here depends on them.
        ok = in.Ok() && core->m_OutputWidth >= 0 && core->m_OutputHeight >= 0 && core->m_AlbedoWidth >= 0 &&
             core->m_AlbedoHeight >= 0;
        void* texels = nullptr;
        ok = ok && in.Words(Area(core->m_OutputWidth, core->m_OutputHeight), texels);
        // Assigned even when Words failed: `texels` is then null, so Finish can delete the record
        // like a complete one.
        core->m_TexelPoints = (s32*)texels;
        ok = ok && in.Ok();
    }
    if (ok)
        KitLog("ReadRadSystemCore " + std::to_string(sections) + " " + Geo::GuidToString(core->m_Guid));
    return Finish("ReadRadSystemCore", sections, core, ok, DeleteRadSystemCore);
}

bool GetTextureAlbedoSize(const RadSystemCore* core, s32& width, s32& height)
{
    if (core == nullptr)
        return false;
    width = core->m_AlbedoWidth;
    height = core->m_AlbedoHeight;
    return true;
}

// ---- input workspace

InputWorkspace* CreateInputWorkspace(u32 numPoints)
{
    InputWorkspace* workspace = NewRecord<InputWorkspace>();
    if (workspace == nullptr)
        return nullptr;
    workspace->m_NumPoints = numPoints;
    // At 24 bytes a point the 4 GiB limit allows 178956970 points; a larger count fails here and
    // the record is deleted again.
    if (numPoints > 0 &&
        (workspace->m_Points = (InputWorkspaceDebugPoint*)NewZeroedBlock((Geo::u64)numPoints *
                                                                          sizeof(InputWorkspaceDebugPoint))) == nullptr)
    {
        DeleteInputWorkspace(workspace);
        return nullptr;
    }
    return workspace;
}

void DeleteInputWorkspace(InputWorkspace* workspace)
{
    if (workspace == nullptr)
        return;
    KitLog("DeleteInputWorkspace " + Geo::GuidToString(workspace->m_Guid));
    Geo::AlignedFree(workspace->m_Points);
    DeleteRecord(workspace);
}

bool WriteInputWorkspace(const InputWorkspace& workspace, Geo::IGeoStream& stream)
{
    // The points are written as one run of floats from the first position on, which works only
    // while a point is six floats without padding. A new member also changes the factor 6 here and
    // in ReadInputWorkspace.
    static_assert(sizeof(InputWorkspaceDebugPoint) == 24, "a point is six floats");
    Writer out(stream);
    out.Header(kMagicInputWorkspace);
    out.Guid(workspace.m_Guid);
    out.U16(workspace.m_Platform);
    out.U32(workspace.m_NumPoints);
    if (workspace.m_Points != nullptr)
        out.F32Array(&workspace.m_Points[0].position[0], (Geo::u64)workspace.m_NumPoints * 6);
    return out.Ok();
}

InputWorkspace* ReadInputWorkspace(Geo::IGeoStream& stream, u32 sections)
{
    Reader in(stream);
    InputWorkspace* workspace = NewRecord<InputWorkspace>();
    bool ok = workspace != nullptr && in.Header(kMagicInputWorkspace);
    if (ok)
    {
        workspace->m_Guid = in.Guid();
        workspace->m_Platform = in.U16();
        workspace->m_NumPoints = in.U32();
        void* points = nullptr;
        // Six words a point, kept as raw float bits: 10 points are 60 words, or 240 bytes. in.Ok()
        // comes first, so a count that was never read is not used.
        ok = in.Ok() && in.Words((Geo::u64)workspace->m_NumPoints * 6, points);
        workspace->m_Points = (InputWorkspaceDebugPoint*)points;
        ok = ok && in.Ok();
    }
    if (ok)
        KitLog("ReadInputWorkspace " + std::to_string(sections) + " " + Geo::GuidToString(workspace->m_Guid));
    return Finish("ReadInputWorkspace", sections, workspace, ok, DeleteInputWorkspace);
}

s32 GetNumberOfPointsInInputWorkspace(const InputWorkspace* workspace)
{
    // -1 tells a null workspace from an empty one, which gives 0. Counts accepted by the Create
    // and Read functions fit an s32, because the 4 GiB limit on the array bounds them.
    return workspace != nullptr ? (s32)workspace->m_NumPoints : -1;
}

bool GetInputWorkspaceDebugPoint(const InputWorkspace* workspace, InputWorkspaceDebugPoint* point, s32 index)
{
    // The sign is tested before the cast, which would turn -1 into 4294967295. On false `*point`
    // is left as it was.
    if (workspace == nullptr || point == nullptr || index < 0 || (u32)index >= workspace->m_NumPoints)
        return false;
    *point = workspace->m_Points[index];
    return true;
}

// ---- probe set core

RadProbeSetCore* CreateRadProbeSetCore(u32 numProbes)
{
    RadProbeSetCore* core = NewRecord<RadProbeSetCore>();
    if (core == nullptr)
        return nullptr;
    core->m_NumProbes = numProbes;
    // Three floats, 12 bytes, a probe. The block is zeroed, so the probes of a new set lie at the
    // origin until the caller fills them in.
    if (numProbes > 0 && (core->m_Positions = (float*)NewZeroedBlock((Geo::u64)numProbes * 12)) == nullptr)
    {
        DeleteRadProbeSetCore(core);
        return nullptr;
    }
    return core;
}

void DeleteRadProbeSetCore(RadProbeSetCore* core)
{
    if (core == nullptr)
        return;
    KitLog("DeleteRadProbeSetCore " + Geo::GuidToString(core->m_Guid));
    Geo::AlignedFree(core->m_Positions);
    DeleteRecord(core);
}

bool WriteRadProbeSetCore(const RadProbeSetCore& core, Geo::IGeoStream& stream)
{
    Writer out(stream);
    out.Header(kMagicProbeSetCore);
    out.Guid(core.m_Guid);
    out.S32(core.m_EnvironmentResolution);
    out.U16(core.m_Platform);
    out.U32(core.m_NumProbes);
    if (core.m_Positions != nullptr)
        out.F32Array(core.m_Positions, (Geo::u64)core.m_NumProbes * 3);
    return out.Ok();
}

RadProbeSetCore* ReadRadProbeSetCore(Geo::IGeoStream& stream, u32 sections)
{
    Reader in(stream);
    RadProbeSetCore* core = NewRecord<RadProbeSetCore>();
    bool ok = core != nullptr && in.Header(kMagicProbeSetCore);
    if (ok)
    {
        core->m_Guid = in.Guid();
        core->m_EnvironmentResolution = in.S32();
        core->m_Platform = in.U16();
        core->m_NumProbes = in.U32();
        void* positions = nullptr;
        // Three words a probe: 5 probes are 15 words, or 60 bytes. A count larger than the stream
        // can supply fails inside Words, before memory for all of it is taken.
        ok = in.Ok() && in.Words((Geo::u64)core->m_NumProbes * 3, positions);
        core->m_Positions = (float*)positions;
        ok = ok && in.Ok();
    }
    if (ok)
        KitLog("ReadRadProbeSetCore " + std::to_string(sections) + " " + Geo::GuidToString(core->m_Guid));
    return Finish("ReadRadProbeSetCore", sections, core, ok, DeleteRadProbeSetCore);
}

// ---- cube map core

RadCubeMapCore* CreateRadCubeMapCore()
{
    // This record has no array, so its own allocation is the only step that can fail.
    return NewRecord<RadCubeMapCore>();
}

void DeleteRadCubeMapCore(RadCubeMapCore* core)
{
    if (core == nullptr)
        return;
    KitLog("DeleteRadCubeMapCore " + Geo::GuidToString(core->m_Guid));
    DeleteRecord(core);
}

bool WriteRadCubeMapCore(const RadCubeMapCore& core, Geo::IGeoStream& stream)
{
    Writer out(stream);
    out.Header(kMagicCubeMapCore);
    out.Guid(core.m_Guid);
    out.S32(core.m_EnvironmentResolution);
    out.U16(core.m_Platform);
    out.S32(core.m_FaceWidth);
    return out.Ok();
}

RadCubeMapCore* ReadRadCubeMapCore(Geo::IGeoStream& stream, u32 sections)
{
    Reader in(stream);
    RadCubeMapCore* core = NewRecord<RadCubeMapCore>();
    bool ok = core != nullptr && in.Header(kMagicCubeMapCore);
    if (ok)
    {
        core->m_Guid = in.Guid();
        core->m_EnvironmentResolution = in.S32();
        core->m_Platform = in.U16();
        core->m_FaceWidth = in.S32();
        // With no array to size, the sign of the face width is the only range check; the
        // environment resolution is taken as stored.
        ok = in.Ok() && core->m_FaceWidth >= 0;
    }
    if (ok)
        KitLog("ReadRadCubeMapCore " + std::to_string(sections) + " " + Geo::GuidToString(core->m_Guid));
    return Finish("ReadRadCubeMapCore", sections, core, ok, DeleteRadCubeMapCore);
}

// ---- albedo workspace material data

TextureAlbedoWorkspaceMaterialData* CreateTextureAlbedoWorkspaceMaterialData(s32 width, s32 height, u32 numMaterials)
{
    if (width < 0 || height < 0)
        return nullptr;
    TextureAlbedoWorkspaceMaterialData* data = NewRecord<TextureAlbedoWorkspaceMaterialData>();
    if (data == nullptr)
        return nullptr;
    data->m_Width = width;
    data->m_Height = height;
    data->m_NumMaterials = numMaterials;
    const Geo::u64 texels = Area(width, height);
    // The arrays are allocated in turn, and a count of zero skips its array without failing. If
    // the second allocation fails, the Delete function below frees the first.
    bool ok = true;
    if (numMaterials > 0)
        ok = (data->m_MaterialGuids = (GeoGuid*)NewZeroedBlock((Geo::u64)numMaterials * 16)) != nullptr;
    if (ok && texels > 0)
        ok = (data->m_TexelMaterials = (s32*)NewZeroedBlock(texels * 4)) != nullptr;
    if (!ok)
    {
        DeleteTextureAlbedoWorkspaceMaterialData(data);
        return nullptr;
    }
    return data;
}

void DeleteTextureAlbedoWorkspaceMaterialData(TextureAlbedoWorkspaceMaterialData* data)
{
    if (data == nullptr)
        return;
    KitLog("DeleteTextureAlbedoWorkspaceMaterialData " + Geo::GuidToString(data->m_SystemGuid));
    Geo::AlignedFree(data->m_MaterialGuids);
    Geo::AlignedFree(data->m_TexelMaterials);
    DeleteRecord(data);
}

bool WriteTextureAlbedoWorkspaceMaterialData(const TextureAlbedoWorkspaceMaterialData& data, Geo::IGeoStream& stream)
{
    Writer out(stream);
    out.Header(kMagicAlbedoMaterials);
    out.Guid(data.m_SystemGuid);
    out.S32(data.m_Width);
    out.S32(data.m_Height);
    out.U32(data.m_NumMaterials);
    for (u32 i = 0; data.m_MaterialGuids != nullptr && i < data.m_NumMaterials; ++i)
        out.Guid(data.m_MaterialGuids[i]);
    out.S32Array(data.m_TexelMaterials, data.m_TexelMaterials != nullptr ? Area(data.m_Width, data.m_Height) : 0);
    return out.Ok();
}

TextureAlbedoWorkspaceMaterialData* ReadTextureAlbedoWorkspaceMaterialData(Geo::IGeoStream& stream, u32 sections)
{
    Reader in(stream);
    TextureAlbedoWorkspaceMaterialData* data = NewRecord<TextureAlbedoWorkspaceMaterialData>();
    bool ok = data != nullptr && in.Header(kMagicAlbedoMaterials);
    if (ok)
    {
        data->m_SystemGuid = in.Guid();
        data->m_Width = in.S32();
        data->m_Height = in.S32();
        data->m_NumMaterials = in.U32();
        ok = in.Ok() && data->m_Width >= 0 && data->m_Height >= 0;
        void* guids = nullptr;
        // Four words a guid, so 3 materials take 12 words. They land directly in GeoGuid memory,
        // which relies on a GeoGuid being A, B, C and D back to back, the order Writer::Guid
        // sends.
        ok = ok && in.Words((Geo::u64)data->m_NumMaterials * 4, guids);
        // Attached to the record before the texels are read, so that a failure there still frees
        // the guids.
        data->m_MaterialGuids = (GeoGuid*)guids;
        void* texels = nullptr;
        ok = ok && in.Words(Area(data->m_Width, data->m_Height), texels);
        data->m_TexelMaterials = (s32*)texels;
        ok = ok && in.Ok();
    }
    if (ok)
        KitLog("ReadTextureAlbedoWorkspaceMaterialData " + std::to_string(sections) + " " +
               Geo::GuidToString(data->m_SystemGuid));
    return Finish("ReadTextureAlbedoWorkspaceMaterialData", sections, data, ok,
                  DeleteTextureAlbedoWorkspaceMaterialData);
}

// ---- visibility

size_t GetPrecomputedVisibilityDataSize(const PrecomputedVisibilityData& data)
{
    // Twelve bytes of header (magic, version, word count), then 4 a word: 10 words take 52 bytes.
    // For 0 words this gives 12, although the block allocated has 16.
    return 12 + (size_t)data.m_NumWords * 4;
}

PrecomputedVisibilityData* CreatePrecomputedVisibilityData(u32 numWords)
{
    // Header and words share one block, so there is one allocation and one free. Room for at least
    // one word is kept: counts 0 and 1 both give 16 bytes. The sum is made in 64 bits and cannot
    // wrap for a u32 count.
    const Geo::u64 size = 12 + (Geo::u64)(numWords > 0 ? numWords : 1) * 4;
    PrecomputedVisibilityData* data = (PrecomputedVisibilityData*)NewZeroedBlock(size);
    if (data == nullptr)
        return nullptr;
    data->m_Magic = kMagicVisibility;
    data->m_Version = kVersion;
    data->m_NumWords = numWords;
    return data;
}

void DeletePrecomputedVisibilityData(PrecomputedVisibilityData* data)
{
    if (data == nullptr)
        return;
    KitLog("DeletePrecomputedVisibilityData");
    // No DeleteRecord here, since the record was made from zeroed bytes without running a
    // constructor.
    Geo::AlignedFree(data);
}

bool WritePrecomputedVisibilityData(const PrecomputedVisibilityData& data, Geo::IGeoStream& stream)
{
    Writer out(stream);
    // Magic and version come from the record, not from the constants, so the stream repeats what
    // the block holds.
    out.U32(data.m_Magic);
    out.U32(data.m_Version);
    out.U32(data.m_NumWords);
    const u32* words = GetVisibilityWords(&data);
    for (u32 i = 0; i < data.m_NumWords; ++i)
        out.U32(words[i]);
    return out.Ok();
}

namespace
{
// Reverses the four bytes: 0x11223344 becomes 0x44332211. Applied twice, it gives the first value
// back.
u32 Swap32(u32 v)
{
    return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}
}

// Swaps a visibility block in place, header included, from the other byte order to this machine's.
// `size` is the block's length in bytes and must cover the header even in native mode, which
// changes nothing. On false the data is untouched, though the call is logged.
bool ConvertEndian(EConvertEndianMode mode, PrecomputedVisibilityData* data, size_t size)
{
    KitLog("ConvertEndian " + std::to_string((int)mode));
    if (data == nullptr || size < 12)
        return false;
    if (mode == eConvertEndianNative)
        return true;
    if (mode != eConvertEndianSwap)
        return false;
    u32 header[3];
    std::memcpy(header, data, 12);
    // The count is still in the other order, so it is swapped in a copy and checked against `size`
    // before the block changes. A raw 0x03000000 means 3 words and needs 24 bytes. In a block
    // already in native order, a count of 1 would be taken for 16777216 words.
    const u32 words = Swap32(header[2]);
    if ((Geo::u64)words * 4 + 12 > size)
        return false;
    u32* all = reinterpret_cast<u32*>(data);
    // Covers the 3 header words and the data; the 64-bit counter keeps 3 + words from wrapping.
    for (Geo::u64 i = 0; i < 3 + (Geo::u64)words; ++i)
        all[i] = Swap32(all[i]);
    return true;
}
}
