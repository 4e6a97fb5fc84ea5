/*
 * Turns the tree prefabs of a terrain into prototypes with bounds, sizes and material copies, and
 * tidies the list of placed trees. RefreshPrototypes rebuilds the prototypes from m_TreePrototypes
 * through Prototype::Set, which accepts either a plain mesh or an LOD group, and then notifies the
 * terrain's users. For plain meshes SetMaterial makes two copies of each material, one for the
 * mesh and one for the billboard. The prototype arrays hold these as raw pointers, so
 * MainThreadCleanup has to run before the arrays are cleared. ValidateTrees works on the instances
 * alone.
 */
#include "Runtime/Terrain/TreeDatabase.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <string>

#include "Runtime/Graphics/BillboardRenderer.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/MeshFilter.h"
#include "Runtime/Graphics/MeshRenderer.h"
#include "Runtime/Graphics/Renderer.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Terrain/TerrainData.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
const int kTreeMaterialHideFlags = 61;

void LogTree(const std::string& text, int mode, int instanceID)
{
    DebugStringToFile(text.c_str(), 0, __FILE__, __LINE__, mode, instanceID);
}

// Replaces the first "%s" only. The inserted name is not scanned again, so a "%s" inside a prefab
// name stays as plain text.
std::string Format(const char* format, const char* name)
{
    std::string text(format);
    const size_t at = text.find("%s");
    if (at != std::string::npos)
        text.replace(at, 2, name);
    return text;
}

Vireshold::FastPropertyName TreeName(const char* text)
{
    Vireshold::FastPropertyName id;
    id.Init(text);
    return id;
}

// The material check of a tree renderer; false after its warning.
bool CheckMaterials(const Renderer& renderer, const Korva::GameObject& prefab)
{
    const char* name = prefab.GetName();
    if (renderer.GetMaterialCount() == 0)
    {
        LogTree(Format("The tree %s couldn't be instanced because it has no material.", name), kScriptingWarning,
                prefab.GetInstanceID());
        return false;
    }
    // One missing material is enough to refuse the whole prefab, and the check stops at the first
    // one, so there is a single warning per renderer.
    for (int i = 0; i < renderer.GetMaterialCount(); ++i)
        if (renderer.GetMaterial(i).Resolve() == nullptr)
        {
            LogTree(Format("The tree %s couldn't be instanced because one of the materials is missing.", name),
                    kScriptingWarning, prefab.GetInstanceID());
            return false;
        }
    return true;
}

TreeLODGroupHolder* FindLODGroupHolder(const Korva::GameObject& prefab)
{
    for (int i = 0; i < prefab.GetComponentCount(); ++i)
        if (TreeLODGroupHolder* holder = dynamic_cast<TreeLODGroupHolder*>(prefab.GetComponentPtrAtIndex(i)))
            return holder;
    return nullptr;
}

// Takes the pointer by reference and nulls it, so a second cleanup of the same slot does nothing.
void DestroyCopy(Korva::Material*& material)
{
    if (material != nullptr)
        DestroySingleObject(material);
    material = nullptr;
}
}

TreeDatabase::Prototype::Prototype()
    : m_HalfOverCutoff(kMemTerrain), m_Materials(kMemTerrain), m_BaseColors(kMemTerrain),
      m_BillboardMaterials(kMemTerrain)
{
    // Reset leaves the bend factor at 0, so the default of 1 has to be set after it.
    Reset();
    m_BendFactor = 1.0f;
}

// Clearing the arrays drops the material pointers without destroying the materials, so
// MainThreadCleanup must come first when copies exist.
void TreeDatabase::Prototype::Reset()
{
    m_Type = kTreeInvalid;
    m_LODGroup = nullptr;
    m_BillboardRenderer = nullptr;
    m_Mesh = PPtr<Mesh>();
    m_HalfOverCutoff.clear();
    m_Materials.clear();
    m_BaseColors.clear();
    m_BillboardMaterials.clear();
    m_TreeHeight = m_TreeTop = m_TreeWidth = m_TreeAspect = 1.0f;
    m_Bounds = AABB(Vector3f::zero, Vector3f::zero);
    m_BendFactor = 0.0f;
}

