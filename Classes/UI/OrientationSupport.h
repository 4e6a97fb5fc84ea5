#pragma once

#include "Platform/Foundation/CGGeometry.h"

class UIView;
class UIViewController;

// Engine screen orientations and platform interface orientations share their numbers (0 none, 1 portrait,
// 2 upside down, 3 engine landscape left = platform landscape right, 4 the other landscape); any other value
// converts to portrait.
int ConvertToIosScreenOrientation(int orientation);
int ConvertToKorvaScreenOrientation(int orientation);

// The rotation that shows the orientation: 2 by pi, 3 by pi/2, 4 by -pi/2, anything else none.
CGAffineTransform TransformForOrientation(int orientation);
// The inverse of from's rotation, then to's.
CGAffineTransform TransformBetweenOrientations(int from, int to);
// The orientation turned by the transform's rotation (a multiple of 90 degrees).
int OrientationAfterTransform(int orientation, const CGAffineTransform& transform);

// Turns the view to show the orientation, its bounds following the turn.
void OrientView(UIViewController* controller, UIView* view, int orientation);
