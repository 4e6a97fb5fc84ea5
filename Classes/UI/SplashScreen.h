#pragma once

class UIView;
class UIWindow;

// The splash screen and the loading indicator are not built yet: showing and hiding do nothing.
void ShowSplashScreen(UIWindow* window);
void HideSplashScreen();
void ShowActivityIndicator(UIView* parent, int style);
void HideActivityIndicator();
