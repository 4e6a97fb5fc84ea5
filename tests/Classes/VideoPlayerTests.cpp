/*
 * Plays clips registered with avtest through VideoPlayer and checks what comes out: textures,
 * times, delegate calls, calls logged by avtest and error text on stdout. Loading finishes over
 * later turns of the run loop, so a test registers its clip, calls loadVideo and turns until the
 * player reports the state it needs. ReadyPlayer does this for the tests that start from a loaded
 * clip. Other tests call observeValueForKeyPath themselves to fix the order in which changes
 * arrive. Frame contents are checked by reading the texture back and comparing it with the pattern
 * of the expected frame number.
 */
#include "Classes/Korva/VideoPlayer.h"
#include "Platform/Foundation/NSNotificationCenter.h"
#include "VideoTestSupport.h"

namespace
{
// Serves as the key under which a clip is registered. The file scheme matters, because playing
// into a texture is refused for other URLs.
const char* const kVideoClipURL = "file:///clips/test.mov";

// Counts calls instead of setting flags, so a message sent twice is told apart from one sent once.
struct VideoDelegateRecord : VideoPlayerDelegate
{
    int ready = 0;
    int finished = 0;
    void onPlayerReady() override { ++ready; }
    void onPlayerDidFinishPlayingVideo() override { ++finished; }
};
}

class VideoPlayerTest : public VideoShellTest
{
protected:
    void SetUp() override
    {
        VideoShellTest::SetUp();
        m_Delegate = std::make_shared<VideoDelegateRecord>();
    }
    void TearDown() override
    {
        // Released here because a member would otherwise live until the fixture's destructor,
        // after the base class has torn the shell down.
        m_Player.reset();
        VideoShellTest::TearDown();
    }

    static std::shared_ptr<NSURL> URL(const std::string& text) { return std::make_shared<NSURL>(text); }

    // A player of the clip (64 × 48, 30 frames at 30 a second unless given), turned until it is ready.
    VideoPlayer& ReadyPlayer(const AVTestClip& clip = AVTestClip(), const char* url = kVideoClipURL)
    {
        // The registration comes before loadVideo, so the clip is known under its URL when loading
        // starts.
        avtest::RegisterClip(url, clip);
        // The fixture owns the player. A second call replaces it, and a reference returned earlier
        // must not be used after that.
        m_Player = std::make_shared<VideoPlayer>();
        m_Player->delegate = m_Delegate;
        // EXPECT and not ASSERT, since a fatal assertion can only return from a void function.
        // After a failure here the caller still gets a player, though not a ready one.
        EXPECT_TRUE(m_Player->loadVideo(URL(url)));
        EXPECT_TRUE(TurnUntil([&] { return m_Player->readyToPlay(); }));
        return *m_Player;
    }

    static CMTime MediaTime(int64_t value, int32_t scale) { return CMTimeMake(value, scale); }

    std::shared_ptr<VideoDelegateRecord> m_Delegate;
    std::shared_ptr<VideoPlayer> m_Player;
};

