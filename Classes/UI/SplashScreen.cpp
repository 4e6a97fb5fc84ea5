#include "Classes/UI/SplashScreen.h"

void ShowSplashScreen(UIWindow* window)
{
}

void HideSplashScreen()
{
}

void ShowActivityIndicator(UIView* parent, int style)
{
}

void HideActivityIndicator()
{
}