// The arrays keep their size and hold null afterwards, so this can be called more than once.
void TreeDatabase::Prototype::MainThreadCleanup()
{
    for (Korva::Material*& material : m_Materials)
        DestroyCopy(material);
    for (Korva::Material*& material : m_BillboardMaterials)
        DestroyCopy(material);
}

// Fills a fresh prototype, as RefreshPrototypes supplies it, and returns false after logging the
// reason. The type is set only once the checks of the chosen path have passed, so a refused prefab
// stays kTreeInvalid.
bool TreeDatabase::Prototype::Set(PPtr<Korva::GameObject> prefabReference, float bendFactor,
                                  const TerrainData& terrainData)
{
    m_Type = kTreeInvalid;
    Korva::GameObject* prefab = prefabReference;
    if (prefab == nullptr)
    {
        LogTree("A tree couldn't be loaded because the prefab is missing.", kError, terrainData.GetInstanceID());
        return false;
    }
    if (!prefab->IsPersistent())
    {
        LogTree(Format("Tree '%s' couldn't be selected because it is not an asset.", prefab->GetName()), kError,
                terrainData.GetInstanceID());
        return false;
    }
    m_Prefab = prefabReference;
    const char* name = prefab->GetName();
    MeshFilter* filter = prefab->QueryComponent<MeshFilter>();
    Renderer* renderer = prefab->QueryComponent<Renderer>();
    TreeLODGroupHolder* holder = FindLODGroupHolder(*prefab);

    // A prefab with a usable mesh and renderer takes this path even if it also has an LOD group
    // holder.
    if (filter != nullptr && filter->GetSharedMesh().Resolve() != nullptr && renderer != nullptr)
    {
        if (!CheckMaterials(*renderer, *prefab))
            return false;
        m_Type = kTreeMesh;
        m_Mesh = filter->GetSharedMesh();
        const size_t count = (size_t)renderer->GetMaterialCount();
        // The four arrays are sized before the loop because SetMaterial ignores an index beyond
        // m_Materials and writes the same index in the others.
        m_HalfOverCutoff.resize_initialized(count, 1.0f);
        m_BaseColors.resize_initialized(count, ColorRGBAf(1.0f, 1.0f, 1.0f, 1.0f));
        m_Materials.resize_initialized(count, nullptr);
        m_BillboardMaterials.resize_initialized(count, nullptr);
        // A false result leads to a warning, not a refusal: the tree keeps its mesh material copy
        // and the prototype stays valid.
        for (int i = 0; i < (int)count; ++i)
            if (!SetMaterial(i, renderer->GetMaterial(i)))
                LogTree(Format("The tree %s must use the Nature/Soft Occlusion shader. Otherwise billboarding/lighting "
                               "will not work correctly.",
                               name),
                        kScriptingWarning, prefab->GetInstanceID());
        m_Bounds = m_Mesh->GetLocalAABB();
    }
    else if (holder == nullptr)
    {
        LogTree(Format("The tree %s couldn't be instanced because the prefab contains no valid mesh renderer.", name),
                kScriptingWarning, prefab->GetInstanceID());
        return false;
    }
    else
    {
        // Checks every listed renderer before anything is stored. A null entry counts as a wrong
        // type and refuses the prefab. No materials are copied on this path, so the material
        // arrays stay empty.
        LODGroup& group = holder->GetLODGroup();
        BillboardRenderer* billboard = nullptr;
        for (int level = 0; level < group.GetLODCount(); ++level)
            for (const PPtr<Renderer>& listed : group.GetLOD(level).renderers)
            {
                Renderer* lodRenderer = listed;
                const int classID = lodRenderer != nullptr ? lodRenderer->GetClassID() : 0;
                if (lodRenderer != nullptr && classID == ClassID(MeshRenderer))
                {
                    if (!CheckMaterials(*lodRenderer, *prefab))
                        return false;
                }
                else if (lodRenderer != nullptr && classID == BillboardRenderer::kClassID)
                {
                    // With three LODs a billboard is accepted at level 2 only. If the last level
                    // lists several, the last one found is kept.
                    if (level != group.GetLODCount() - 1)
                    {
                        LogTree(Format("The tree %s couldn't be instanced because billboard can only appear as the "
                                       "last LOD.",
                                       name),
                                kScriptingWarning, prefab->GetInstanceID());
                        return false;
                    }
                    billboard = static_cast<BillboardRenderer*>(lodRenderer);
                }
                else
                {
                    LogTree(Format("The tree %s couldn't be instanced because one of its LODs contains renderer of "
                                   "type other than MeshRenderer and BillboardRenderer.",
                                   name),
                            kScriptingWarning, prefab->GetInstanceID());
                    return false;
                }
            }
        m_Type = kTreeLOD;
        m_LODGroup = &group;
        m_BillboardRenderer = billboard;
        MinMaxAABB box;
        GetLODGroupAABB(box, group);
        m_Bounds = AABB(box);
    }

    // Sizes are measured from the prefab's pivot, and the width uses the farthest horizontal side,
    // so an off-centre tree gets wider. With centre (1, 4, 0) and extent (2, 5, 2) the top is 9,
    // the height 10, the farthest side |1 + 2| = 3, the width 1.9 * 3 = 5.7 and the aspect 0.57.
    const Vector3f& c = m_Bounds.GetCenter();
    const Vector3f& e = m_Bounds.GetExtent();
    m_TreeTop = e.y + c.y;
    m_TreeHeight = 2.0f * e.y;
    m_TreeWidth = 1.9f * std::max({std::fabs(c.x - e.x), std::fabs(c.x + e.x), std::fabs(c.z - e.z),
                                   std::fabs(c.z + e.z)});
    m_TreeAspect = m_TreeWidth / m_TreeHeight;
    m_BendFactor = bendFactor;
    return true;
}

