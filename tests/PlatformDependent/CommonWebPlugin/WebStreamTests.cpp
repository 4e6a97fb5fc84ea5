/*
 * Drives the progress and life cycle of KorvaWebStream without a download. TestStream builds a
 * stream, puts a parsed header and a RecordingFileStream into it through KorvaWebStreamTestAccess
 * and takes one reference. A test then sets the processed bytes or the flags, calls
 * UpdateAllKorvaWebStreams and reads the levels, the finished state and whether the stream is
 * still in the live list. The update walks that shared list, so a test's streams are released
 * before the next test, and the list must exist before the streams are made. The threads are real:
 * releasing a stream or cleaning up the runtime has to stop them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "PlatformDependent/CommonWebPlugin/KorvaWebStream.h"
#include "PlatformDependent/CommonWebPlugin/WebStreamFixture.h"
#include "Runtime/Allocator/MemoryMacros.h"
#include "fakes/TestWWW.h"
#include "Runtime/Utilities/RegisterRuntimeInitializeAndCleanup.h"

// Sets what the decompression thread and the decoders would set.
struct KorvaWebStreamTestAccess
{
    // The stream owns the decoder from here on and destroys it with the last Release, so it must
    // be allocated with KORVA_NEW and not deleted by the test.
    static void SetDecoder(KorvaWebStream& stream, FileStream* decoder) { stream.m_Decoder = decoder; }
    static KorvaWebStreamHeader& Header(KorvaWebStream& stream) { return stream.m_Header; }
    static void SetDecompressionDone(KorvaWebStream& stream) { stream.m_DecompressionDone.store(true); }
    static void SetDownloadComplete(KorvaWebStream& stream) { stream.m_DownloadComplete.store(true); }
    static void SetError(KorvaWebStream& stream, const char* text)
    {
        // The text is written before the atomic flag, so a thread that sees the flag also sees the
        // finished text.
        stream.m_ErrorText = text;
        stream.m_Error.store(true);
    }
    // The stored flag, which can differ from IsFinished(): an error makes IsFinished() true
    // without it, and a pending CRC check keeps IsFinished() false although it is set.
    static bool FinishedFlag(KorvaWebStream& stream) { return stream.m_Finished.load(); }
    static bool IsLinked(KorvaWebStream& stream) { return stream.IsLinked(); }
    static const Thread& GetThread(KorvaWebStream& stream) { return stream.m_Thread; }
};

namespace
{
using Access = KorvaWebStreamTestAccess;
using webstreamfixture::RecordingFileStream;

// The live list exists as it does in a running engine: through the runtime's initialise calls.
class WebStreamEnvironment : public testing::Environment
{
public:
    void SetUp() override { RegisterRuntimeInitializeAndCleanup::ExecuteInitializations(); }
    void TearDown() override { RegisterRuntimeInitializeAndCleanup::ExecuteCleanup(); }
};
// Registered while globals are initialised, before the tests run. googletest takes ownership and
// deletes the environment.
testing::Environment* const gWebStreamEnvironment = testing::AddGlobalTestEnvironment(new WebStreamEnvironment);

// A stream with the levels (uncompressed ends) and N, and a recording decoder of the type.
struct TestStream
{
    KorvaWebStream* stream;
    // Owned by the stream, so the pointer is dead once the last reference is released.
    RecordingFileStream* decoder;
    // The decoder's destructor writes here. The release happens in the body of ~TestStream, before
    // the members are destroyed, so the flag is still alive then.
    std::atomic<bool> decoderDestroyed{ false };

    TestStream(int type, uint32_t levelsBeforeFinished, std::vector<uint32_t> levelEnds, uint32_t crc = 0,
               const char* url = nullptr)
    {
        stream = KORVA_NEW(KorvaWebStream, kMemFile)(url, Hash128(), crc);
        webstreamfixture::HeaderFields fields;
        fields.levelsBeforeFinished = levelsBeforeFinished;
        // Half the uncompressed end serves as the compressed one, so an end of 200 gives the pair
        // 100, 200.
        for (uint32_t end : levelEnds)
            fields.levels.push_back({ end / 2, end });
        const webstreamfixture::Bytes header = webstreamfixture::WriteHeader(fields);
        // N and the levels go in through the real parser. It refuses an N above the level count,
        // so levelsBeforeFinished must not exceed the number of levelEnds.
        EXPECT_EQ(0, ParseStreamHeader(Access::Header(*stream), header.data(), header.data() + header.size()));
        decoder = KORVA_NEW(RecordingFileStream, kMemFile)(type, 1000);
        decoder->destroyed = &decoderDestroyed;
        Access::SetDecoder(*stream, decoder);
        // A new stream has no reference yet; this makes the count 1, and the destructor's Release
        // takes it back.
        stream->Retain();
    }
    ~TestStream()
    {
        // A test that drops the last reference itself sets stream to null, which prevents a second
        // Release here.
        if (stream != nullptr)
            stream->Release();
    }
};

struct ProgressCase
{
    const char* label;
    int type;
    uint32_t levelsBeforeFinished;
    std::vector<uint32_t> levelEnds;
    uint32_t processed;
    uint32_t crc;
    bool decompressionDone;
    bool error;
    // After one update:
    int levelsReady;
    bool finishedFlag;
    bool isFinished;
    bool linked;
};

// The memory types advance with the processed bytes; the disk cache types wait until decompression
// is done and then count their levels. A stream leaves the list once all its levels are ready, and
// stays linked on an error or an unknown type.
TEST(WebStreamProgress, OneUpdateAdvancesLevelsByDecoderTypeAndState)
{
    // A level is ready once the processed bytes reach its uncompressed end: with ends of 100 and
    // 200, 100 bytes give one level and 99 give none. N = 0 still needs a first advance before the
    // stream is finished. With a CRC expected, the levels advance and the flag is set, but
    // IsFinished() waits for the end of decoding, when the check has been made. A stream without
    // levels finishes when decoding is done.
    const ProgressCase cases[] = {
        { "memory, N = 0: finished at the first advance", kFileStreamUncompressedMemory, 0, { 100, 200 }, 100, 0,
          false, false, 1, true, true, true },
        { "memory, N = 0, nothing processed: no advance", kFileStreamCompressedMemory, 0, { 100, 200 }, 99, 0, false,
          false, 0, false, false, true },
        { "memory, N = L, one level", kFileStreamCompressedMemory, 2, { 100, 200 }, 150, 0, false, false, 1, false,
          false, true },
        { "memory, N = L, all levels: unlinked", kFileStreamUncompressedMemory, 2, { 100, 200 }, 200, 0, false,
          false, 2, true, true, false },
        { "cache, not yet decoded", kFileStreamCompressedDiskCache, 0, { 100 }, 100, 0, false, false, 0, false,
          false, true },
        { "cache, decoded", kFileStreamUncompressedDiskCache, 1, { 100 }, 100, 0, true, false, 1, true, true, false },
        { "CRC before decoding is done", kFileStreamUncompressedMemory, 1, { 100 }, 100, 0x1234, false, false, 1,
          true, false, false },
        { "CRC once decoding is done", kFileStreamUncompressedMemory, 1, { 100 }, 100, 0x1234, true, false, 1, true,
          true, false },
        { "error", kFileStreamUncompressedMemory, 0, { 100 }, 100, 0, false, true, 0, false, true, true },
        { "unknown decoder type", 7, 0, { 100 }, 100, 0, true, false, 0, false, false, true },
        { "no levels, not decoded", kFileStreamUncompressedMemory, 0, {}, 100, 0, false, false, 0, false, false,
          true },
        { "no levels, decoded", kFileStreamUncompressedDiskCache, 0, {}, 100, 0, true, false, 0, true, true, false },
    };
    for (const ProgressCase& c : cases)
    {
        SCOPED_TRACE(c.label);
        // Released at the end of each pass, so the next update does not meet this case's stream
        // again.
        TestStream test(c.type, c.levelsBeforeFinished, c.levelEnds, c.crc);
        test.decoder->processedBytes = c.processed;
        if (c.decompressionDone)
            Access::SetDecompressionDone(*test.stream);
        if (c.error)
            Access::SetError(*test.stream, "Bad file length.");

        KorvaWebStream::UpdateAllKorvaWebStreams();
        EXPECT_EQ(c.levelsReady, test.stream->GetLevelsReady());
        EXPECT_EQ(c.finishedFlag, Access::FinishedFlag(*test.stream));
        EXPECT_EQ(c.isFinished, test.stream->IsFinished());
        EXPECT_EQ(c.linked, Access::IsLinked(*test.stream));
        EXPECT_EQ(c.error, test.stream->HasError());
    }
}

// With N = 2 the stream is finished at 250 bytes, past the end at 200, but stays linked because
// the level ending at 300 is still to come. Repeating 250 must change nothing; 5,000 completes the
// third level and unlinks it.
TEST(WebStreamProgress, LevelsAdvanceAsBytesArriveAndFinishAtN)
{
    TestStream test(kFileStreamCompressedMemory, 2, { 100, 200, 300 });
    const struct
    {
        uint32_t processed;
        int levelsReady;
        bool finished;
        bool linked;
    } steps[] = { { 0, 0, false, true }, { 120, 1, false, true }, { 250, 2, true, true }, { 250, 2, true, true },
                  { 5000, 3, true, false } };
    for (const auto& step : steps)
    {
        SCOPED_TRACE(step.processed);
        test.decoder->processedBytes = step.processed;
        KorvaWebStream::UpdateAllKorvaWebStreams();
        EXPECT_EQ(step.levelsReady, test.stream->GetLevelsReady());
        EXPECT_EQ(step.finished, test.stream->IsFinished());
        EXPECT_EQ(step.linked, Access::IsLinked(*test.stream));
    }
}

// The first two streams reach their only level in the same update and leave the list while it is
// being walked. Each removal must keep the way to the next stream, or the third would miss its
// level.
TEST(WebStreamProgress, StreamsThatUnlinkThemselvesDoNotHideTheNextOne)
{
    TestStream first(kFileStreamUncompressedMemory, 1, { 10 });
    TestStream second(kFileStreamUncompressedMemory, 1, { 10 });
    TestStream third(kFileStreamUncompressedMemory, 2, { 10, 20 });
    for (TestStream* test : { &first, &second, &third })
        test->decoder->processedBytes = 10;

    KorvaWebStream::UpdateAllKorvaWebStreams();
    EXPECT_FALSE(Access::IsLinked(*first.stream));
    EXPECT_FALSE(Access::IsLinked(*second.stream));
    EXPECT_EQ(1, third.stream->GetLevelsReady());
    EXPECT_TRUE(Access::IsLinked(*third.stream));

    // Unlinked streams are no longer updated; the rest still are.
    third.decoder->processedBytes = 20;
    KorvaWebStream::UpdateAllKorvaWebStreams();
    EXPECT_EQ(2, third.stream->GetLevelsReady());
    EXPECT_FALSE(Access::IsLinked(*third.stream));
}

TEST(WebStreamLifeCycle, ThreadRunsUnderItsEngineName)
{
    // The thread starts with the stream, before any data is queued, and the URL keeps its query
    // part.
    TestStream test(kFileStreamUncompressedMemory, 0, { 10 }, 0, "http://host/bundle.unity3d?x=1");
    EXPECT_STREQ("WebStreamDecompression", Access::GetThread(*test.stream).GetName());
    EXPECT_TRUE(Access::GetThread(*test.stream).IsRunning());
    EXPECT_EQ("http://host/bundle.unity3d?x=1", std::string(test.stream->GetURL().c_str()));

    KorvaWebStream* unnamed = KORVA_NEW(KorvaWebStream, kMemFile)(nullptr, Hash128(), 0);
    EXPECT_TRUE(unnamed->GetURL().empty());
    // This stream was never retained, so a single Release destroys it.
    unnamed->Release();
}

TEST(WebStreamLifeCycle, LastReleaseStopsTheThreadDestroysTheDecoderAndReleasesTheRequestOnce)
{
    TestWWW* request = new TestWWW();
    ASSERT_EQ(1, request->GetRefCount());

    // On the heap so that the test decides when the fixture goes, after it has looked at the
    // destroyed flag.
    auto* test = new TestStream(kFileStreamUncompressedMemory, 1, { 10 });
    // The stream takes its own reference, which raises the count from 1 to 2; the last Release of
    // the stream must give back just that one.
    test->stream->RetainWebRequest(request);
    EXPECT_EQ(2, request->GetRefCount());

    // Count 1 after the fixture's Retain: a second Retain keeps it alive through one Release.
    test->stream->Retain();
    test->stream->Release();
    EXPECT_FALSE(test->decoderDestroyed.load());
    EXPECT_TRUE(Access::IsLinked(*test->stream));
    EXPECT_EQ(2, request->GetRefCount());

    std::atomic<bool>& destroyed = test->decoderDestroyed;
    test->stream->Release();
    // Tells ~TestStream that the reference is gone; without it the delete below would release a
    // destroyed stream.
    test->stream = nullptr;
    EXPECT_TRUE(destroyed.load());
    EXPECT_EQ(1, request->GetRefCount());
    delete test;
    // Drops the reference the request was created with.
    request->Release();
}

TEST(WebStreamLifeCycle, ReleaseWithoutRetainDestroys)
{
    std::atomic<bool> destroyed{ false };
    KorvaWebStream* stream = KORVA_NEW(KorvaWebStream, kMemFile)(nullptr, Hash128(), 0);
    auto* decoder = KORVA_NEW(RecordingFileStream, kMemFile)();
    decoder->destroyed = &destroyed;
    Access::SetDecoder(*stream, decoder);
    stream->Release();
    EXPECT_TRUE(destroyed.load());
}

// The wait joins the thread and then runs one update itself, so the levels are ready on return
// without a call to UpdateAllKorvaWebStreams.
TEST(WebStreamLifeCycle, WaitForThreadDecompressionJoinsThenUpdatesOnce)
{
    TestStream test(kFileStreamCompressedDiskCache, 1, { 100, 200 });
    // 1,000 bytes lie past both level ends, so only the disk cache type holds the levels back
    // until decoding is done.
    test.decoder->processedBytes = 1000;
    KorvaWebStream::UpdateAllKorvaWebStreams();
    EXPECT_EQ(0, test.stream->GetLevelsReady());

    // With the download complete and nothing queued the thread checks the length, finishes the decoder and ends.
    Access::SetDownloadComplete(*test.stream);
    test.stream->WaitForThreadDecompression();
    EXPECT_EQ(1, test.decoder->finishCalls.load());
    EXPECT_FALSE(Access::GetThread(*test.stream).IsRunning());
    EXPECT_EQ(2, test.stream->GetLevelsReady());
    EXPECT_TRUE(test.stream->IsFinished());
    // A decoded stream's thread ends on its own: nothing to abort.
    EXPECT_EQ(0, test.decoder->abortCalls.load());
}

// Cleanup ends the threads, aborts each decoder once and unlinks the streams, but destroys
// nothing: the references still belong to their holders.
TEST(WebStreamLifeCycle, RuntimeCleanupStopsEveryLiveStream)
{
    TestStream first(kFileStreamUncompressedMemory, 1, { 10 });
    TestStream second(kFileStreamCompressedDiskCache, 1, { 10 });

    CleanupKorvaWebStreams();
    for (TestStream* test : { &first, &second })
    {
        EXPECT_FALSE(Access::GetThread(*test->stream).IsRunning());
        EXPECT_EQ(1, test->decoder->abortCalls.load());
        EXPECT_FALSE(Access::IsLinked(*test->stream));
        EXPECT_FALSE(test->decoderDestroyed.load());
    }
    // Without the list nothing is linked or updated, and releasing still destroys.
    TestStream late(kFileStreamUncompressedMemory, 0, { 10 });
    late.decoder->processedBytes = 10;
    EXPECT_FALSE(Access::IsLinked(*late.stream));
    KorvaWebStream::UpdateAllKorvaWebStreams();
    EXPECT_EQ(0, late.stream->GetLevelsReady());

    // Puts the live list back for this check and for the tests that run afterwards.
    InitializeKorvaWebStreams();
    TestStream again(kFileStreamUncompressedMemory, 0, { 10 });
    EXPECT_TRUE(Access::IsLinked(*again.stream));
}
}
