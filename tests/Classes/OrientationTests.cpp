/*
 * Checks the conversions between screen orientations, numbered 1 to 4, and rotation transforms. A
 * fixed table pins the result of each quarter turn, and a round trip over all 16 pairs shows that
 * the two directions agree. Numbers outside the range pin down the fallbacks, and the last test
 * applies the transforms to a view and watches its bounds swap sides.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "Classes/Korva/KorvaShellInterface.h"
#include "Classes/UI/OrientationSupport.h"
#include "Platform/UIKit/UIView.h"
#include "ShellTestSupport.h"

namespace
{
// The angle is worked out in double and then narrowed, so 90 degrees becomes the float 1.5707964.
CGAffineTransform RotationByDegrees(float degrees)
{
    return CGAffineTransformMakeRotation(static_cast<float>(degrees * M_PI / 180.0));
}
}

TEST(Orientation, AfterTransformTurnsByTheTable)
{
    struct Row
    {
        float degrees;
        // Read with o - 1. The row for 90 degrees forms the cycle 1, 3, 2, 4 and back to 1, and
        // the row for -90 runs it backwards.
        int turned[4]; // for orientations 1 to 4
    };
    const Row rows[] = {
        { 0, { 1, 2, 3, 4 } },     { 90, { 3, 4, 2, 1 } },   { -90, { 4, 3, 1, 2 } },
        { 180, { 2, 1, 4, 3 } },   { -180, { 2, 1, 4, 3 } },
    };
    ErrorLog errors;
    for (const Row& row : rows)
        for (int o = 1; o <= 4; ++o)
        {
            SCOPED_TRACE(testing::Message() << row.degrees << " degrees, orientation " << o);
            EXPECT_EQ(OrientationAfterTransform(o, RotationByDegrees(row.degrees)), row.turned[o - 1]);
        }
    EXPECT_TRUE(ErrorLog::Messages().empty());
    // Portrait turned by 90 degrees is engine landscape left.
    EXPECT_EQ(OrientationAfterTransform(1, TransformForOrientation(3)), 3);
}

TEST(Orientation, OddAnglesAndOrientations)
{
    {
        ErrorLog errors;
        // The result is ignored; only the failed assertion for an unsupported angle matters here.
        OrientationAfterTransform(1, RotationByDegrees(45));
        EXPECT_TRUE(errors.Contains("rotDeg == 0 || rotDeg == 90 || rotDeg == -90 || rotDeg == 180 || rotDeg == -180"));
    }
    for (int o : { 0, 5 })
    {
        testing::internal::CaptureStdout();
        // An orientation outside 1 to 4 comes back unchanged, with a printed note.
        EXPECT_EQ(OrientationAfterTransform(o, RotationByDegrees(90)), o);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "rotation unhandled: 90\n");
    }
    testing::internal::CaptureStdout();
    // Without a rotation, orientation 0 passes through and nothing is printed.
    EXPECT_EQ(OrientationAfterTransform(0, CGAffineTransformIdentity), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(Orientation, TransformBetweenOrientationsLeadsThere)
{
    for (int from = 1; from <= 4; ++from)
        for (int to = 1; to <= 4; ++to)
            EXPECT_EQ(OrientationAfterTransform(from, TransformBetweenOrientations(from, to)), to)
                << from << " -> " << to;
}

TEST(Orientation, TransformsUseSinglePrecisionAngles)
{
    const struct
    {
        int orientation;
        float angle;
    } rows[] = { { 2, 3.1415927f }, { 3, 1.5707964f }, { 4, -1.5707964f } };
    // The comparison has no tolerance, so an angle kept in double precision could differ in its
    // last digits and fail.
    for (const auto& row : rows)
        EXPECT_TRUE(CGAffineTransformEqualToTransform(TransformForOrientation(row.orientation),
                                                      CGAffineTransformMakeRotation(row.angle)));
    for (int o : { 0, 1, 5, -1 })
        EXPECT_TRUE(CGAffineTransformIsIdentity(TransformForOrientation(o)));
}

TEST(Orientation, ConversionsKeepZeroToFourAndMakeTheRestPortrait)
{
    for (int o = 0; o <= 4; ++o)
    {
        EXPECT_EQ(ConvertToIosScreenOrientation(o), o);
        EXPECT_EQ(ConvertToKorvaScreenOrientation(o), o);
    }
    for (int o : { 5, 7, -1 })
    {
        EXPECT_EQ(ConvertToIosScreenOrientation(o), 1);
        EXPECT_EQ(ConvertToKorvaScreenOrientation(o), 1);
    }
}

TEST(Orientation, OrientViewTurnsTheBounds)
{
    // The version flag is a global that both passes overwrite, so it is saved here and put back at
    // the end.
    const bool system8 = _ios80orNewer;
    for (bool newer : { true, false })
    {
        SCOPED_TRACE(newer ? "system 8" : "system 7");
        _ios80orNewer = newer;
        UIViewController controller; // portrait
        auto view = std::make_shared<UIView>(CGRectMake(0, 0, 320, 480));
        OrientView(&controller, view.get(), 3);
        // Rotating by a rounded angle leaves tiny errors, hence the tolerance.
        EXPECT_NEAR(view->bounds().size.width, 480, 1e-3);
        EXPECT_NEAR(view->bounds().size.height, 320, 1e-3);
        EXPECT_TRUE(CGAffineTransformEqualToTransform(view->transform(), TransformForOrientation(3)));
        // Going from 3 to 2 is another quarter turn, so the sides swap back to 320 x 480.
        OrientView(&controller, view.get(), 2);
        EXPECT_NEAR(view->bounds().size.width, 320, 1e-3);
        EXPECT_NEAR(view->bounds().size.height, 480, 1e-3);
    }
    _ios80orNewer = system8;
}
