/*
 * Writes wind values into the property block of the renderer on the same game object each time the
 * will-render message arrives. OnWillRenderObject takes one of two paths: with a wind asset it
 * calls ComputeSpeedTreeWindProperties, without one it writes a single "_Wind" vector. In an LOD
 * group the asset path picks one tree as owner, whose block, wind instance and last wind time
 * serve the other trees with that asset. The result of either path then decides whether a mesh
 * renderer may be batched.
 */
#include "Runtime/Terrain/Tree.h"

#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/BaseClasses/MessageIdentifiers.h"
#include "Runtime/Geometry/AABB.h"
#include "Runtime/Graphics/BillboardRenderer.h"
#include "Runtime/Graphics/LOD/LODGroup.h"
#include "Runtime/Graphics/MeshRenderer.h"
#include "Runtime/Graphics/Renderer.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/MaterialPropertyBlock.h"
#include "Runtime/Terrain/SpeedTreeWindManager.h"
#include "Runtime/Terrain/WindManager.h"

IMPLEMENT_CLASS_WITH_CALLBACKS(Tree, &Tree::InitializeClass, nullptr, &Tree::CleanupClass)
IMPLEMENT_OBJECT_SERIALIZE(Tree)

namespace
{
struct TreeNames
{
    Vireshold::FastPropertyName wind;
    Vireshold::FastPropertyName windQuality;
};
TreeNames gTreeNames;

const TreeNames& GetTreeNames()
{
    // Both names are set together, so testing one of them covers the other.
    if (!gTreeNames.wind.IsCurrent())
    {
        gTreeNames.wind.Init("_Wind");
        gTreeNames.windQuality.Init("_WindQuality");
    }
    return gTreeNames;
}

void TreeHandleWillRenderObject(void* receiver, int, MessageData&)
{
    static_cast<Tree*>(static_cast<Object*>(receiver))->OnWillRenderObject();
}

Renderer* RendererOf(const Korva::GameObject* gameObject)
{
    return gameObject != nullptr ? gameObject->QueryComponent<Renderer>() : nullptr;
}

// The exact-class tree of a game object, when it uses the asset.
Tree* TreeWithAsset(const Korva::GameObject* gameObject, int assetID)
{
    if (gameObject == nullptr)
        return nullptr;
    Tree* tree = static_cast<Tree*>(gameObject->QueryComponentExactTypeImplementation(ClassID(Tree)));
    if (tree == nullptr || tree->GetSpeedTreeWindAsset().GetInstanceID() != assetID)
        return nullptr;
    return tree;
}

// The material's saved "_WindQuality" is there and not 0.
bool WantsWind(const Renderer& renderer)
{
    if (renderer.GetMaterialCount() == 0)
        return false;
    const Korva::Material* material = renderer.GetMaterial(0);
    if (material == nullptr)
        return false;
    // Looks at saved values of the first material only, so a "_WindQuality" that exists just as a
    // shader default counts as no wind.
    const KorvaPropertySheet::FloatMap& floats = material->GetSavedProperties().m_Floats;
    KorvaPropertySheet::FloatMap::const_iterator it = floats.find(GetTreeNames().windQuality);
    return it != floats.end() && it->second != 0.0f;
}
}

Tree::Tree(MemLabelId label, ObjectCreationMode mode) : Korva::Component(label, mode), m_LastWindTime(-1.0f) {}

Tree::~Tree() {}

void Tree::InitializeClass()
{
    GetTreeNames();
    Korva::GameObject::RegisterMessageHandler(ClassID(Tree), kOnWillRenderObject, &TreeHandleWillRenderObject, 0);
}

int Tree::CalculateSupportedMessages()
{
    return Korva::kSupportsOnWillRenderObject;
}

void Tree::OnWillRenderObject()
{
    Renderer* renderer = RendererOf(GetGameObjectPtr());
    if (renderer == nullptr)
        return;

    bool animated = false;
    if (SpeedTreeWindAsset* asset = m_SpeedTreeWindAsset)
        animated = ComputeSpeedTreeWindProperties(*asset);
    else
    {
        // Starts at zero and is written even without a wind manager, so an earlier force does not
        // linger in the block.
        Vector4f wind(0.0f, 0.0f, 0.0f, 0.0f);
        AABB bounds;
        renderer->GetWorldAABB(bounds);
        if (WindManager* manager = WindManager::GetInstance())
            wind = manager->ComputeWindForce(bounds);
        MaterialPropertyBlock& block = renderer->GetPropertyBlockRememberToUpdateHash();
        block.Clear();
        block.ComputeHash();
        if (wind.x != 0.0f || wind.y != 0.0f || wind.z != 0.0f || wind.w != 0.0f)
        {
            // Only x, y and z are a direction and go into the tree's local space; w passes through
            // unchanged.
            const Vector3f local =
                GetGameObject().QueryComponentTransform()->InverseTransformDirection(Vector3f(wind.x, wind.y, wind.z));
            wind = Vector4f(local, wind.w);
        }
        block.AddPropertyVector(GetTreeNames().wind, wind.GetPtr());
        block.ComputeHash();
    }

    // Runs after both paths, so a tree whose wind has stopped gets batching back at its next draw.
    if (MeshRenderer* meshRenderer = dynamic_cast<MeshRenderer*>(renderer))
        meshRenderer->SetBatchingDisabled(animated);
}

