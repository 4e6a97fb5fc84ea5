/*
 * Checks how the banner and the interstitial place themselves, react to ad callbacks and pause the
 * engine. The fixture supplies the parent view and clears ad state that would carry over between
 * tests. The tests drive the ad views by hand, through Deliver calls, presentation steps and
 * posted orientation notices. They read the outcome from view geometry, gAdState and the call log
 * of enginedouble. Where only one event's calls matter, the log's size is noted first.
 */
#include "Classes/UI/KorvaADBanner.h"
#include "Platform/iAd/iAd.h"
#include "ShellTestSupport.h"

namespace
{
class AdvertisementTest : public ShellTest
{
protected:
    void SetUp() override
    {
        ShellTest::SetUp();
        // gAdState is global, so it is cleared here and in TearDown; one interstitial test ends
        // with it at 1.
        gAdState = 0;
        ADClearJournal();
        AdvertisementParent = std::make_shared<UIView>(CGRectMake(0, 0, 320, 480));
    }
    void TearDown() override
    {
        AdvertisementParent.reset();
        gAdState = 0;
        ShellTest::TearDown();
    }
    static void AdvertisementPost(const char* name)
    {
        NSNotificationCenter::defaultCenter()->postNotificationName(name, nullptr, nullptr);
    }
    std::shared_ptr<UIView> AdvertisementParent;
};
}

TEST_F(AdvertisementTest, BannerPlacesByLayoutCode)
{
    // The low two bits of a layout code give the vertical place and the next two the horizontal
    // one. 5 is 1 and 1, bottom right; 10 is 2 and 2, centred both ways; 15 is 3 and 3, manual,
    // and -1 has those bits set too.
    const struct
    {
        int type, layout;
        bool show;
        // These are expected centres, not origins: a shown bottom banner of height 50 sits at 480
        // - 25 = 455, a hidden one at 530 with its top edge at 505, outside the parent.
        CGFloat x, y;
    } rows[] = {
        { ADAdTypeBanner, 9, true, 160, 480 - 25 },           // bottom; horizontal bits ignored
        { ADAdTypeBanner, 0, true, 160, 25 },                 // top
        { ADAdTypeMediumRectangle, 5, true, 320 - 150, 480 - 125 }, // bottom right
        { ADAdTypeMediumRectangle, 0, true, 150, 125 },       // top left
        { ADAdTypeMediumRectangle, 10, true, 160, 240 },      // centre both ways
        { ADAdTypeBanner, -1, true, 160, 70 },                // manual y, centred x
        { ADAdTypeMediumRectangle, -1, true, 50, 70 },        // the manual point
        { ADAdTypeMediumRectangle, 15, true, 50, 70 },        // manual fields
        { ADAdTypeBanner, 9, false, 160, 480 + 50 },          // hidden: one banner height below
        { ADAdTypeMediumRectangle, 10, false, 160, 480 + 250 },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(testing::Message() << "type " << row.type << " layout " << row.layout << " show " << row.show);
        KorvaADBanner banner(AdvertisementParent, row.layout, row.type);
        // Each row gets the point, so rows with an edge or centre code also show that it is
        // ignored there.
        banner.positionForUserLayout(CGPointMake(50, 70));
        banner.showBanner(row.show);
        EXPECT_EQ(banner.view()->center().x, row.x);
        EXPECT_EQ(banner.view()->center().y, row.y);
        EXPECT_EQ(banner.view()->bounds().size.width, row.type == ADAdTypeBanner ? 320 : 300);
        EXPECT_EQ(banner.view()->bounds().size.height, row.type == ADAdTypeBanner ? 50 : 250);
        EXPECT_EQ(banner.adVisible(), row.show);
    }
}

