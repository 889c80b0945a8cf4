#include "ui/QtTranslations.h"
#include "ui/MessageBoxForm.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTranslator>
#include <gtest/gtest.h>

namespace {

// Installs Qt's Chinese catalogue for one scope (or not) and takes it out again.
class Catalogue
{
public:
    explicit Catalogue(bool install, const QString &folder = QString())
        : m_translator(install ? installQtChineseTranslations(folder) : nullptr)
    {
    }
    ~Catalogue()
    {
        if (m_translator) {
            QCoreApplication::removeTranslator(m_translator);
            delete m_translator;
        }
    }
    Catalogue(const Catalogue &) = delete;
    Catalogue &operator=(const Catalogue &) = delete;
    bool installed() const { return m_translator != nullptr; }

private:
    QTranslator *m_translator;
};

} // namespace

TEST(QtTranslations, QtsOwnStandardButtonsReadInChineseFromItsCatalogue)
{
    const QTemporaryDir empty;
    const struct
    {
        const char *name;
        QString folder;
        bool found;
        QString cancel;
    } cases[] = {
        { "Qt's translations folder", QString(), true, QStringLiteral("取消") },
        { "a folder without the catalogue", empty.path(), false, QStringLiteral("Cancel") },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Catalogue catalogue(true, c.folder);
        EXPECT_EQ(catalogue.installed(), c.found);
        const QDialogButtonBox box(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
        EXPECT_EQ(box.button(QDialogButtonBox::Cancel)->text(), c.cancel);
    }
}

// The standard box of a hint, a fallback or an escaped error says "确定" whether Qt's catalogue is there or not.
TEST(QtTranslations, TheToolsStandardBoxesSayOkInChineseEitherWay)
{
    const struct
    {
        MessageRequest::Source source;
        QMessageBox::Icon icon;
    } sources[] = {
        { MessageRequest::PlatformHint, QMessageBox::Information },
        { MessageRequest::PlatformFallback, QMessageBox::Critical },
        { MessageRequest::ApplicationError, QMessageBox::Critical },
    };
    for (const bool installed : { false, true }) {
        const Catalogue catalogue(installed);
        ASSERT_EQ(catalogue.installed(), installed);
        for (const auto &s : sources) {
            SCOPED_TRACE(std::to_string(installed) + " " + std::to_string(s.source));
            MessageRequest request;
            request.source = s.source;
            request.text = QStringLiteral("请连接本地数据库。");
            request.title = QStringLiteral("提示");
            const auto box = BuildPlatformBox(request);
            const QList<QAbstractButton *> buttons = box->buttons();
            ASSERT_EQ(buttons.size(), 1);
            EXPECT_EQ(buttons[0]->text(), QStringLiteral("确定"));
            EXPECT_EQ(box->standardButton(buttons[0]), QMessageBox::Ok);
            EXPECT_EQ(box->text(), request.text);
            EXPECT_EQ(box->windowTitle(), request.title);
            EXPECT_EQ(box->icon(), s.icon);
        }
    }
}
