#include "upgrade/UpdateCatalogue.h"

#include <gtest/gtest.h>

TEST(UpdateCatalogue, TwelveAscendingStepsNamedByTheirDigits)
{
    TUpdateFileList list;
    list.append(TUpdateFileInfo { 1, "x", "a", "b" });
    FillUpdateFileList(list);
    ASSERT_EQ(list.size(), 12);
    const char *versions[]
        = { "13.0", "13.5", "14.0", "14.5", "14.8", "15.1", "15.5", "15.8", "16.0", "16.5", "17.0", "17.5" };
    for (int i = 0; i < 12; ++i) {
        const TUpdateFileInfo &step = list.at(i);
        EXPECT_EQ(step.sVersion, QString::fromLatin1(versions[i]));
        EXPECT_EQ(step.dVersion, QString::fromLatin1(versions[i]).toDouble());
        const QString digits = QString(step.sVersion).remove(u'.');
        EXPECT_EQ(step.SimpleFileName, QStringLiteral("UpdateSimple") + digits + QStringLiteral(".sql"));
        EXPECT_EQ(step.FullFileName, QStringLiteral("UpdateFull") + digits + QStringLiteral(".sql"));
        if (i > 0) {
            EXPECT_LT(list.at(i - 1).dVersion, step.dVersion);
        }
    }
}

TEST(UpdateCatalogue, HintNamesTheSecondToLastVersionWithCarriageReturnsOnly)
{
    TUpdateFileList list;
    FillUpdateFileList(list);
    const QString hint = UpdateHintText(list);
    EXPECT_EQ(
        hint,
        QStringLiteral("说明：\r\r1.请选中需要升级的账套，然后点击“升级”。\r\r2.支持Pellanor系列12.0至17.0版本的账套。"
                       "\r\r3.支持Morvex系列13.5至17.0版本的账套。"));
    EXPECT_FALSE(hint.contains(u'\n'));
    EXPECT_FALSE(hint.contains(QStringLiteral("17.5")));
}