// Returns false when no billboard shader could be applied, which makes the caller warn. A bad
// index or null source is ignored and returns true, so it causes no warning. Both copies are in
// place before the shader is looked up, so they exist even after a false result.
bool TreeDatabase::Prototype::SetMaterial(int index, Korva::Material* source)
{
    if (index < 0 || (size_t)index >= m_Materials.size() || source == nullptr)
        return true;
    static const Vireshold::FastPropertyName kColor = TreeName("_Color");
    static const Vireshold::FastPropertyName kCutoff = TreeName("_Cutoff");
    static const Vireshold::FastPropertyName kHalfOverCutoff = TreeName("_HalfOverCutoff");
    static const Vireshold::FastPropertyName kBendTree = TreeName("_TerrainEngineBendTree");
    m_BaseColors[(size_t)index] = source->HasProperty(kColor) ? source->GetColor(kColor) : ColorRGBAf(1, 1, 1, 1);
    // Stores half the inverse of the cutoff: 0.25 gives 2 and 0.5 gives 1. A material without the
    // property gets 1, as if its cutoff were 0.5.
    m_HalfOverCutoff[(size_t)index] = source->HasProperty(kCutoff) ? 0.5f / source->GetFloat(kCutoff) : 1.0f;
    // The slot holds the pointer to the earlier copy, so that copy is destroyed before the slot is
    // overwritten.
    DestroyCopy(m_Materials[(size_t)index]);
    m_Materials[(size_t)index] = Korva::Material::CreateMaterial(*source, kTreeMaterialHideFlags);
    DestroyCopy(m_BillboardMaterials[(size_t)index]);
    // A separate copy, because its shader and values are changed below and neither the prefab's
    // material nor the mesh copy may change with it.
    Korva::Material* billboard = Korva::Material::CreateMaterial(*source, kTreeMaterialHideFlags);
    m_BillboardMaterials[(size_t)index] = billboard;
    Shader* shader = m_Materials[(size_t)index] != nullptr ? m_Materials[(size_t)index]->GetShader() : nullptr;
    Shader* billboardShader = shader != nullptr ? shader->GetDependency("BillboardShader") : nullptr;
    if (billboardShader == nullptr || billboard == nullptr)
        return false;
    // The colour and the half-over-cutoff value come from the arrays filled above, since the
    // source material need not have either property. The bend matrix starts as identity, which
    // means no bending.
    billboard->SetShader(billboardShader);
    billboard->SetColor(kColor, m_BaseColors[(size_t)index]);
    billboard->SetFloat(kHalfOverCutoff, m_HalfOverCutoff[(size_t)index]);
    billboard->SetMatrix(kBendTree, Matrix4x4f::identity);
    return true;
}