TEST_F(VideoPlayerTest, ClipPlaysIntoATextureFrameByFrameInStepWithThePlayerClock)
{
    VideoPlayer& player = ReadyPlayer();
    EXPECT_EQ(m_Delegate->ready, 1);
    EXPECT_EQ(player.videoSize().width, 64);
    EXPECT_EQ(player.videoSize().height, 48);
    // 30 frames at 30 a second make 1/1 s. CMTimeCompare compares the times and not their fields,
    // so another timescale for the same second passes too.
    EXPECT_EQ(CMTimeCompare(player.duration(), MediaTime(1, 1)), 0);
    EXPECT_FLOAT_EQ(player.durationSeconds(), 1.0f);
    EXPECT_FALSE(player.player()->allowsExternalPlayback());
    EXPECT_TRUE(AVAudioSession::sharedInstance()->isActive());
    EXPECT_EQ(player.curFrameTexture(), 0u) << "no reader before playing into a texture";

    ASSERT_TRUE(player.playToTexture());
    EXPECT_TRUE(player.isPlaying());
    ASSERT_NE(player.reader(), nullptr);
    EXPECT_EQ(CMTimeCompare(player.reader()->timeRange().duration, player.duration()), 0);

    // The texture shows the first frame after the player's time: frame value/20 + 1 at a time of value/600 s.
    int lastFrame = 0, framesSeen = 0;
    bool ended = false;
    for (int turn = 0; turn < 200 && !ended; ++turn)
    {
        Turn();
        // The clock is read next to the fetch, with no turn between them, so the frame worked out
        // from the time can be compared with the texture.
        const CMTime time = player.player()->currentTime();
        const uintptr_t texture = player.curFrameTexture();
        // The clock has not moved yet, so this fetch is not checked.
        if (time.value == 0)
            continue;
        ASSERT_EQ(time.timescale, 600);
        // A frame lasts 1/30 s, which is 20 units of 1/600 s. At value 30 the division gives 1 and
        // the expected frame is 2, which starts at 40/600.
        const int frame = static_cast<int>(time.value / 20) + 1;
        // The frames are numbered 0 to 29, so from value 580 on (580 / 20 + 1 = 30) there is none
        // left. The fetch then gives 0 and the sampling has let go of its cache and image, and a
        // repeated fetch gives 0 as well.
        if (frame >= 30)
        {
            EXPECT_EQ(texture, 0u) << "past the last sample";
            EXPECT_EQ(player.videoSampling().cvTextureCache, nullptr);
            EXPECT_EQ(player.videoSampling().cvImageBuffer, nullptr);
            EXPECT_EQ(player.curFrameTexture(), 0u);
            ended = true;
            break;
        }
        ASSERT_NE(texture, 0u) << "at " << time.value << "/600";
        // The same frame may come twice in a row, but never an earlier one.
        EXPECT_GE(frame, lastFrame);
        if (frame != lastFrame)
            ++framesSeen;
        lastFrame = frame;
        EXPECT_EQ(PatternMismatches(ReadTexture(static_cast<unsigned>(texture), 64, 48), frame, 64, 48), 0)
            << "frame " << frame;
    }
    EXPECT_TRUE(ended);
    // Frames 1 to 29 can be seen, so the limit of 25 leaves room for four to be missed.
    EXPECT_GE(framesSeen, 25) << "a refresh of 1/60 s sees every frame of 1/30 s";
    // The end of the item may reach the delegate some turns after the last frame, so it is waited
    // for.
    EXPECT_TRUE(TurnUntil([&] { return m_Delegate->finished == 1; }));
    EXPECT_FALSE(player.isPlaying());
}

TEST_F(VideoPlayerTest, FetchesAtOneTimeGiveOneTextureAndSeeksLandOnWholeSeconds)
{
    AVTestClip clip;
    // Long enough for the seek to 2.7 s to land inside the clip.
    clip.frameCount = 150; // 5 s
    VideoPlayer& player = ReadyPlayer(clip);
    ASSERT_TRUE(player.playToTexture());
    Turn(3);
    const uintptr_t texture = player.curFrameTexture();
    ASSERT_NE(texture, 0u);
    // There is no turn between the two fetches, so the clock stands still and the second one must
    // give the same texture and time.
    const CMTime read = player.curFrameTimestamp();
    EXPECT_EQ(player.curFrameTexture(), texture);
    EXPECT_EQ(CMTimeCompare(player.curFrameTimestamp(), read), 0) << "nothing new was read";

    // The fraction is cut off, not rounded: 2.7 becomes 2/1, where rounding would give 3/1. Both
    // frame timestamps take the new time at once, without a fetch.
    player.seekTo(2.7f);
    EXPECT_EQ(avtest::CountOf("player.seekToTime(2/1)"), 1u);
    EXPECT_EQ(CMTimeCompare(player.curFrameTimestamp(), MediaTime(2, 1)), 0);
    EXPECT_EQ(CMTimeCompare(player.lastFrameTimestamp(), MediaTime(2, 1)), 0);
    EXPECT_NEAR(CMTimeGetSeconds(player.player()->currentTime()), 2.0, 1e-9);

    const size_t rewinds = avtest::CountOf("player.seekToTime(0/1)"); // one when the item was prepared
    player.rewind();
    EXPECT_EQ(avtest::CountOf("player.seekToTime(0/1)"), rewinds + 1);
}