TEST_F(AdvertisementTest, FirstLayoutUsesTheParentsBounds)
{
    KorvaADBanner banner(AdvertisementParent, 5, ADAdTypeMediumRectangle);
    // 18 is 2 + 16, flexible width and flexible height in UIKit's mask.
    EXPECT_EQ(banner.view()->autoresizingMask(), 18u);
    EXPECT_EQ(banner.view()->superview(), AdvertisementParent.get());
    // The centre of the first layout comes from the parent-sized banner, the size from the fit.
    EXPECT_EQ(banner.view()->center().x, 320 - 160);
    // A hidden banner lies its own height below the parent, and here that height is still the
    // parent's 480, giving 960. The second layout uses the fitted 250 and gives 730.
    EXPECT_EQ(banner.view()->center().y, 480 + 480);
    banner.layoutBanner(5);
    EXPECT_EQ(banner.view()->center().x, 320 - 150);
    EXPECT_EQ(banner.view()->center().y, 480 + 250);
}

TEST_F(AdvertisementTest, BannerReactionsAndLifetime)
{
    StartEngine();
    ADBannerView* view = nullptr;
    {
        // The inner scope destroys the banner while its parent lives on, so the checks after it
        // see what destruction undid. From then on view is only compared as an address.
        KorvaADBanner banner(AdvertisementParent, 9);
        view = banner.view();
        EXPECT_EQ(enginedouble::TouchProcessingViews().back(), std::make_pair(static_cast<void*>(view), 1));
        EXPECT_EQ(view->delegate(), &banner);

        // A load only reports; showing stays the caller's.
        view->DeliverLoaded();
        EXPECT_EQ(enginedouble::Calls().back(), "KorvaADBannerViewWasLoaded");
        EXPECT_FALSE(banner.adVisible());

        banner.showBanner(true);
        AdvertisementPost("kKorvaInterfaceWillChangeOrientation");
        EXPECT_TRUE(view->isHidden());
        AdvertisementPost("kKorvaInterfaceDidChangeOrientation");
        EXPECT_FALSE(view->isHidden());

        // An action inside the application pauses; its end resumes and reports the click.
        size_t from = enginedouble::Calls().size();
        // The argument tells whether the action leaves the application. The comparison below
        // includes order: the engine resumes before the click is reported.
        EXPECT_TRUE(view->DeliverActionShouldBegin(false));
        view->DeliverActionDidFinish();
        EXPECT_EQ(enginedouble::CallsSince(from),
                  (std::vector<std::string>{ "KorvaPause(1)", "KorvaPause(0)", "KorvaADBannerViewWasClicked" }));
        from = enginedouble::Calls().size();
        EXPECT_TRUE(view->DeliverActionShouldBegin(true));
        EXPECT_TRUE(enginedouble::CallsSince(from).empty()) << "leaving the application does not pause";

        testing::internal::CaptureStdout();
        view->DeliverFailure("no fill");
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "ADBannerView error: no fill\n");
        EXPECT_FALSE(banner.adVisible());
        EXPECT_EQ(view->center().y, 480 + 50);

        // Hidden while not showing: a rotation hides it and does not show it again.
        AdvertisementPost("kKorvaInterfaceWillChangeOrientation");
        AdvertisementPost("kKorvaInterfaceDidChangeOrientation");
        EXPECT_TRUE(view->isHidden());
    }
    EXPECT_TRUE(AdvertisementParent->subviews().empty());
    for (const auto& entry : enginedouble::TouchProcessingViews())
        EXPECT_NE(entry.first, static_cast<void*>(view)) << "dropped from touch processing";
    // An unregistered listener hears nothing (it is gone; posting must not reach it).
    AdvertisementPost("kKorvaInterfaceWillChangeOrientation");
    const std::vector<std::string> journal = ADJournal();
    // The journal was cleared in SetUp, so one entry means this banner detached its delegate
    // exactly once, leaving the view no pointer to a destroyed object.
    EXPECT_EQ(std::count(journal.begin(), journal.end(), "ADBannerView delegate none"), 1);
}

