#pragma once

class BannerView;
class TGetPicThread;

// At window creation, as its last step: shows the cached banner (or the built-in picture), takes the cached
// address and starts the banner thread. The returned thread deletes itself; the window need not keep it.
TGetPicThread *LoadCachedBanner(BannerView &view);

// The click on either banner label: opens the current address in the browser when it is a web address and
// reports the click to the help server, waiting for that request. Shows nothing, raises nothing.
void imgTitleClick(BannerView &view);