TEST_F(VideoPlayerTest, ReadyIsSentOnceWhicheverOfItemAndStatusComesFirst)
{
    // The changes are built by hand and passed straight to the observer method. The context
    // pointer says which change is meant: 1 is the item's status, 2 the player's current item. A
    // status of 1 means ready to play.
    NSDictionary ready;
    ready.setObject(NSKeyValueChangeNewKey, NSNumber::numberWithInt(1));
    NSDictionary item;
    item.setObject(NSKeyValueChangeNewKey, std::make_shared<NSString>("item"));
    NSDictionary none;
    // A change dictionary cannot hold a null pointer, so the null object stands for "no item".
    none.setObject(NSKeyValueChangeNewKey, NSNull::null());

    for (bool statusFirst : { false, true })
    {
        SCOPED_TRACE(statusFirst ? "status first" : "item first");
        auto delegate = std::make_shared<VideoDelegateRecord>();
        auto player = std::make_shared<VideoPlayer>();
        player->delegate = delegate;
        player->observeValueForKeyPath("currentItem", nullptr, none, reinterpret_cast<void*>(2));
        EXPECT_FALSE(player->itemReady()) << "the null object is no item";
        if (statusFirst)
            player->observeValueForKeyPath("status", nullptr, ready, reinterpret_cast<void*>(1));
        else
            player->observeValueForKeyPath("currentItem", nullptr, item, reinterpret_cast<void*>(2));
        // One of the two changes alone, whichever it is, must neither notify the delegate nor make
        // the player ready.
        EXPECT_EQ(delegate->ready, 0);
        EXPECT_FALSE(player->readyToPlay());
        if (statusFirst)
            player->observeValueForKeyPath("currentItem", nullptr, item, reinterpret_cast<void*>(2));
        else
            player->observeValueForKeyPath("status", nullptr, ready, reinterpret_cast<void*>(1));
        EXPECT_EQ(delegate->ready, 1);
        EXPECT_TRUE(player->readyToPlay());
        // Other contexts belong to the base object.
        player->observeValueForKeyPath("status", nullptr, ready, reinterpret_cast<void*>(3));
        EXPECT_EQ(delegate->ready, 1);
    }

    // The real order here: the player's current item is told at once, the item's status a turn later.
    avtest::RegisterClip(kVideoClipURL, AVTestClip());
    // From here the changes come from a real load instead of from the test.
    m_Player = std::make_shared<VideoPlayer>();
    m_Player->delegate = m_Delegate;
    ASSERT_TRUE(m_Player->loadVideo(URL(kVideoClipURL)));
    ASSERT_TRUE(TurnUntil([&] { return m_Player->playerItem() != nullptr; }));
    // In between the two changes the item is there but its status is not, and calls that need a
    // ready player return false.
    EXPECT_TRUE(m_Player->itemReady());
    EXPECT_FALSE(m_Player->assetReady());
    EXPECT_FALSE(m_Player->setAudioVolume(0.5f)) << "not ready yet";
    ASSERT_TRUE(TurnUntil([&] { return m_Player->readyToPlay(); }));
    // The extra turns give a second, unwanted ready message time to arrive before the count is
    // checked.
    Turn(3);
    EXPECT_EQ(m_Delegate->ready, 1);
}

TEST_F(VideoPlayerTest, DurationOfAnItemNotYetTimedIsZeroSeconds)
{
    avtest::RegisterClip(kVideoClipURL, AVTestClip());
    m_Player = std::make_shared<VideoPlayer>();
    ASSERT_TRUE(m_Player->loadVideo(URL(kVideoClipURL)));
    ASSERT_TRUE(TurnUntil([&] { return m_Player->playerItem() != nullptr; }));
    NSDictionary ready;
    ready.setObject(NSKeyValueChangeNewKey, NSNumber::numberWithInt(1));
    // Told "ready" before the item knows its duration: the duration is the invalid time.
    m_Player->observeValueForKeyPath("status", m_Player->playerItem(), ready, reinterpret_cast<void*>(1));
    EXPECT_FALSE(CMTIME_IS_VALID(m_Player->duration()));
    // An invalid time has no length in seconds, so durationSeconds has to answer 0 for it.
    EXPECT_EQ(m_Player->durationSeconds(), 0.0f);
}

TEST_F(VideoPlayerTest, SecondLoadReplacesTheItemOfTheSamePlayerAndViewsGetThePlayer)
{
    VideoPlayer& player = ReadyPlayer();
    // Kept to show by its address that the second load goes on with the same AVPlayer.
    AVPlayer* avPlayer = player.player();
    auto view = std::make_shared<VideoPlayerView>(CGRectMake(0, 0, 10, 10));
    ASSERT_TRUE(player.playToView(view.get()));
    EXPECT_EQ(view->player().get(), avPlayer);
    EXPECT_EQ(player.reader(), nullptr) << "a view needs no reader";

    const char* second = "file:///clips/second.mov";
    AVTestClip clip;
    // Differs from the first clip's width of 64, so videoSize tells which clip the player has
    // taken up.
    clip.width = 32;
    avtest::RegisterClip(second, clip);
    ASSERT_TRUE(player.loadVideo(URL(second)));
    ASSERT_TRUE(TurnUntil([&] { return player.playerItem()->asset()->URL()->absoluteString() == second; }));
    EXPECT_EQ(player.player(), avPlayer);
    EXPECT_EQ(avPlayer->currentItem().get(), player.playerItem());
    EXPECT_EQ(avtest::CountOf("player.create"), 1u);
    EXPECT_EQ(avtest::CountOf("player.replaceCurrentItem"), 1u);
    // A separate wait, because the new item can be in place before its size is known.
    ASSERT_TRUE(TurnUntil([&] { return player.videoSize().width == 32; }));

    view.reset(); // the view lets go of the player
    EXPECT_EQ(player.player(), avPlayer);
}