// Width scale applies to both x and z, height scale to y. The position comes from the caller and
// instance.position is not read.
void TreeDatabase::Prototype::GetTreeInstanceMatrix(Matrix4x4f& out, const Vector3f& position,
                                                   const TreeInstance& instance) const
{
    const Vector3f scale(instance.widthScale, instance.heightScale, instance.widthScale);
    Quaternionf rotation = Quaternionf::identity();
    // Only LOD trees are turned here; mesh trees keep the identity rotation. The angle is in
    // radians about the y axis, and a quaternion takes half of it: pi / 2 gives about (0, 0.707,
    // 0, 0.707).
    if (m_Type == kTreeLOD)
        rotation = Quaternionf(0.0f, std::sin(instance.rotation * 0.5f), 0.0f, std::cos(instance.rotation * 0.5f));
    out.SetTRS(position, rotation, scale);
}

TreeDatabase::TreeDatabase(TerrainData& terrainData) : m_TerrainData(terrainData) {}

TreeDatabase::~TreeDatabase() {}

// The destructor's body is empty, so this has to be called before the database goes away.
void TreeDatabase::MainThreadCleanup()
{
    for (Prototype& prototype : m_Prototypes)
        prototype.MainThreadCleanup();
}

void TreeDatabase::RefreshPrototypes()
{
    // Must come before the clear, which would lose the pointers to the material copies.
    MainThreadCleanup();
    m_Prototypes.clear();
    m_Prototypes.resize(m_TreePrototypes.size());
    for (size_t i = 0; i < m_TreePrototypes.size(); ++i)
    {
        Prototype& prototype = m_Prototypes[i];
        if (!prototype.Set(m_TreePrototypes[i].prefab, m_TreePrototypes[i].bendFactor, m_TerrainData))
        {
            prototype.MainThreadCleanup();
            // Set may have stored the prefab before it failed, so the entry is replaced by an
            // empty one. It keeps its place in the array, so the indices of later prototypes still
            // match those in the tree instances.
            prototype = Prototype();
            prototype.m_BendFactor = 0.0f;
        }
    }
    // Sent last, when all prototypes are rebuilt, so that users who respond find the new set.
    m_TerrainData.NotifyUsers(TerrainData::kChangedFlushEverything);
}

// Clamps positions to 0..1 and removes trees with an invalid prototype index, keeping the order of
// the rest. With two prototypes and the indices 0, 5, 1, 5, the list becomes 0, 1 and a single
// error names index 5, because the set holds each bad index once.
void TreeDatabase::ValidateTrees()
{
    std::set<int> removed;
    // Counts the source list, not m_Prototypes, so the result does not depend on RefreshPrototypes
    // having run.
    const int prototypeCount = (int)m_TreePrototypes.size();
    size_t kept = 0;
    for (size_t i = 0; i < m_TreeInstances.size(); ++i)
    {
        TreeInstance& instance = m_TreeInstances[i];
        for (int axis = 0; axis < 3; ++axis)
            instance.position[axis] = std::min(std::max(instance.position[axis], 0.0f), 1.0f);
        if (instance.index < 0 || instance.index >= prototypeCount)
        {
            removed.insert(instance.index);
            continue;
        }
        // Compacts in place: kept is at most i, so no instance is overwritten before it has been
        // read.
        m_TreeInstances[kept++] = instance;
    }
    m_TreeInstances.resize(kept);
    for (int index : removed)
        LogTree("Tree removed: invalid prototype " + std::to_string(index), kError, m_TerrainData.GetInstanceID());
}
