/*
 * Writes avatars to bytes or typed storage, reads them into new ones and checks what arrives, what
 * is upgraded and what is refused. AvatarTransferHolder passes an avatar's own Transfer to the
 * stream helpers, and AvatarTransferStored writes the same fields with parts left out or in
 * another form. Most tests start from the humanoid of AvatarTestSupport.h and either read it back
 * unchanged, edit its constant before writing, or patch the written bytes. The fixture owns the
 * avatars it creates and destroys them after each test, so tests pass plain pointers around.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "AvatarTestSupport.h"
#include "Runtime/Animation/AvatarTransfer.h"
#include "Runtime/Serialize/StreamTestHelpers.h"
#include "Runtime/Serialize/TypeTreeTestSupport.h"

namespace
{
using talvine::animation::AvatarConstant;
namespace skeleton = talvine::skeleton;
namespace human = talvine::human;

// Forwards to the avatar without a level of its own, so the bytes and the type tree are exactly
// what the avatar transfers. The pointer is borrowed, and when reading it names the avatar to be
// filled.
struct AvatarTransferHolder
{
    Avatar* avatar;
    static const char* GetTypeString() { return "Avatar"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        avatar->Transfer(transfer);
    }
};

// An avatar as some other writer stored it: any of the size and the blob left out, the path table as pairs in any
// order (with repeated keys).
struct AvatarTransferStored
{
    // Supplies the constant to be written and must have one whenever withBlob is set, because
    // Transfer dereferences it.
    Avatar* source = nullptr;
    bool withSize = true;
    bool withBlob = true;
    uint32_t size = 64;
    KorvaStr name = "Stored";
    std::map<uint32_t, KorvaStr> tos;
    std::vector<std::pair<uint32_t, KorvaStr> > tosPairs;
    // Chooses tosPairs over tos. In the byte stream both are a count followed by key and value
    // pairs, so the native reader can take either, but only the vector can hold repeated or
    // unsorted keys.
    bool tosAsPairs = false;

    static const char* GetTypeString() { return "Avatar"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        // The order has to be that of the avatar itself, because the native reader finds fields by
        // position alone.
        transfer.Transfer(name, "m_Name");
        // Streams with a field left out are for the safe reader, which works from the stored type
        // tree rather than from position.
        if (withSize)
            transfer.Transfer(size, "m_AvatarSize");
        if (withBlob)
        {
            avatar_transfer::AvatarReadState state;
            avatar_transfer::AvatarConstantNode<TransferFunction> node{*source->GetAsset(), source->GetAllocator(),
                                                                       state};
            transfer.Transfer(node, "m_Avatar");
        }
        if (tosAsPairs)
            transfer.Transfer(tosPairs, "m_TOS");
        else
            transfer.Transfer(tos, "m_TOS");
    }
};

std::vector<uint32_t> AvatarTransferWords(const std::vector<uint8_t>& bytes)
{
    // The division drops up to three trailing bytes: 10 bytes give 2 words. Copying avoids reading
    // the byte buffer through a pointer of another type.
    std::vector<uint32_t> words(bytes.size() / 4);
    std::memcpy(words.data(), bytes.data(), words.size() * 4);
    return words;
}

// The byte offset of the first place where `pattern` starts at a 4-byte boundary.
size_t AvatarTransferFind(const std::vector<uint8_t>& bytes, const std::vector<uint32_t>& pattern)
{
    const std::vector<uint32_t> words = AvatarTransferWords(bytes);
    // Adding the pattern's size on the left, rather than subtracting it on the right, keeps the
    // unsigned arithmetic from wrapping when the pattern is longer than the data. In that case the
    // loop doesn't run and the result is npos.
    for (size_t i = 0; i + pattern.size() <= words.size(); ++i)
        if (std::equal(pattern.begin(), pattern.end(), words.begin() + (long)i))
            return i * 4;
    return std::string::npos;
}

void AvatarTransferPutWord(std::vector<uint8_t>& bytes, size_t offset, uint32_t value)
{
    // The word goes in with the machine's own byte order and without a bounds check, so the offset
    // must be one found in the same buffer.
    std::memcpy(bytes.data() + offset, &value, 4);
}

// Looks only at direct children and returns the first of that name, or a null iterator if there is
// none.
TypeTreeIterator AvatarTransferChild(const TypeTreeIterator& parent, const char* name)
{
    for (TypeTreeIterator child = parent.Children(); !child.IsNull(); child = child.Next())
        if (std::strcmp(child.Name(), name) == 0)
            return child;
    return TypeTreeIterator();
}

class AvatarTransferTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { InitializeAvatarTestClasses(); }
    void TearDown() override
    {
        for (Avatar* avatar : m_Avatars)
            DestroySingleObject(avatar);
    }

    // The avatar is registered for TearDown as soon as it exists, so a caller must not destroy it.
    Avatar* NewAvatar()
    {
        Avatar* avatar = CreateObjectFromCode<Avatar>();
        m_Avatars.push_back(avatar);
        return avatar;
    }

    Avatar* NewHumanoid()
    {
        Avatar* avatar = NewAvatar();
        avatar->SetName("Humanoid");
        avatar_test::BuildHumanoidAvatar(*avatar);
        return avatar;
    }

    // Takes the avatar by non-const reference since writing can change it: an avatar without a
    // constant gets the default one on the way.
    static std::vector<uint8_t> Write(Avatar& avatar)
    {
        AvatarTransferHolder holder{&avatar};
        return WriteToBytes(holder);
    }

    // 0 native, 1 byte-swapped, 2 safe reader, 3 safe reader over swapped bytes.
    Avatar* ReadBack(Avatar& source, int kind)
    {
        AvatarTransferHolder from{&source};
        Avatar* copy = NewAvatar();
        AvatarTransferHolder to{copy};
        // The first two kinds read a bare stream by position, the other two go through the type
        // tree stored with the data. Bit 0 of the kind selects swapped bytes in both groups.
        if (kind < 2)
        {
            const std::vector<uint8_t> bytes = WriteInByteOrder(from, kind == 1);
            const ReadResult result = kind == 1 ? ReadFromBytes<true>(bytes, to) : ReadFromBytes<false>(bytes, to);
            // Ending exactly at the last byte shows that reader and writer agree on the length of
            // each part, padding included.
            EXPECT_EQ(bytes.size(), result.end) << kind;
        }
        else
        {
            const SafeReadResult result = StoreAndSafeRead(from, to, kind == 3);
            EXPECT_FALSE(result.outOfBounds) << kind;
        }
        return copy;
    }

    Avatar* ReadBytes(const std::vector<uint8_t>& bytes)
    {
        Avatar* copy = NewAvatar();
        // A name that is not in the stream, so an error that says 'Humanoid' proves that the
        // stored name was read before the avatar was refused.
        copy->SetName("Incoming");
        AvatarTransferHolder to{copy};
        // The read result is not looked at, because tests also pass in damaged streams and judge
        // the avatar itself.
        ReadFromBytes<false>(bytes, to);
        return copy;
    }

    std::vector<Avatar*> m_Avatars;
};

TEST_F(AvatarTransferTest, HumanoidRoundTripsThroughEveryReader)
{
    Avatar* source = NewHumanoid();
    // Reference bytes for the end of the loop, where each copy is written again and must give the
    // same stream.
    const std::vector<uint8_t> first = Write(*source);
    for (int kind = 0; kind < 4; ++kind)
    {
        // A new recorder in each round collects the messages of reading, comparing and checking,
        // and a sound avatar must cause none.
        LogRecorder log;
        Avatar* copy = ReadBack(*source, kind);
        ASSERT_NE(nullptr, copy->GetAsset()) << kind;
        EXPECT_STREQ("Humanoid", copy->GetName());
        EXPECT_EQ(4096u, copy->GetAvatarSize());
        avatar_test::ExpectAvatarConstantEqual(*source->GetAsset(), *copy->GetAsset());
        EXPECT_EQ(source->GetTOS(), copy->GetTOS()) << kind;
        // The check drops the constant of an avatar that fails it, so the constant still being
        // there afterwards is the result that counts.
        copy->CheckConsistency();
        EXPECT_NE(nullptr, copy->GetAsset()) << kind;
        EXPECT_TRUE(copy->IsHuman());
        EXPECT_TRUE(log.Entries().empty()) << kind;
        EXPECT_EQ(first, Write(*copy)) << kind;
    }
}

TEST_F(AvatarTransferTest, TypeTreeVersionsSizesAndFlags)
{
    Avatar* source = NewHumanoid();
    AvatarTransferHolder holder{source};
    TypeTree tree;
    BuildTypeTree(holder, tree);
    std::vector<std::string> fields;
    // Type and name are joined into one string so that a single comparison covers types, names,
    // order and number of fields.
    for (TypeTreeIterator child = tree.Root().Children(); !child.IsNull(); child = child.Next())
        fields.push_back(std::string(child.Type()) + " " + child.Name());
    const std::vector<std::string> expectedFields = {"string m_Name", "unsigned int m_AvatarSize",
                                                     "AvatarConstant m_Avatar", "map m_TOS"};
    EXPECT_EQ(expectedFields, fields);

    const TypeTreeIterator blob = AvatarTransferChild(tree.Root(), "m_Avatar");
    std::vector<std::string> blobFields;
    for (TypeTreeIterator child = blob.Children(); !child.IsNull(); child = child.Next())
        blobFields.push_back(std::string(child.Type()) + " " + child.Name());
    const std::vector<std::string> expectedBlob = {
        "OffsetPtr m_AvatarSkeleton", "OffsetPtr m_AvatarSkeletonPose", "OffsetPtr m_DefaultPose",
        "vector m_SkeletonNameIDArray", "OffsetPtr m_Human", "vector m_HumanSkeletonIndexArray",
        "vector m_HumanSkeletonReverseIndexArray", "int m_RootMotionBoneIndex", "xform m_RootMotionBoneX",
        "OffsetPtr m_RootMotionSkeleton", "OffsetPtr m_RootMotionSkeletonPose",
        "vector m_RootMotionSkeletonIndexArray"};
    EXPECT_EQ(expectedBlob, blobFields);

    // The sizes follow from the members: an xform is three float4 of 16 bytes, so 48; a Handle
    // adds two 4-byte integers, so 56; Axes hold five float4 plus a length and a type, 5 * 16 + 8
    // = 88; a Collider is an xform plus eight 4-byte values, 80. Types that contain arrays of
    // variable length report -1.
    const std::map<std::string, int> fixedSizes = {{"float4", 16}, {"xform", 48},    {"Node", 8},     {"Limit", 32},
                                                   {"Axes", 88},   {"Handle", 56},   {"Collider", 80}, {"vector", -1},
                                                   {"staticvector", -1}, {"map", -1}, {"string", -1},
                                                   {"Skeleton", -1}, {"Human", -1},  {"AvatarConstant", -1}};
    std::vector<std::string> aligned;
    std::vector<std::string> hidden;
    std::vector<std::string> versioned;
    std::map<std::string, int> seen;
    // Visits a node before its children and builds the path as it goes. It is a std::function
    // rather than auto because the lambda has to call itself by name.
    std::function<void(const TypeTreeIterator&, const std::string&)> walk = [&](const TypeTreeIterator& it,
                                                                                const std::string& path) {
        const TypeTreeNode& node = it.GetNode();
        const std::string where = path + "/" + it.Name();
        if ((node.m_MetaFlag & kAlignBytesFlag) != 0)
            aligned.push_back(where);
        if ((node.m_MetaFlag & kHideInEditorMask) != 0)
            hidden.push_back(where);
        // Version 1 is the ordinary case, so only nodes that differ are collected.
        if (node.m_Version != 1)
            versioned.push_back(where + " " + std::to_string(node.m_Version));
        const auto size = fixedSizes.find(it.Type());
        if (size != fixedSizes.end())
        {
            EXPECT_EQ(size->second, node.m_ByteSize) << where;
            ++seen[it.Type()];
        }
        for (TypeTreeIterator child = it.Children(); !child.IsNull(); child = child.Next())
            walk(child, where);
    };
    walk(blob, "");
    walk(AvatarTransferChild(tree.Root(), "m_TOS"), "");
    // Confirms that each listed type turned up at least once; otherwise a type missing from the
    // tree would pass its size check by never being compared.
    EXPECT_EQ(fixedSizes.size(), seen.size());
    // Padding is expected after data that can end off a 4-byte boundary, such as the single-byte
    // flags closing the human or the characters of a path. The byte searches in this file look at
    // 4-byte boundaries and depend on it.
    const std::vector<std::string> expectedAligned = {
        "/m_Avatar/m_Human/data/m_HasRightHand", "/m_Avatar/m_RootMotionSkeletonIndexArray",
        "/m_TOS/Array/data/second/Array"};
    EXPECT_EQ(expectedAligned, aligned);
    // Only the path string's character array (with its size and character nodes) is hidden.
    ASSERT_FALSE(hidden.empty());
    EXPECT_EQ("/m_TOS/Array/data/second/Array", hidden[0]);
    // Finding the path at position 0 means that the node is that array or lies beneath it.
    for (const std::string& where : hidden)
        EXPECT_EQ(0u, where.find("/m_TOS/Array/data/second/Array")) << where;
    // Only the blob has a version above 1, and the upgrade test below sets exactly this number to
    // older values.
    EXPECT_EQ(std::vector<std::string>{"/m_Avatar 3"}, versioned);
}

TEST_F(AvatarTransferTest, AvatarWithoutBlobWritesTheDefaultBlob)
{
    Avatar* empty = NewAvatar();
    const std::vector<uint8_t> bytes = Write(*empty);
    ASSERT_NE(nullptr, empty->GetAsset()); // the writer made the default blob it stored
    Avatar* copy = ReadBytes(bytes);
    const AvatarConstant* c = copy->GetAsset();
    ASSERT_NE(nullptr, c);
    EXPECT_FALSE(copy->IsHuman());
    // The default blob contains real but empty skeletons, poses and human data. Code that reads it
    // finds valid pointers with a count of 0, not null pointers.
    ASSERT_FALSE(c->m_AvatarSkeleton.IsNull());
    EXPECT_EQ(0u, c->m_AvatarSkeleton->m_Count);
    EXPECT_TRUE(c->m_AvatarSkeleton->m_Node.IsNull()); // arrays of no elements read as null
    EXPECT_TRUE(c->m_AvatarSkeleton->m_AxesArray.IsNull());
    ASSERT_FALSE(c->m_AvatarSkeletonPose.IsNull());
    EXPECT_EQ(0u, c->m_AvatarSkeletonPose->m_Count);
    EXPECT_TRUE(c->m_AvatarSkeletonPose->m_X.IsNull());
    EXPECT_EQ(0u, c->m_DefaultPose->m_Count);
    EXPECT_TRUE(c->m_SkeletonNameIDArray.IsNull());
    ASSERT_FALSE(c->m_Human.IsNull());
    // A default-constructed human serves as reference for the bone masses, so the test needs no
    // copy of those numbers.
    const human::Human defaults;
    const human::Human& h = *c->m_Human;
    EXPECT_EQ(0u, h.m_Skeleton->m_Count);
    // -1 means that no bone is assigned, for hand and body bones alike.
    for (int i = 0; i < talvine::hand::kHandBoneCount; ++i)
    {
        EXPECT_EQ(-1, h.m_LeftHand->m_HandBoneIndex[i]);
        EXPECT_EQ(-1, h.m_RightHand->m_HandBoneIndex[i]);
    }
    for (int i = 0; i < human::kLastBone; ++i)
    {
        EXPECT_EQ(-1, h.m_HumanBoneIndex[i]);
        EXPECT_EQ(defaults.m_HumanBoneMass[i], h.m_HumanBoneMass[i]);
    }
    EXPECT_EQ(0.5f, h.m_ArmTwist);
    EXPECT_EQ(0.05f, h.m_LegStretch);
    // No root-motion bone either, so its transform below stays at the default xform.
    EXPECT_EQ(-1, c->m_RootMotionBoneIndex);
    avatar_test::ExpectXformEqual(math::xform(), c->m_RootMotionBoneX, "root-motion bone");
    EXPECT_EQ(0u, c->m_RootMotionSkeleton->m_Count);
    EXPECT_EQ(0u, c->m_RootMotionSkeletonIndexCount);
    EXPECT_TRUE(copy->GetTOS().empty());
}

TEST_F(AvatarTransferTest, PathTableKeepsTheFirstOfEqualKeysAndWritesAscending)
{
    Avatar* source = NewAvatar();
    Write(*source); // gives it the default blob
    AvatarTransferStored stored;
    stored.source = source;
    stored.tosAsPairs = true;
    // Four pairs are stored but three entries remain: the second 500, "Root/C", is dropped in
    // favour of "Root/B". The largest 32-bit key must sort last, which it would not do as a signed
    // number.
    stored.tosPairs = {{500u, "Root/B"}, {20u, "Root/A"}, {500u, "Root/C"}, {0xFFFFFFFFu, "Last"}};
    Avatar* copy = ReadBytes(WriteToBytes(stored));
    ASSERT_NE(nullptr, copy->GetAsset());
    const Avatar::TOSMap expected = {{20u, "Root/A"}, {500u, "Root/B"}, {0xFFFFFFFFu, "Last"}};
    EXPECT_EQ(expected, copy->GetTOS());

    const std::vector<uint8_t> written = Write(*copy);
    // The count 3 followed by the smallest key 20 marks where the table starts, and finding this
    // pair already shows that 20 was written first.
    const size_t at = AvatarTransferFind(written, {3u, 20u});
    ASSERT_NE(std::string::npos, at);
    // The four terms are the count, the key 20, the length of its string and the padded
    // characters, which puts the next key 20 bytes after the start of the table.
    EXPECT_EQ(at + 4 + 4 + 4 + 8, AvatarTransferFind(written, {500u})); // 20 "Root/A" (6 chars + 2 pad), then 500
}

TEST_F(AvatarTransferTest, ExtraStoredBoneIndicesAreSkipped)
{
    Avatar* source = NewHumanoid();
    const human::Human& h = *source->GetAsset()->m_Human;
    std::vector<uint8_t> bytes = Write(*source);
    // The stored array is its length followed by the indices, so this pattern locates it.
    // Unassigned bones become 0xFFFFFFFF when cast.
    std::vector<uint32_t> pattern = {24u};
    for (int i = 0; i < human::kLastBone; ++i)
        pattern.push_back(uint32_t(h.m_HumanBoneIndex[i]));
    const size_t at = AvatarTransferFind(bytes, pattern);
    ASSERT_NE(std::string::npos, at);
    // The length now claims 30 entries, and the six extra ones go in right behind the 24 real
    // ones, at + 4 + 96 bytes.
    AvatarTransferPutWord(bytes, at, 30u);
    // Each extra entry reads as 0x07070707, far outside the skeleton, so taking one for a bone
    // index would not go unnoticed.
    const std::vector<uint8_t> extra(6 * 4, 0x07);
    bytes.insert(bytes.begin() + (long)(at + 4 + 24 * 4), extra.begin(), extra.end());
    Avatar* copy = ReadBytes(bytes);
    ASSERT_NE(nullptr, copy->GetAsset());
    avatar_test::ExpectAvatarConstantEqual(*source->GetAsset(), *copy->GetAsset());
    // The path table lies after the blob, so it comes out right only if the reader moved past the
    // extra 24 bytes precisely.
    EXPECT_EQ(source->GetTOS(), copy->GetTOS());
}

TEST_F(AvatarTransferTest, SafeReaderUpgradesOlderVersions)
{
    // Version 1 is tried with and without a root-motion bone since its upgrade depends on that
    // bone; 2 and 3 show which steps stop at which version.
    const struct
    {
        int version;
        bool rootMotionBone;
    } cases[] = {{1, true}, {1, false}, {2, true}, {3, true}};
    for (const auto& c : cases)
    {
        Avatar* source = NewHumanoid();
        AvatarConstant& sc = *source->GetAsset();
        // The chain itself stays in the source, so the test can see that it is kept when no bone
        // is set.
        if (!c.rootMotionBone)
            sc.m_RootMotionBoneIndex = -1;
        for (uint32_t i = 0; i < sc.m_HumanSkeletonReverseIndexCount; ++i)
            sc.m_HumanSkeletonReverseIndexArray[i] = -1; // stale, but inside its range
        AvatarTransferHolder from{source};
        TypeTree tree;
        BuildTypeTree(from, tree);
        // Only the version in the type tree changes. The stored bytes keep the current layout, so
        // differences in the result come from the upgrade steps alone.
        tree.GetNode(AvatarTransferChild(tree.Root(), "m_Avatar")).m_Version = int16_t(c.version);
        Avatar* copy = NewAvatar();
        AvatarTransferHolder to{copy};
        SafeReadWith(tree, WriteToBytes(from), false, [&](SafeBinaryRead& reader) { reader.Transfer(to, "Base"); });
        const AvatarConstant* cc = copy->GetAsset();
        ASSERT_NE(nullptr, cc) << c.version;
        const skeleton::Skeleton* avatarSkeleton = cc->m_AvatarSkeleton.Get();
        // Coming from version 1, the chain is replaced by the whole avatar skeleton with its pose,
        // and its index array then maps each node to itself.
        if (c.version == 1 && c.rootMotionBone)
        {
            avatar_test::ExpectSkeletonEqual(avatarSkeleton, cc->m_RootMotionSkeleton.Get(), "upgraded chain");
            avatar_test::ExpectPoseEqual(cc->m_AvatarSkeletonPose.Get(), cc->m_RootMotionSkeletonPose.Get(),
                                         "upgraded chain pose");
            ASSERT_EQ(avatarSkeleton->m_Count, cc->m_RootMotionSkeletonIndexCount);
            for (uint32_t i = 0; i < avatarSkeleton->m_Count; ++i)
                EXPECT_EQ(int32_t(i), cc->m_RootMotionSkeletonIndexArray[i]);
        }
        else
        {
            // In the remaining cases the two-node chain of the source must arrive untouched.
            avatar_test::ExpectSkeletonEqual(sc.m_RootMotionSkeleton.Get(), cc->m_RootMotionSkeleton.Get(), "chain");
            avatar_test::ExpectArrayEqual(sc.m_RootMotionSkeletonIndexArray.Get(), sc.m_RootMotionSkeletonIndexCount,
                                          cc->m_RootMotionSkeletonIndexArray.Get(), cc->m_RootMotionSkeletonIndexCount,
                                          "chain index");
        }
        ASSERT_EQ(avatarSkeleton->m_Count, cc->m_HumanSkeletonReverseIndexCount);
        const uint32_t humanCount = cc->m_Human->m_Skeleton->m_Count;
        for (uint32_t i = 0; i < avatarSkeleton->m_Count; ++i)
        {
            // The human skeleton is the start of the avatar skeleton.
            const int32_t rebuilt = i < humanCount ? int32_t(i) : -1;
            // Up to version 2 the reverse map is computed anew, giving i for the human's nodes and
            // -1 for the extra last node. Version 3 trusts the stored map, so the -1 values
            // written above come back.
            EXPECT_EQ(c.version <= 2 ? rebuilt : -1, cc->m_HumanSkeletonReverseIndexArray[i]) << c.version << " " << i;
        }
    }
}

TEST_F(AvatarTransferTest, SafeReaderWithoutBlobOrSize)
{
    Avatar* source = NewHumanoid();
    {
        AvatarTransferStored stored;
        stored.source = source;
        // With no blob stored, the constant is still created, but its skeleton and human pointers
        // stay null. This differs from the default blob a writer makes, where they point to empty
        // objects.
        stored.withBlob = false;
        stored.tos = {{7u, "Root"}};
        Avatar* copy = NewAvatar();
        AvatarTransferHolder to{copy};
        StoreAndSafeRead(stored, to, false);
        const AvatarConstant* c = copy->GetAsset();
        ASSERT_NE(nullptr, c);
        EXPECT_TRUE(c->m_AvatarSkeleton.IsNull());
        EXPECT_TRUE(c->m_Human.IsNull());
        EXPECT_EQ(-1, c->m_RootMotionBoneIndex);
        // 64 is the preset of AvatarTransferStored; the size and the path table are read even
        // though the blob between them is absent.
        EXPECT_EQ(64u, copy->GetAvatarSize());
        EXPECT_EQ(stored.tos, copy->GetTOS());
    }
    for (bool withSize : {false, true})
    {
        AvatarTransferStored stored;
        stored.source = source;
        stored.withSize = withSize;
        // Large enough to exceed a plain 4096-byte block, so the effect of the size on the
        // allocator can be seen.
        stored.size = 40000;
        Avatar* copy = NewAvatar();
        AvatarTransferHolder to{copy};
        StoreAndSafeRead(stored, to, false);
        ASSERT_NE(nullptr, copy->GetAsset()) << withSize;
        avatar_test::ExpectAvatarConstantEqual(*source->GetAsset(), *copy->GetAsset());
        // The capacity of the allocator's head block tells whether the stored size was used to
        // reserve memory before the blob was read.
        const size_t firstBlock = copy->GetAllocator().GetHead()->capacity;
        if (withSize)
            EXPECT_GT(firstBlock, 4096u);
        else
            EXPECT_EQ(4096u, firstBlock); // nothing reserved: the first block is a plain one
    }
}

TEST_F(AvatarTransferTest, HugeStoredSizeIsOnlyAHint)
{
    Avatar* source = NewHumanoid();
    // Keeps the same constant but claims nearly 4 GB for it, and that number is what gets written
    // as the avatar size.
    source->SetAsset(source->GetAsset(), 0xFFFFFFF0u);
    const std::vector<uint8_t> bytes = Write(*source);
    for (int kind = 0; kind < 4; ++kind)
    {
        Avatar* copy = ReadBack(*source, kind);
        ASSERT_NE(nullptr, copy->GetAsset()) << kind;
        avatar_test::ExpectAvatarConstantEqual(*source->GetAsset(), *copy->GetAsset());
        // The reservation is bounded by the length of the data, not by the claimed size: for a
        // stream of 10000 bytes the block may hold at most 40064.
        EXPECT_LE(copy->GetAllocator().GetHead()->capacity, 4 * bytes.size() + 64) << kind;
    }
}

// Each malformed avatar is refused with an error naming it; nothing reads outside its arrays on the way.
TEST_F(AvatarTransferTest, MalformedAvatarsAreRejected)
{
    typedef std::function<void(AvatarConstant&)> Corruption;
    // The edits lower counts or change single indices and never raise a count, so writing the
    // damaged source stays within its arrays. An index out of range is mostly set to the count
    // itself, the first value that is not allowed.
    const struct
    {
        const char* what;
        // Changes the source's constant in place, before it is written.
        Corruption corrupt;
        // False for damage that the read itself refuses. True for an avatar whose indices are all
        // in range, so it loads, but which CheckConsistency then finds unusable, such as one
        // without a left foot.
        bool atConsistencyCheck;
    } cases[] = {
        {"node 0 its own parent", [](AvatarConstant& c) { c.m_AvatarSkeleton->m_Node[0].m_ParentId = 0; }, false},
        {"node its own parent", [](AvatarConstant& c) { c.m_AvatarSkeleton->m_Node[5].m_ParentId = 5; }, false},
        {"parent after node", [](AvatarConstant& c) { c.m_AvatarSkeleton->m_Node[2].m_ParentId = 7; }, false},
        {"human node its own parent", [](AvatarConstant& c) { c.m_Human->m_Skeleton->m_Node[4].m_ParentId = 4; },
         false},
        {"axes past the axes",
         [](AvatarConstant& c) {
             // Valid axes indices run from 0 to the count minus 1, so the count is the smallest
             // one past the end.
             c.m_AvatarSkeleton->m_Node[3].m_AxesId = int32_t(c.m_AvatarSkeleton->m_AxesCount);
         },
         false},
        {"pose shorter", [](AvatarConstant& c) { c.m_AvatarSkeletonPose->m_Count -= 1; }, false},
        {"default pose shorter", [](AvatarConstant& c) { c.m_DefaultPose->m_Count -= 1; }, false},
        {"human pose shorter", [](AvatarConstant& c) { c.m_Human->m_SkeletonPose->m_Count -= 1; }, false},
        {"root-motion pose shorter", [](AvatarConstant& c) { c.m_RootMotionSkeletonPose->m_Count -= 1; }, false},
        {"name IDs shorter", [](AvatarConstant& c) { c.m_SkeletonNameIDCount -= 1; }, false},
        {"human index out of range",
         [](AvatarConstant& c) { c.m_HumanSkeletonIndexArray[2] = int32_t(c.m_AvatarSkeleton->m_Count); }, false},
        {"reverse index out of range",
         [](AvatarConstant& c) { c.m_HumanSkeletonReverseIndexArray[1] = int32_t(c.m_Human->m_Skeleton->m_Count); },
         false},
        {"reverse index short", [](AvatarConstant& c) { c.m_HumanSkeletonReverseIndexCount -= 1; }, false},
        {"human bone out of range",
         [](AvatarConstant& c) { c.m_Human->m_HumanBoneIndex[human::kHead] = int32_t(c.m_Human->m_Skeleton->m_Count); },
         false},
        {"hand bone out of range",
         [](AvatarConstant& c) { c.m_Human->m_LeftHand->m_HandBoneIndex[0] = 1000; }, false},
        {"root-motion bone out of range",
         [](AvatarConstant& c) { c.m_RootMotionBoneIndex = int32_t(c.m_AvatarSkeleton->m_Count); }, false},
        {"root-motion index out of range",
         [](AvatarConstant& c) { c.m_RootMotionSkeletonIndexArray[1] = int32_t(c.m_AvatarSkeleton->m_Count); },
         false},
        {"root-motion index short", [](AvatarConstant& c) { c.m_RootMotionSkeletonIndexCount = 1; }, false},
        {"human check fails", [](AvatarConstant& c) { c.m_Human->m_HumanBoneIndex[human::kLeftFoot] = -1; }, true},
        {"avatar check fails", [](AvatarConstant& c) { c.m_HumanSkeletonIndexArray[0] = -1; }, true},
    };
    for (const auto& c : cases)
    {
        // A new humanoid for each case keeps the damage of one case out of the next.
        Avatar* source = NewHumanoid();
        c.corrupt(*source->GetAsset());
        LogRecorder log;
        Avatar* copy = ReadBytes(Write(*source));
        if (c.atConsistencyCheck)
        {
            // The avatar has to survive the read first, which shows that it is the later check
            // that drops it.
            ASSERT_NE(nullptr, copy->GetAsset()) << c.what;
            copy->CheckConsistency();
        }
        // A refused avatar ends up in one state whichever stage refused it: no constant, not
        // human, size 0 and an error in the log.
        EXPECT_EQ(nullptr, copy->GetAsset()) << c.what;
        EXPECT_FALSE(copy->IsHuman()) << c.what;
        EXPECT_EQ(0u, copy->GetAvatarSize()) << c.what;
        EXPECT_TRUE(log.Contains("Avatar 'Humanoid' is corrupted", kError)) << c.what;
        copy->CheckConsistency(); // nothing left to check
    }
}

TEST_F(AvatarTransferTest, SkeletonArraysOfOtherLengthsAndShortDataAreRejected)
{
    Avatar* source = NewHumanoid();
    const skeleton::Skeleton& sk = *source->GetAsset()->m_AvatarSkeleton;
    const std::vector<uint8_t> bytes = Write(*source);

    std::vector<uint8_t> fewerIDs = bytes;
    // The ID array is stored as its count followed by the IDs. Three IDs in the pattern keep it
    // from matching another array that merely has the same count.
    const size_t at = AvatarTransferFind(fewerIDs, {sk.m_Count, sk.m_ID[0], sk.m_ID[1], sk.m_ID[2]});
    ASSERT_NE(std::string::npos, at);
    // Lowering the count and erasing the last ID, which starts at at + 4 * m_Count, keeps the
    // stream well formed. With three IDs at offsets 4, 8 and 12 the one at 12 goes. What remains
    // is a skeleton with one ID fewer than nodes.
    AvatarTransferPutWord(fewerIDs, at, sk.m_Count - 1);
    fewerIDs.erase(fewerIDs.begin() + (long)(at + 4 * sk.m_Count), fewerIDs.begin() + (long)(at + 4 * sk.m_Count + 4));

    // Half the bytes are cut off, but the name is the first field and survives, so the error can
    // still give it.
    std::vector<uint8_t> truncated(bytes.begin(), bytes.begin() + (long)(bytes.size() / 2));
    for (const std::vector<uint8_t>* stream : {&fewerIDs, &truncated})
    {
        LogRecorder log;
        Avatar* copy = ReadBytes(*stream);
        EXPECT_EQ(nullptr, copy->GetAsset());
        // Both kinds of damage end in the same error as the malformed constants above, with the
        // stored name and not the "Incoming" set by ReadBytes.
        EXPECT_TRUE(log.Contains("Avatar 'Humanoid' is corrupted", kError));
    }
}
} // namespace