TEST_F(VideoPlayerTest, VolumeGoesToEveryAudioTrackAndUnloadResetsEverything)
{
    auto fresh = std::make_shared<VideoPlayer>();
    // Nothing has been loaded, so there is no item to set a volume on.
    EXPECT_FALSE(fresh->setAudioVolume(0.5f));

    VideoPlayer& player = ReadyPlayer();
    ASSERT_TRUE(player.setAudioVolume(0.25f));
    const std::shared_ptr<AVAudioMix>& mix = player.playerItem()->audioMix();
    ASSERT_NE(mix, nullptr);
    // The default clip gives one entry, for the audio track with ID 2. Its volume is set at time
    // zero, so it holds from the start of the clip.
    ASSERT_EQ(mix->inputParameters().size(), 1u);
    EXPECT_EQ(mix->inputParameters()[0]->trackID(), 2);
    EXPECT_FLOAT_EQ(mix->inputParameters()[0]->volume(), 0.25f);
    EXPECT_EQ(CMTimeCompare(mix->inputParameters()[0]->volumeTime(), kCMTimeZero), 0);

    ASSERT_TRUE(player.playToTexture());
    Turn(2);
    EXPECT_NE(player.curFrameTexture(), 0u);
    // Own references keep the AVPlayer and its item alive past unloadPlayer, so that their rate
    // and observers can still be looked at.
    std::shared_ptr<AVPlayer> avPlayer = player.player()->shared_from_this();
    std::shared_ptr<AVPlayerItem> item = avPlayer->currentItem();

    player.unloadPlayer();
    EXPECT_FALSE(player.readyToPlay());
    EXPECT_FALSE(player.assetReady());
    EXPECT_FALSE(player.itemReady());
    EXPECT_EQ(player.videoSize().width, 0);
    EXPECT_EQ(player.videoSize().height, 0);
    for (CMTime time : { player.duration(), player.curTime(), player.curFrameTimestamp(), player.lastFrameTimestamp() })
        EXPECT_EQ(CMTimeCompare(time, kCMTimeZero), 0);
    EXPECT_EQ(player.player(), nullptr);
    EXPECT_EQ(player.playerItem(), nullptr);
    EXPECT_EQ(player.reader(), nullptr);
    EXPECT_EQ(player.videoSampling().cvTextureCache, nullptr);
    EXPECT_EQ(player.curFrameTexture(), 0u);
    EXPECT_EQ(avPlayer->rate(), 0.0f);
    // The player must take back both observations it made, the one on the AVPlayer and the one on
    // the item.
    EXPECT_EQ(avPlayer->observationCount("currentItem"), 0u);
    EXPECT_EQ(item->observationCount("status"), 0u);
    // The item's end no longer reaches the delegate.
    NSNotificationCenter::defaultCenter()->postNotificationName(AVPlayerItemDidPlayToEndTimeNotification, item.get(),
                                                                nullptr);
    // The notification was posted with the old item as its object, so a registration left behind
    // would have raised this count.
    EXPECT_EQ(m_Delegate->finished, 0);
}

TEST_F(VideoPlayerTest, RouteChangeRestartsAPausedTexturePlayerOnceAtItsNextFetch)
{
    AVTestClip clip;
    // 300 frames are 10 s, so the clip cannot run out within these few turns and be mistaken for a
    // pause.
    clip.frameCount = 300;
    VideoPlayer& player = ReadyPlayer(clip);
    ASSERT_TRUE(player.playToTexture());
    Turn();
    player.curFrameTexture();

    player.pause();
    EXPECT_FALSE(player.isPlaying());
    NSNotificationCenter::defaultCenter()->postNotificationName(AVAudioSessionRouteChangeNotification, nullptr,
                                                                nullptr);
    EXPECT_FALSE(player.isPlaying()) << "nothing happens until the next fetch";
    Turn();
    player.curFrameTexture();
    // The notification alone left the player paused. The fetch after it is what starts playing
    // again.
    EXPECT_TRUE(player.isPlaying());

    // Paused again, it stays paused: the change was handled.
    player.pause();
    // Several fetches, because a route change still marked as pending would restart the player at
    // one of them.
    for (int i = 0; i < 3; ++i)
    {
        Turn();
        player.curFrameTexture();
    }
    EXPECT_FALSE(player.isPlaying());
    player.resume();
    EXPECT_TRUE(player.isPlaying());
}

