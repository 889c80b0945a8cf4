#include "banner/BannerHttp.h"
#include "tests/banner/LocalHttpServer.h"

#include <QNetworkProxyFactory>
#include <QUrl>

#include <gtest/gtest.h>

namespace {

// The system's proxy setting (on Linux: the proxy variables of the environment), pointed at a local server for
// the test's length.
class SystemProxy
{
public:
    explicit SystemProxy(const QByteArray &url)
    {
        qputenv("http_proxy", url);
        qunsetenv("no_proxy");
    }
    ~SystemProxy() { qunsetenv("http_proxy"); }
};

// The banner's requests take the proxy the system names, as the Windows download function did; loopback
// addresses never go through it. Only 127.0.0.1 is contacted: the proxy is the local server.
TEST(BannerProxyTest, RequestsGoThroughTheSystemProxy)
{
    LocalHttpServer proxy;
    proxy.setResponse("http://banner.invalid/ad.txt", { 200, "via proxy" });
    proxy.setResponse("/direct.txt", { 200, "direct" });
    SystemProxy setting(proxy.url(QString()).toLatin1());
    // Qt's default on Windows; on Unix Qt would take http_proxy on its own.
    QNetworkProxyFactory::setUseSystemConfiguration(false);

    const HttpResult direct = httpGet(QUrl(proxy.url(QStringLiteral("/direct.txt"))));
    EXPECT_TRUE(direct.succeeded);
    // Without the system's setting the next request would try to reach banner.invalid itself: stop here.
    ASSERT_TRUE(QNetworkProxyFactory::usesSystemConfiguration());

    const HttpResult viaProxy = httpGet(QUrl(QStringLiteral("http://banner.invalid/ad.txt")));
    EXPECT_TRUE(viaProxy.succeeded);
    EXPECT_EQ(viaProxy.body, QByteArray("via proxy"));
    EXPECT_EQ(proxy.targets(), (QList<QByteArray> { "/direct.txt", "http://banner.invalid/ad.txt" }));
}

} // namespace
