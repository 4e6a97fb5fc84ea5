#include "Classes/UI/OrientationSupport.h"

#include <cmath>
#include <cstdio>

#include "Classes/Korva/KorvaShellInterface.h"
#include "Platform/Foundation/NSException.h"
#include "Platform/UIKit/UIView.h"

namespace
{
// Single-precision angles, as the interface rotations have always used.
const float kAnglePortraitUpsideDown = 3.1415927f;
const float kAngleLandscapeRight = 1.5707964f;
const float kAngleLandscapeLeft = -1.5707964f;
const double kRadiansToDegrees = 57.29577951308232;
}

int ConvertToIosScreenOrientation(int orientation)
{
    return orientation >= 0 && orientation <= 4 ? orientation : 1;
}

int ConvertToKorvaScreenOrientation(int orientation)
{
    return orientation >= 0 && orientation <= 4 ? orientation : 1;
}

CGAffineTransform TransformForOrientation(int orientation)
{
    switch (orientation)
    {
        case 2:
            return CGAffineTransformMakeRotation(kAnglePortraitUpsideDown);
        case 3:
            return CGAffineTransformMakeRotation(kAngleLandscapeRight);
        case 4:
            return CGAffineTransformMakeRotation(kAngleLandscapeLeft);
        default:
            return CGAffineTransformIdentity;
    }
}

CGAffineTransform TransformBetweenOrientations(int from, int to)
{
    return CGAffineTransformConcat(CGAffineTransformInvert(TransformForOrientation(from)), TransformForOrientation(to));
}

int OrientationAfterTransform(int orientation, const CGAffineTransform& transform)
{
    const float degrees = static_cast<float>(std::atan2(transform.b, transform.a) * kRadiansToDegrees);
    const int rotDeg = static_cast<int>(std::lround(degrees));
    NSAssert(rotDeg == 0 || rotDeg == 90 || rotDeg == -90 || rotDeg == 180 || rotDeg == -180,
             "rotDeg == 0 || rotDeg == 90 || rotDeg == -90 || rotDeg == 180 || rotDeg == -180");

    if (rotDeg == 0)
        return orientation;
    if (orientation < 1 || orientation > 4)
    {
        std::printf("rotation unhandled: %d\n", rotDeg);
        std::fflush(stdout);
        return orientation;
    }

    // Rows: 90, -90, 180 degrees; columns: orientations 1 to 4.
    static const int kTurned[3][4] = {
        { 3, 4, 2, 1 },
        { 4, 3, 1, 2 },
        { 2, 1, 4, 3 },
    };
    int row;
    if (rotDeg == 90)
        row = 0;
    else if (rotDeg == -90)
        row = 1;
    else if (rotDeg == 180 || rotDeg == -180)
        row = 2;
    else
        return orientation;
    return kTurned[row][orientation - 1];
}

void OrientView(UIViewController* controller, UIView* view, int orientation)
{
    if (view == nullptr)
        return;
    CGAffineTransform transform;
    if (_ios80orNewer && controller != nullptr)
        transform = TransformBetweenOrientations(ConvertToKorvaScreenOrientation(controller->interfaceOrientation()),
                                                 orientation);
    else
        transform = TransformForOrientation(orientation);

    const CGAffineTransform relative = CGAffineTransformConcat(CGAffineTransformInvert(view->transform()), transform);
    const CGFloat w = view->bounds().size.width;
    const CGFloat h = view->bounds().size.height;
    view->setTransform(transform);
    view->setBounds(CGRectMake(0, 0, std::fabs(w * relative.a + h * relative.c), std::fabs(w * relative.b + h * relative.d)));
}

extern "C" void KorvaNotifyAutoOrientationChange()
{
    UIViewController::attemptRotationToDeviceOrientation();
}