TEST_F(VideoPlayerTest, LoadErrorsAreReportedWithTheirCategoryAndLeaveThePlayerUnready)
{
    char path[] = "/tmp/korva-movie-XXXXXX";
    // mkstemp makes a real file with a unique name. It holds 11 bytes of text and is not
    // registered with avtest, so it fails as a file that cannot be played.
    const int file = mkstemp(path);
    ASSERT_GE(file, 0);
    ASSERT_EQ(write(file, "not a movie", 11), 11);
    close(file);

    struct Case
    {
        const char* name;
        std::string url;
        bool registered;
        AVTestClip clip;
        std::string expected;
    };
    // This clip fails while the asset's keys are loaded, the next one later, when its item should
    // become ready. Both reasons must appear on the line after the general message.
    AVTestClip failingKey;
    failingKey.failingKey = "tracks";
    failingKey.failureReason = "The file is damaged.";
    AVTestClip failingItem;
    failingItem.itemFails = true;
    failingItem.failureReason = "The decoder went away.";
    const Case cases[] = {
        { "real movie file", std::string("file://") + path, false, AVTestClip(),
          "[prepareAsset]Error: Item cannot be played\n" },
        { "failed key", kVideoClipURL, true, failingKey,
          "[prepareAsset]Error: The operation could not be completed\nThe file is damaged.\n" },
        { "failed item", kVideoClipURL, true, failingItem,
          "[prepareAsset]Error: The operation could not be completed\nThe decoder went away.\n" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Two cases share one URL, so the registration of the case before must be gone.
        avtest::Reset();
        if (c.registered)
            avtest::RegisterClip(c.url, c.clip);
        VideoStdoutCapture out;
        auto player = std::make_shared<VideoPlayer>();
        player->delegate = m_Delegate;
        // Loading is accepted even for a clip that turns out to be bad. The error comes in a later
        // turn, and the player then stays unready.
        ASSERT_TRUE(player->loadVideo(URL(c.url)));
        EXPECT_TRUE(TurnUntil([&] { return out.Text().find("[prepareAsset]") != std::string::npos; }));
        // The whole output is compared, so these turns let a second report show up if there is
        // one.
        Turn(2);
        EXPECT_EQ(out.Text(), c.expected);
        EXPECT_FALSE(player->readyToPlay());
        EXPECT_FALSE(player->playToTexture());
        EXPECT_EQ(player->curFrameTexture(), 0u);
    }
    // The cases share this delegate, so one check covers them together.
    EXPECT_EQ(m_Delegate->ready, 0);
    unlink(path);
    // A null URL is refused at once, unlike a bad clip.
    EXPECT_FALSE(VideoPlayer().loadVideo(nullptr));
}

TEST_F(VideoPlayerTest, TextureReaderErrorsAreReportedAndEveryFetchGivesZero)
{
    struct Case
    {
        const char* name;
        const char* url;
        bool refuseOutput;
        bool readerFails;
        std::string expected;
    };
    const Case cases[] = {
        { "non-file URL", "http://127.0.0.1/clip.mov", false, false,
          "[prepareReader]Error: non-file url. no video to texture.\n" },
        { "output refused", kVideoClipURL, true, false, "[prepareReader]Error: canAddOutput returned false\n" },
        { "reading fails", kVideoClipURL, false, true,
          "[prepareReader]Error: The operation could not be completed\nThe reader broke.\n" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        avtest::Reset();
        AVTestClip clip;
        clip.refuseOutput = c.refuseOutput;
        clip.readerFails = c.readerFails;
        clip.failureReason = "The reader broke.";
        // The clip gets ready in each case, even under the http URL, because what fails here is
        // the texture reader and not the player.
        VideoPlayer& player = ReadyPlayer(clip, c.url);
        // rfind with position 0 can match only at the start, so it tests for the prefix "file:".
        EXPECT_EQ(VideoPlayer::CanPlayToTexture(URL(c.url)), std::string(c.url).rfind("file:", 0) == 0);
        // Starts after loading, so the text compared is what playToTexture prints.
        VideoStdoutCapture out;
        EXPECT_TRUE(player.playToTexture()) << "the player itself plays";
        EXPECT_EQ(out.Text(), c.expected);
        // The fetch must go on giving 0 while the player's clock runs, not just the first time.
        for (int i = 0; i < 4; ++i)
        {
            Turn();
            EXPECT_EQ(player.curFrameTexture(), 0u);
        }
    }
}