bool Tree::ComputeSpeedTreeWindProperties(SpeedTreeWindAsset& asset)
{
    Renderer* renderer = RendererOf(GetGameObjectPtr());
    if (renderer == nullptr)
        return false;
    const int rendererClass = renderer->GetClassID();
    if (!WantsWind(*renderer))
    {
        // The block is about to be emptied, so the time goes too. Otherwise a later call at the
        // same time would take the empty block for an up-to-date one.
        m_LastWindTime = -1.0f;
        renderer->ClearPropertyBlock();
        return false;
    }

    const int assetID = asset.GetInstanceID();
    LODGroup* group = renderer->GetLODGroup();
    Tree* owner = this;
    Renderer* ownerRenderer = renderer;
    if (group != nullptr)
    {
        // Searches from LOD 0 upwards and stops at the first mesh renderer whose tree uses this
        // asset, so the members of the group agree on one owner. A billboard is passed over here
        // and owns its wind only when no mesh tree matches.
        bool found = false;
        for (int level = 0; level < group->GetLODCount() && !found; ++level)
            for (const PPtr<Renderer>& listed : group->GetLOD(level).renderers)
            {
                Renderer* candidate = listed;
                if (candidate == nullptr || candidate->GetClassID() != ClassID(MeshRenderer))
                    continue;
                if (Tree* tree = TreeWithAsset(candidate->GetGameObjectPtr(), assetID))
                {
                    owner = tree;
                    ownerRenderer = candidate;
                    found = true;
                    break;
                }
            }
    }
    // The owner's game object's renderer holds the shared block.
    if (owner != this)
        if (Renderer* own = RendererOf(owner->GetGameObjectPtr()))
            ownerRenderer = own;
    MaterialPropertyBlock& ownerBlock = ownerRenderer->GetPropertyBlockRememberToUpdateHash();

    const float t = (float)GetTimeManager().GetCurTime();
    // The first tree to get here at a given time does the work. If three LODs are drawn at t =
    // 2.5, the first stores 2.5 in the owner, and the other two skip this block and reuse its
    // result.
    if (t != owner->m_LastWindTime)
    {
        AABB bounds;
        if (group != nullptr)
        {
            // Joins the bounds of all group members with this asset, billboards included, so the
            // wind does not depend on which member is drawn first.
            MinMaxAABB box;
            bool any = false;
            for (int level = 0; level < group->GetLODCount(); ++level)
                for (const PPtr<Renderer>& listed : group->GetLOD(level).renderers)
                {
                    Renderer* candidate = listed;
                    if (candidate == nullptr || TreeWithAsset(candidate->GetGameObjectPtr(), assetID) == nullptr)
                        continue;
                    AABB world;
                    candidate->GetWorldAABB(world);
                    box.Encapsulate(MinMaxAABB(world));
                    any = true;
                }
            bounds = any ? AABB(box) : AABB(Vector3f::zero, Vector3f::zero);
        }
        else
            renderer->GetWorldAABB(bounds);

        const SpeedTreeWindManager::WindData* data = nullptr;
        if (SpeedTreeWindManager* manager = SpeedTreeWindManager::GetInstance())
            data = manager->TickWind(owner->m_WindInstance, bounds, asset);
        // A billboard that is its own owner needs just the global values. With a mesh owner the
        // full set is written, and the billboard takes its part from it below.
        const bool globalOnly = owner == this && rendererClass == BillboardRenderer::kClassID;
        SpeedTreeWindManager::FillWindProperties(ownerBlock, false, globalOnly, data, owner->m_WindInstance);
        owner->m_LastWindTime = t;
    }

    // A mesh renderer takes over the whole block, while a billboard gets the global wind values
    // written into its own block.
    if (owner != this)
    {
        if (rendererClass == ClassID(MeshRenderer))
            renderer->SetPropertyBlock(ownerBlock);
        else if (rendererClass == BillboardRenderer::kClassID)
            SpeedTreeWindManager::FillGlobalWindOnlyPropertiesFrom(renderer->GetPropertyBlockRememberToUpdateHash(),
                                                                   ownerBlock);
    }
    if (rendererClass == BillboardRenderer::kClassID)
        static_cast<BillboardRenderer*>(renderer)->SetWindTime(owner->m_WindInstance.m_OscillationTimes[0]);

    // The size test must come first, as an empty block has no element 0. The answer is read from
    // the first float, so it depends on the order in which the block was filled.
    return ownerBlock.GetBufferSize() > 0 && ownerBlock.GetBufferBegin()[0] == 1.0f;
}

void Tree::WillDestroyComponent()
{
    Renderer* renderer = RendererOf(GetGameObjectPtr());
    if (renderer == nullptr || renderer->GetClassID() != ClassID(MeshRenderer))
        return;
    // The renderer can outlive this component, so the wind values and the batching lock are taken
    // off it. The exact class test above makes the cast below valid.
    renderer->ClearPropertyBlock();
    static_cast<MeshRenderer*>(renderer)->SetBatchingDisabled(false);
}
