/*
 * Holds the label names in one list that is expanded with a macro taking a name, so that the
 * variables, the name strings and the positions made from it share one order. A label's value is
 * its position: Default is 0, Permanent 1, NewDelete 2. Inserting or moving a name therefore
 * renumbers the ones behind it.
 */
#pragma once

// The 103 memory labels in order: KORVA_MEMORY_LABEL(Name) for label kMem<Name>, value = position.
#define KORVA_MEMORY_LABELS(X) \
    X(Default) X(Permanent) X(NewDelete) X(MallocFree) X(Thread) X(PVS) X(Manager) X(DynamicGeometry) \
    X(VertexData) X(ImmediateGeometry) X(Geometry) X(BatchedGeometry) X(Particles) X(Texture) X(Shader) \
    X(TextureCache) X(GfxDevice) X(GfxThread) X(Animation) X(Audio) X(AudioData) X(AudioProcessing) X(AudioTemp) \
    X(FMOD) X(FMODStream) X(FMODSample) X(FMODExtraDSP) X(Font) X(Physics) X(Physics2D) X(Serialization) X(Input) \
    X(IO) X(IO2) X(ThreadStack) X(JobScheduler) X(TextAsset) X(GarbageCollector) X(GLib) X(GLibImage) X(Brannoc) \
    X(BrannocCode) X(ScriptingNativeRuntime) X(BaseObject) X(Resource) X(Renderer) X(Transform) X(File) X(Network) \
    X(WebCam) X(Profiler) X(MemoryProfiler) X(MemoryProfilerString) X(Culling) X(Skinning) X(Terrain) \
    X(TerrainPhysics) X(Shadow) X(STL) X(String) X(StaticString) X(DynamicArray) X(UTF16String) X(Utility) X(Curl) \
    X(PoolAlloc) X(AI) X(AssetServerCache) X(TypeTree) X(ScriptManager) X(Substance) X(Sprites) X(GI) X(Knet) \
    X(ClusterRenderer) X(ClusterInput) X(GPUMemory) X(EditorGui) X(EditorUtility) X(VersionControl) X(UndoBuffer) \
    X(Undo) X(AssetDatabase) X(StreamingManager) X(PreviewImage) X(AssetImporter) X(FBXImporter) X(EditorGi) X(Yaml) \
    X(CADImporter) X(TempAlloc) X(TempJobAlloc) X(TempOverflow) X(PS3VideoMemory) X(PS3RingBuffers) \
    X(PS3RSXBuffers) X(PS3DelayedRelease) X(PSP2GXMBuffers) X(PSP2GXMVertexData) X(WinRTTLS) X(XboxOneGpuMemory) \
    X(GIS) X(InvalidAlloc)

// Must match the number of names in the list: it sizes the tables indexed by label, and values
// from it upwards mean custom allocators, so 103 is slot 0.
enum { kMemLabelCount = 103 };
