#include "app/StringGrid.h"
#include "tests/app/WindowFixture.h"
#include "ui/PmxLabelValueComBox.h"

#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <cmath>

namespace {

// WCAG 2 contrast ratio of two colours: 1 (none) to 21 (black on white).
double relativeLuminance(const QColor &color)
{
    const auto channel = [](double c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(color.redF()) + 0.7152 * channel(color.greenF()) + 0.0722 * channel(color.blueF());
}

double contrast(const QColor &a, const QColor &b)
{
    const double la = relativeLuminance(a);
    const double lb = relativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// What Windows 10 and 11 give in dark mode, as a platform theme hands it to Qt.
QPalette darkSystemPalette()
{
    QPalette dark;
    const QColor text(255, 255, 255);
    const QColor surface(32, 32, 32);
    for (const auto &[role, color] : std::initializer_list<std::pair<QPalette::ColorRole, QColor>> {
             { QPalette::Window, surface },
             { QPalette::WindowText, text },
             { QPalette::Base, QColor(45, 45, 45) },
             { QPalette::AlternateBase, QColor(60, 60, 60) },
             { QPalette::Text, text },
             { QPalette::PlaceholderText, QColor(200, 200, 200) },
             { QPalette::Button, QColor(60, 60, 60) },
             { QPalette::ButtonText, text },
             { QPalette::Highlight, QColor(0, 120, 215) },
             { QPalette::HighlightedText, QColor(255, 255, 255) },
             { QPalette::ToolTipBase, surface },
             { QPalette::ToolTipText, text },
         })
        dark.setColor(role, color);
    for (const QPalette::ColorRole role : { QPalette::WindowText, QPalette::Text, QPalette::ButtonText })
        dark.setColor(QPalette::Disabled, role, QColor(160, 160, 160));
    return dark;
}

// The application palette of a dark system theme for one scope.
class DarkSystemTheme
{
public:
    DarkSystemTheme()
        : m_saved(QApplication::palette())
    {
        QApplication::setPalette(darkSystemPalette());
    }
    ~DarkSystemTheme() { QApplication::setPalette(m_saved); }
    DarkSystemTheme(const DarkSystemTheme &) = delete;
    DarkSystemTheme &operator=(const DarkSystemTheme &) = delete;

private:
    QPalette m_saved;
};

// The colour a widget's background shows: its own when it fills it, else that of the nearest parent that does.
QColor shownBackground(const QWidget *widget)
{
    for (const QWidget *w = widget; w; w = w->parentWidget()) {
        if (w->autoFillBackground() || w->isWindow())
            return w->palette().color(QPalette::Active, w->backgroundRole());
    }
    return {};
}

struct Pair
{
    QString what;
    QColor text;
    QColor background;
};

} // namespace

// Windows in dark mode hands Qt a dark palette. The window forces white: every label, edit, button and grid cell
// must still read, in every state it can show (WCAG AA: at least 4.5:1).
TEST_F(WindowTest, EveryTextReadsOnTheWhiteWindowUnderADarkSystemTheme)
{
    const DarkSystemTheme dark;
    TfrmMain &w = makeWindow();
    w.MainGrid->setRowCount(4);
    for (int row = 1; row < 4; ++row) {
        for (int col = 0; col < w.MainGrid->ColCount(); ++col)
            w.MainGrid->setCells(col, row, QStringLiteral("账套%1").arg(row));
    }
    w.MainGrid->setRow(2);
    w.cbTargetAccountVersion->setEnabled(false);

    QList<Pair> pairs;
    const auto groups = { QPalette::Active, QPalette::Inactive };
    for (const QLabel *label : w.findChildren<QLabel *>()) {
        if (label->text().isEmpty())
            continue; // the pictures
        const QPalette::ColorGroup group = label->isEnabled() ? QPalette::Active : QPalette::Disabled;
        pairs.append({ label->objectName() + label->text(), label->palette().color(group, label->foregroundRole()),
                       shownBackground(label) });
    }
    for (const QLineEdit *edit : w.findChildren<QLineEdit *>()) {
        const QString name = edit->objectName().isEmpty() ? edit->parentWidget()->objectName() : edit->objectName();
        for (const QPalette::ColorGroup group : { QPalette::Active, QPalette::Disabled }) {
            const QColor base = edit->palette().color(group, QPalette::Base);
            pairs.append({ name + QStringLiteral(" text"), edit->palette().color(group, QPalette::Text), base });
            pairs.append({ name + QStringLiteral(" placeholder"),
                           edit->palette().color(group, QPalette::PlaceholderText), base });
        }
        for (const QPalette::ColorGroup group : groups)
            pairs.append({ name + QStringLiteral(" selection"), edit->palette().color(group, QPalette::HighlightedText),
                           edit->palette().color(group, QPalette::Highlight) });
    }
    for (const QComboBox *box : w.findChildren<QComboBox *>()) {
        const QPalette::ColorGroup group = box->isEnabled() ? QPalette::Active : QPalette::Disabled;
        pairs.append({ box->objectName() + QStringLiteral(" button"), box->palette().color(group, QPalette::ButtonText),
                       box->palette().color(group, QPalette::Button) });
        pairs.append({ box->objectName() + QStringLiteral(" list"), box->view()->palette().color(QPalette::Text),
                       box->view()->palette().color(QPalette::Base) });
    }
    for (const QPushButton *button : w.findChildren<QPushButton *>()) {
        for (const QPalette::ColorGroup group : { QPalette::Active, QPalette::Disabled })
            pairs.append({ button->objectName(), button->palette().color(group, QPalette::ButtonText),
                           button->palette().color(group, QPalette::Button) });
    }
    // Grid cells: their own colours where an item sets them, else the grid's, selected ones in the selection's.
    const QPalette grid = w.MainGrid->viewport()->palette();
    for (int r = 0; r < w.MainGrid->rowCount(); ++r) {
        for (int c = 0; c < w.MainGrid->columnCount(); ++c) {
            const QTableWidgetItem *item = w.MainGrid->item(r, c);
            const bool selected = item && item->isSelected();
            for (const QPalette::ColorGroup group : groups) {
                QColor text = grid.color(group, selected ? QPalette::HighlightedText : QPalette::Text);
                QColor background = grid.color(group, selected ? QPalette::Highlight : QPalette::Base);
                if (item && !selected && item->foreground().style() != Qt::NoBrush)
                    text = item->foreground().color();
                if (item && !selected && item->background().style() != Qt::NoBrush)
                    background = item->background().color();
                pairs.append({ QStringLiteral("cell %1,%2").arg(r).arg(c), text, background });
            }
        }
    }
    // The header's light blue comes from a style sheet, which draws its text in colours of its own: measured on
    // the drawn header, its texts taken away and put back.
    w.SwitchPage(true);
    QHeaderView *header = w.MainGrid->horizontalHeader();
    const auto drawHeader = [&](bool withCaptions) {
        for (int col = 0; col < w.MainGrid->ColCount(); ++col)
            w.MainGrid->setCells(col, 0, withCaptions ? w.ColCaptionList->at(col) : QString());
        return header->grab().toImage();
    };
    const QImage bare = drawHeader(false);
    const QImage drawn = drawHeader(true);
    ASSERT_EQ(bare.size(), drawn.size());
    Pair strongest { QStringLiteral("grid header"), QColor(), QColor() };
    for (int y = 0; y < drawn.height(); ++y) {
        for (int x = 0; x < drawn.width(); ++x) {
            const QColor text = drawn.pixelColor(x, y);
            const QColor under = bare.pixelColor(x, y);
            if (text != under
                && (!strongest.text.isValid()
                    || contrast(text, under) > contrast(strongest.text, strongest.background)))
                strongest = { strongest.what, text, under };
        }
    }
    ASSERT_TRUE(strongest.text.isValid()) << "the captions draw nothing";
    pairs.append(strongest);

    ASSERT_GT(pairs.size(), 40);
    for (const Pair &p : pairs)
        EXPECT_GE(contrast(p.text, p.background), 4.5) << p.what.toStdString() << ": " << p.text.name().toStdString()
                                                       << " on " << p.background.name().toStdString();
    // And the window is the white one it always was.
    EXPECT_EQ(shownBackground(w.lblServerList), QColor(Qt::white));
    EXPECT_EQ(w.MainGrid->viewport()->palette().color(QPalette::Base), QColor(Qt::white));
}
