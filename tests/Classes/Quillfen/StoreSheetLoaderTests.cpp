// The store sheet's loader thread when the store answers after the thread has ended (as the platform may): the
// answer still decides between the sheet and the system's opener, and the threads are joined.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Classes/Quillfen/AdWebViewController.h"
#include "Platform/Foundation/NSRunLoop.h"
#include "Platform/StoreKit/SKStoreProductViewController.h"
#include "Platform/UIKit/UIApplication.h"

TEST(StoreSheetLoaderFaults, AnAnswerAfterTheThreadHasEndedIsStillHeard)
{
    struct Case
    {
        bool answersLater;
        bool loads;
    };
    SKStoreProductViewController::SetClassAvailable(true);
    UIApplication::takeOpenedURLs();
    for (const Case& c : {Case{true, true}, Case{true, false}, Case{false, true}, Case{false, false}})
    {
        SCOPED_TRACE(std::string(c.answersLater ? "later, " : "at once, ") + (c.loads ? "loads" : "fails"));
        SKStoreProductViewController::SetAnswersLater(c.answersLater);
        SKStoreProductViewController::SetLoadResult(c.loads);
        int failures = 0;
        {
            // No view controller above the owner: a loaded sheet is not shown, only the failure path is seen.
            std::shared_ptr<UIView> owner = std::make_shared<UIView>(CGRectMake(0, 0, 10, 10));
            std::shared_ptr<SKStoreProductViewController> sheet = std::make_shared<SKStoreProductViewController>();
            for (int i = 0; i < 3; ++i)
                Quillfen::LoadStoreSheetInBackground(owner, sheet, {{SKStoreProductParameterITunesItemIdentifier, 77}},
                                                     "https://apps.example/x", [&failures] { ++failures; });
        }
        Quillfen::WaitForStoreSheetLoaders();
        for (int turn = 0; turn < 10 && NSRunLoop::mainRunLoop()->hasQueuedBlocks(); ++turn)
            NSRunLoop::mainRunLoop()->runOneTurn();
        EXPECT_EQ(c.loads ? 0 : 3, failures);
        EXPECT_EQ(c.loads ? std::vector<std::string>{} : std::vector<std::string>(3, "https://apps.example/x"),
                  UIApplication::takeOpenedURLs());
        EXPECT_EQ(std::vector<long long>(3, 77), SKStoreProductViewController::TakeJournal().loadedItems);
    }
    SKStoreProductViewController::SetAnswersLater(false);
    SKStoreProductViewController::SetLoadResult(false);
}
