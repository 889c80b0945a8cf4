#pragma once

#include <QString>

// What the banner service names: the page opened by a click on the banner and the address of its picture.
struct TPageUrl
{
    QString PageUrl;
    QString GifUrl;
};