TEST_F(AdvertisementTest, InterstitialPausesExactlyWhileCovering)
{
    KorvaAppController* app = StartEngine();
    const std::shared_ptr<UIViewController> root = app->window()->rootViewController();
    KorvaInterstitialAd ad(root, true);

    ad.show();
    // Showing only moves the state to 1; the pause comes with 2, when the presenter is really
    // covered, and the end of the presentation returns the state to 0.
    EXPECT_EQ(gAdState, 1);
    EXPECT_EQ(ad.interstitial()->presentingController(), root.get());
    EXPECT_FALSE(enginedouble::IsPaused());
    ad.interstitial()->CoverPresentingController(true);
    EXPECT_EQ(gAdState, 2);
    EXPECT_TRUE(enginedouble::IsPaused());
    ad.interstitial()->EndPresentation();
    EXPECT_EQ(gAdState, 0);
    EXPECT_FALSE(enginedouble::IsPaused());

    // A presentation that leaves the engine's view in sight does not pause.
    ad.show();
    const size_t from = enginedouble::Calls().size();
    ad.interstitial()->CoverPresentingController(false);
    EXPECT_EQ(gAdState, 1);
    EXPECT_TRUE(enginedouble::CallsSince(from).empty());
    ad.interstitial()->EndPresentation();
    EXPECT_EQ(gAdState, 1);
}

TEST_F(AdvertisementTest, InterstitialReloadsOrUnloads)
{
    StartEngine();
    for (bool autoReload : { true, false })
    {
        SCOPED_TRACE(autoReload);
        KorvaInterstitialAd ad(nullptr, autoReload);
        ADInterstitialAd* first = ad.interstitial();
        first->DeliverLoaded();
        EXPECT_EQ(enginedouble::Calls().back(), "KorvaADInterstitialADWasLoaded");

        testing::internal::CaptureStdout();
        first->DeliverFailure("timed out");
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "ADInterstitialAd error: timed out\n");
        // A callback may replace the ad object, so the pointer is fetched anew after a failure,
        // finish or unload.
        ADInterstitialAd* second = ad.interstitial();
        ASSERT_NE(second, nullptr) << "a failure reloads";
        EXPECT_EQ(second->delegate(), &ad);

        EXPECT_TRUE(second->DeliverActionShouldBegin(true));
        second->DeliverActionDidFinish();
        // The two passes part here: after a finished action, reloading puts a new ad in place,
        // otherwise the pointer is null. The failure above reloads in both.
        if (autoReload)
        {
            ASSERT_NE(ad.interstitial(), nullptr);
            ad.interstitial()->DeliverUnload();
            ASSERT_NE(ad.interstitial(), nullptr);
            EXPECT_EQ(ad.interstitial()->delegate(), &ad);
        }
        else
            EXPECT_EQ(ad.interstitial(), nullptr);
    }
    // Both ads of the loop are destroyed by now, so a count above 0 would be an ad object
    // outliving its owner.
    EXPECT_EQ(ADInterstitialAd::LiveCount(), 0);
}

TEST_F(AdvertisementTest, NothingLoadsInANormalRun)
{
    KorvaAppController* app = StartEngine();
    std::shared_ptr<UIView> parent = app->window()->rootViewController()->view();
    KorvaADBanner banner(parent, 9);
    KorvaInterstitialAd ad(app->window()->rootViewController(), true);
    banner.showBanner(true);
    ad.show();
    // Nothing calls DeliverLoaded in this test. The ten turns give a load the chance to arrive by
    // itself before the counts are checked.
    Turn(10);
    EXPECT_EQ(enginedouble::CountOf("KorvaADBannerViewWasLoaded"), 0u);
    EXPECT_EQ(enginedouble::CountOf("KorvaADInterstitialADWasLoaded"), 0u);
    EXPECT_FALSE(ad.interstitial()->isLoaded());
    EXPECT_FALSE(banner.view()->isBannerLoaded());
}
