/*
 * Checks a generator whose IDs hold a slot index in the low 24 bits and a generation in the top 8.
 * Destroying an ID puts its slot on a free list, and the next creation takes the slot freed last
 * with its generation raised, so the old ID no longer exists. Slot 0 is reserved, which leaves 0
 * free to mean no ID. Pure indices come from the same slots but are handed out without the
 * generation.
 */
#include <gtest/gtest.h>

#include "LogCapture.h"
#include "Runtime/Utilities/UniqueIDGenerator.h"

TEST(UniqueIDGenerator, IDsCarryIndexAndGeneration)
{
    UniqueIDGenerator gen(kMemDefault);
    UniqueSmallID first = gen.CreateID();
    UniqueSmallID second = gen.CreateID();
    EXPECT_EQ(first, 0x01000001u);
    EXPECT_EQ(second, 0x01000002u);

    gen.DestroyID(first);
    UniqueSmallID reused = gen.CreateID();
    // Slot 1 again, now in generation 2; the other slot keeps its own generation.
    EXPECT_EQ(reused, 0x02000001u);

    struct Case { UniqueSmallID id; bool exists; };
    const Case cases[] = {
        { 0x01000001u, false }, // stale generation of slot 1
        { 0x02000001u, true },
        { 0x01000002u, true },
        { 0u, false },          // slot 0 is never handed out
        { 0x00FFFFFFu, false }, // beyond the table
        { 0x01000003u, false }, // never created
    };
    for (const Case& c : cases)
        EXPECT_EQ(gen.Exists(c.id), c.exists) << std::hex << c.id;
}

TEST(UniqueIDGenerator, FreedSlotsAreReusedLastFreedFirst)
{
    UniqueIDGenerator gen(kMemDefault);
    UniqueSmallID a = gen.CreateID();
    UniqueSmallID b = gen.CreateID();
    UniqueSmallID c = gen.CreateID();
    gen.DestroyID(a);
    gen.DestroyID(c);
    // Slots 1 and 3 were freed in that order, so 3 comes back first and 1 second. With the list
    // empty, the next ID opens slot 4 in its first generation.
    EXPECT_EQ(gen.CreateID() & kUniqueSmallIDIndexMask, c & kUniqueSmallIDIndexMask);
    EXPECT_EQ(gen.CreateID() & kUniqueSmallIDIndexMask, a & kUniqueSmallIDIndexMask);
    EXPECT_EQ(gen.CreateID(), 0x01000004u);
    EXPECT_TRUE(gen.Exists(b));
    // Four slots were used, and the reserved slot 0 counts as well.
    EXPECT_EQ(gen.GetSlotCount(), 5u);
}

TEST(UniqueIDGenerator, GenerationWrapsAfter256Cycles)
{
    UniqueIDGenerator gen(kMemDefault);
    UniqueSmallID firstOfSlot = gen.CreateID();
    gen.DestroyID(firstOfSlot);
    UniqueSmallID id = 0;
    // The ID above was generation 1, so these 255 rounds run through generations 2 to 256.
    for (int i = 1; i < 256; ++i)
    {
        id = gen.CreateID();
        EXPECT_EQ(id & kUniqueSmallIDIndexMask, 1u);
        gen.DestroyID(id);
    }
    EXPECT_EQ(id, 0x00000001u); // generation 256 wraps to 0
    UniqueSmallID wrapped = gen.CreateID();
    // The generation has only 8 bits, so after 256 rounds the slot repeats its first ID, and
    // Exists cannot tell an old copy from the new one.
    EXPECT_EQ(wrapped, firstOfSlot);
    EXPECT_TRUE(gen.Exists(firstOfSlot));
}

TEST(UniqueIDGenerator, DestroyAllIndicesAndPureIndices)
{
    UniqueIDGenerator gen(kMemDefault);
    UniqueSmallID ids[4];
    for (UniqueSmallID& id : ids)
        id = gen.CreateID();
    // Slot 2 is already free when everything is destroyed. It must not be freed again, so only 1,
    // 3 and 4 go on top of it, and the slots come back as 4, 3, 1 and then 2.
    gen.DestroyID(ids[1]);

    gen.DestroyAllIndices();
    for (UniqueSmallID id : ids)
        EXPECT_FALSE(gen.Exists(id));
    // Freed in ascending order, so the highest slot comes back first; no slot is lost or doubled.
    EXPECT_EQ(gen.CreatePureIndex(), 4u);
    EXPECT_EQ(gen.CreatePureIndex(), 3u);
    EXPECT_EQ(gen.CreatePureIndex(), 1u);
    EXPECT_EQ(gen.CreatePureIndex(), 2u);
    EXPECT_EQ(gen.CreatePureIndex(), 5u);

    gen.DestroyPureIndex(3);
    EXPECT_EQ(gen.CreatePureIndex(), 3u);
}

TEST(UniqueIDGenerator, MisuseIsRejectedWithoutCorruptingTheFreeList)
{
    UniqueIDGenerator gen(kMemDefault);
    UniqueSmallID a = gen.CreateID();
    gen.DestroyID(a);

    {
        // Captures the messages of the rejected calls only; each of the four must log exactly one
        // line.
        LogCapture log;
        gen.DestroyID(a);          // twice
        gen.DestroyID(0);          // slot 0
        gen.DestroyID(0x01000009); // beyond the table
        gen.DestroyPureIndex(1);   // already free
        EXPECT_EQ(log.Lines().size(), 4u);
        EXPECT_TRUE(log.HasError("not in use"));
    }

    UniqueSmallID b = gen.CreateID();
    UniqueSmallID c = gen.CreateID();
    // Had slot 1 entered the free list twice, both creations would have returned it.
    EXPECT_NE(b & kUniqueSmallIDIndexMask, c & kUniqueSmallIDIndexMask);

    gen.Cleanup();
    EXPECT_EQ(gen.GetSlotCount(), 0u);
    EXPECT_FALSE(gen.Exists(b));
    LogCapture log;
    // After Cleanup there are no slots left to hand out, so creation fails with 0 and a logged
    // error.
    EXPECT_EQ(gen.CreateID(), 0u);
    EXPECT_TRUE(log.HasError("no free index"));
}
