#pragma once

#include "banner/PageUrl.h"

#include <QString>

class QLabel;
class QWidget;

// The part of the main window that the banner feeds. The banner code reaches the window only through this,
// and only on the UI thread. The view must stay usable for as long as bannerWindow() exists: the window that
// implements it returns itself.
class BannerView
{
public:
    virtual ~BannerView() = default;

    // Watched for destruction: once it is gone, nothing reaches the view any more.
    virtual QWidget *bannerWindow() = 0;
    // imgTitle, the shown banner (585 × 130, picture stretched), and imgTitleBack, the hidden label holding the
    // built-in picture.
    virtual QLabel *bannerLabel() = 0;
    virtual QLabel *builtInBannerLabel() = 0;
    // The window's FPageUrl: its PageUrl is the current click-through address; the rest is not used.
    virtual TPageUrl &bannerPageUrl() = 0;
    // The version text reported with each click: the last step of the upgrade chain.
    virtual QString lastVersionText() = 0;
};
