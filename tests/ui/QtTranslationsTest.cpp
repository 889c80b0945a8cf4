/*
 * Tests installQtChineseTranslations, which picks Qt's Chinese catalogue from a folder and returns
 * the installed QTranslator, or null when none loads. Catalogue wraps that call for one scope,
 * then removes and deletes the translator. This matters because every case shares the one
 * application, and a translator left installed would change the button texts of later cases. The
 * tool's own standard boxes from BuildPlatformBox are checked to read the same with or without
 * Qt's catalogue.
 */
#include "ui/QtTranslations.h"
#include "ui/MessageBoxForm.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileInfo>
#include <QLibraryInfo>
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
    // With install false no translator is made. An empty folder is passed through as is; the first
    // case below uses it for Qt's own translations folder.
    explicit Catalogue(bool install, const QString &folder = QString())
        : m_translator(install ? installQtChineseTranslations(folder) : nullptr)
    {
    }
    ~Catalogue()
    {
        // The translator is removed from the application before it is deleted.
        if (m_translator) {
            QCoreApplication::removeTranslator(m_translator);
            delete m_translator;
        }
    }
    // Copying is deleted because two copies would each remove and delete the same translator.
    Catalogue(const Catalogue &) = delete;
    Catalogue &operator=(const Catalogue &) = delete;
    bool installed() const { return m_translator != nullptr; }

private:
    QTranslator *m_translator;
};

} // namespace

TEST(QtTranslations, QtsOwnStandardButtonsReadInChineseFromItsCatalogue)
{
    // An empty temporary folder, which holds no catalogue, so nothing loads.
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
        // A QDialogButtonBox looks up its standard button texts through whatever translators are
        // installed when it is built.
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
    // Each source is checked with Qt's catalogue absent and then installed. Each time the single
    // button must read 确定 and still count as QMessageBox::Ok.
    for (const bool installed : { false, true }) {
        const Catalogue catalogue(installed);
        ASSERT_EQ(catalogue.installed(), installed);
        for (const auto &s : sources) {
            // The trace shows the installed flag and the source as numbers.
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

// Which catalogue a folder gives: "qt_zh_CN" when it loads (windeployqt's merged catalogue, or Qt's own that names
// the modules' catalogues, when they are all there), else "qtbase_zh_CN"; nothing else is taken for them.
TEST(QtTranslations, TakesQtsCatalogueWhenItLoadsElseQtbases)
{
    const QString qtFolder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    const QString metaCatalogue = qtFolder + QStringLiteral("/qt_zh_CN.qm"); // names qtbase and qtmultimedia
    const QString qtbase = qtFolder + QStringLiteral("/qtbase_zh_CN.qm");
    const QString multimedia = qtFolder + QStringLiteral("/qtmultimedia_zh_CN.qm");
    // The cases copy these three files out of Qt's folder, so the test cannot run without them.
    ASSERT_TRUE(QFileInfo::exists(metaCatalogue) && QFileInfo::exists(qtbase) && QFileInfo::exists(multimedia));
    // Bytes that make a file fail to load as a catalogue.
    const QByteArray garbage("not a catalogue");
    struct File
    {
        QString name;
        QString copyOf; // empty: garbage
    };
    const struct
    {
        const char *name;
        QList<File> files;
        QString loaded; // empty: none
    } cases[] = {
        { "a merged catalogue alone", { { QStringLiteral("qt_zh_CN.qm"), qtbase } }, QStringLiteral("qt_zh_CN.qm") },
        { "the merged catalogue before qtbase's",
          { { QStringLiteral("qt_zh_CN.qm"), qtbase }, { QStringLiteral("qtbase_zh_CN.qm"), QString() } },
          QStringLiteral("qt_zh_CN.qm") },
        { "Qt's own catalogue with all it names",
          { { QStringLiteral("qt_zh_CN.qm"), metaCatalogue },
            { QStringLiteral("qtbase_zh_CN.qm"), qtbase },
            { QStringLiteral("qtmultimedia_zh_CN.qm"), multimedia } },
          QStringLiteral("qt_zh_CN.qm") },
        { "Qt's own catalogue with a module's missing",
          { { QStringLiteral("qt_zh_CN.qm"), metaCatalogue }, { QStringLiteral("qtbase_zh_CN.qm"), qtbase } },
          QStringLiteral("qtbase_zh_CN.qm") },
        { "an unreadable merged catalogue",
          { { QStringLiteral("qt_zh_CN.qm"), QString() }, { QStringLiteral("qtbase_zh_CN.qm"), qtbase } },
          QStringLiteral("qtbase_zh_CN.qm") },
        { "only catalogues of other names",
          { { QStringLiteral("qt_zh.qm"), qtbase }, { QStringLiteral("qtbase.qm"), qtbase } },
          QString() },
    };
    // The cases, in order: a qt_zh_CN.qm holding qtbase's content loads under its own name, and it
    // is chosen even when a qtbase_zh_CN.qm is also there. Qt's own qt_zh_CN.qm loads only when
    // both catalogues it names are present; with multimedia's missing, qtbase_zh_CN.qm is taken
    // instead. An unreadable qt_zh_CN.qm also falls back to qtbase_zh_CN.qm. Files under other
    // names give null.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh folder holding only its own files.
        const QTemporaryDir folder;
        for (const File &f : c.files) {
            QFile out(folder.filePath(f.name));
            ASSERT_TRUE(out.open(QIODevice::WriteOnly));
            QFile in(f.copyOf);
            // An empty source writes the garbage bytes. A source that fails to open writes an
            // empty file.
            out.write(f.copyOf.isEmpty() ? garbage : (in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray()));
        }
        QTranslator *const translator = installQtChineseTranslations(folder.path());
        // Only the file name of the loaded catalogue is compared; no translator compares as an
        // empty string.
        EXPECT_EQ(translator ? QFileInfo(translator->filePath()).fileName() : QString(), c.loaded);
        if (translator) {
            const QDialogButtonBox box(QDialogButtonBox::Cancel);
            // Whichever catalogue loaded, Qt's Cancel button reads in Chinese.
            EXPECT_EQ(box.button(QDialogButtonBox::Cancel)->text(), QStringLiteral("取消"));
            // Removed and deleted by hand, as Catalogue does, so the next case starts with no
            // Chinese translator installed.
            QCoreApplication::removeTranslator(translator);
            delete translator;
        }
    }
}
