/*
 * Tests TPmxLabelValueComBox, a combo box that pairs each shown item with a hidden value string
 * and keeps a separate caption label beside itself. A fixture gives every test a shown window
 * holding one box. The tests cover value lookup, clearing and reassigning values, where the label
 * lands for each TLabelPosition and spacing, and how the label follows the box's geometry,
 * visibility, enabled state and parent. Other tests send key, input-method, wheel, focus and mouse
 * events to check which input moves the selection, when Change is emitted, how the focus colour is
 * swapped and restored, and when the OnReturnNextCom and OnLabelClick callbacks run.
 */
#include "ui/PmxLabelValueComBox.h"

#include <QAbstractItemView>
#include <QInputMethodEvent>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>
#include <gtest/gtest.h>

#include <memory>

namespace {

// One shown window per case holding the box, as the main page holds cbTargetAccountVersion.
class ComBoxTest : public ::testing::Test
{
protected:
    // The box is a child of window, so window deletes it and tests must not delete box themselves;
    // showing the window makes the isVisible checks meaningful.
    void SetUp() override
    {
        window = std::make_unique<QWidget>();
        window->resize(640, 400);
        box = new TPmxLabelValueComBox(window.get());
        box->setGeometry(500, 74, 68, 20);
        box->setCaption(QStringLiteral("升级至此版本"));
        window->show();
    }

    // Each value differs from its text, and "Beta-X" mixes letter case, so lookups by text and by
    // case can be told apart from lookups by value.
    void addVersions()
    {
        box->AddValueItem(QStringLiteral("14.0"), QStringLiteral("14.0000"));
        box->AddValueItem(QStringLiteral("15.0"), QStringLiteral("15.0000"));
        box->AddValueItem(QStringLiteral("Beta"), QStringLiteral("Beta-X"));
    }

    // The unique_ptr deletes window when the fixture is destroyed, and the box goes with it as a
    // child.
    std::unique_ptr<QWidget> window;
    TPmxLabelValueComBox *box = nullptr;
};

TEST_F(ComBoxTest, ItemsAddedToAnEmptyBoxLeaveItUnselected)
{
    addVersions();
    EXPECT_EQ(box->count(), 3);
    EXPECT_EQ(box->currentIndex(), -1);
    // With no selection (index -1), ItemValue gives an empty string.
    EXPECT_EQ(box->ItemValue(), QString());
    EXPECT_EQ(box->ValueForItem(0), QStringLiteral("14.0000"));
    EXPECT_EQ(box->ValueForItem(1), QStringLiteral("15.0000"));
    EXPECT_EQ(box->ValueForItem(2), QStringLiteral("Beta-X"));
    // Indexes out of range on either side give an empty string.
    EXPECT_EQ(box->ValueForItem(-1), QString());
    EXPECT_EQ(box->ValueForItem(3), QString());

    box->setCurrentIndex(1);
    EXPECT_EQ(box->ItemValue(), QStringLiteral("15.0000"));
    box->AddValueItem(QStringLiteral("16.5"), QStringLiteral("16.5000"));
    EXPECT_EQ(box->currentIndex(), 1) << "an existing selection stays";
}

TEST_F(ComBoxTest, ClearRemovesItemsSelectionTextAndValues)
{
    addVersions();
    box->setCurrentIndex(2);
    box->Clear();
    EXPECT_EQ(box->count(), 0);
    EXPECT_EQ(box->currentIndex(), -1);
    EXPECT_EQ(box->currentText(), QString());
    EXPECT_EQ(box->ItemValue(), QString());
    // The value list is emptied along with the items, so the next check finds "16.5000" at index 0
    // and not the stale "14.0000".
    EXPECT_TRUE(box->valueItems().isEmpty());

    box->AddValueItem(QStringLiteral("16.5"), QStringLiteral("16.5000"));
    EXPECT_EQ(box->currentIndex(), -1) << "no selection until the program or the user makes one";
    EXPECT_EQ(box->ValueForItem(0), QStringLiteral("16.5000")) << "values pair with the new items again";
}

TEST_F(ComBoxTest, ValuesAreFoundWhateverTheirLetterCase)
{
    addVersions();
    struct Case
    {
        const char *value;
        int index;
    } cases[] = { { "15.0000", 1 }, { "beta-x", 2 }, { "BETA-X", 2 }, { "15.0", -1 }, { "", -1 } };
    for (const Case &c : cases)
        EXPECT_EQ(box->IndexForValue(QString::fromUtf8(c.value)), c.index) << c.value;

    box->SelItemForValue(QStringLiteral("bEtA-x"));
    EXPECT_EQ(box->currentIndex(), 2);
    box->SelItemForValue(QStringLiteral("99.0000"));
    EXPECT_EQ(box->currentIndex(), 2) << "an unknown value leaves the selection";
}

TEST_F(ComBoxTest, AssignValueReplacesOnlyTheValues)
{
    addVersions();
    // Two values for three items: items 0 and 1 get "a" and "b", and item 2 is left without a
    // value.
    box->AssignValue({ QStringLiteral("a"), QStringLiteral("b") });
    EXPECT_EQ(box->count(), 3);
    box->setCurrentIndex(1);
    EXPECT_EQ(box->ItemValue(), QStringLiteral("b"));
    box->setCurrentIndex(2);
    EXPECT_EQ(box->ItemValue(), QString()) << "an item without a value";

    // Four values for three items: "w" sits at position 3, where there is no item, so the
    // selection stays at 0.
    box->AssignValue({ QStringLiteral("x"), QStringLiteral("y"), QStringLiteral("z"), QStringLiteral("w") });
    box->setCurrentIndex(0);
    box->SelItemForValue(QStringLiteral("w"));
    EXPECT_EQ(box->currentIndex(), 0) << "a value beyond the items selects nothing";
}

struct PlacementCase
{
    TLabelPosition position;
    int spacing;
    QRect box;
};

class ComBoxPlacementTest : public ComBoxTest, public ::testing::WithParamInterface<PlacementCase>
{
};

// Expected spots, traced for {200, 100, 68, 20} with lpRight and spacing 5: QRect::right() is 267,
// so x = 267 + 1 + 5 = 273. Left and right placements centre the label vertically with integer
// division. For {300, 50, 90, 3}, a label 17 pixels high gives (3 - 17) / 2 = -7, so y = 43 and
// the label overhangs the box.
TEST_P(ComBoxPlacementTest, LabelStandsBesideTheBoxByPositionAndSpacing)
{
    const PlacementCase c = GetParam();
    box->setGeometry(c.box);
    box->setLabelPosition(c.position);
    box->setLabelSpacing(c.spacing);
    const QLabel *label = box->label();
    const QSize size = label->size();
    ASSERT_GT(size.width(), 0);
    ASSERT_GT(size.height(), 0);

    QPoint expected;
    switch (c.position) {
    case lpAbove:
        expected = { c.box.left(), c.box.top() - size.height() - c.spacing };
        break;
    case lpBelow:
        expected = { c.box.left(), c.box.top() + c.box.height() + c.spacing };
        break;
    case lpLeft:
        expected = { c.box.left() - size.width() - c.spacing, c.box.top() + (c.box.height() - size.height()) / 2 };
        break;
    case lpRight:
        expected = { c.box.right() + 1 + c.spacing, c.box.top() + (c.box.height() - size.height()) / 2 };
        break;
    }
    EXPECT_EQ(label->pos(), expected);
    EXPECT_EQ(label->size(), size) << "the label keeps its own size";
    // The label is a sibling of the box, not its child, which lets it sit outside the box's own
    // rectangle.
    EXPECT_EQ(label->parentWidget(), box->parentWidget());
}

INSTANTIATE_TEST_SUITE_P(Positions, ComBoxPlacementTest,
                         ::testing::Values(PlacementCase { lpAbove, 5, { 200, 100, 68, 20 } },
                                           PlacementCase { lpBelow, 5, { 200, 100, 68, 20 } },
                                           PlacementCase { lpLeft, 5, { 500, 74, 68, 20 } },
                                           PlacementCase { lpRight, 5, { 200, 100, 68, 20 } },
                                           PlacementCase { lpLeft, 0, { 300, 50, 90, 3 } }, // label taller than box
                                           PlacementCase { lpRight, 12, { 100, 200, 120, 31 } },
                                           PlacementCase { lpAbove, 9, { 10, 300, 40, 22 } }));

TEST_F(ComBoxTest, LabelFollowsMovesResizesAndCaptionChanges)
{
    QLabel *label = box->label();
    // The fixture never sets a position or spacing, so this expects the label left of the box with
    // a gap of 5 by default.
    const auto rightEdgeGap = [&] { return box->x() - (label->x() + label->width()); };
    // A tolerance of 1 covers rounding when the box and label heights differ by an odd amount.
    const auto centreOffset = [&] { return (box->y() + box->height() / 2) - (label->y() + label->height() / 2); };
    EXPECT_EQ(rightEdgeGap(), 5);
    EXPECT_LE(std::abs(centreOffset()), 1);

    box->move(120, 40);
    EXPECT_EQ(rightEdgeGap(), 5);
    EXPECT_LE(std::abs(centreOffset()), 1);

    box->resize(150, 60);
    EXPECT_LE(std::abs(centreOffset()), 1);

    const int shortWidth = label->width();
    // The longer caption widens the label; since the gap stays 5, the label must move left by the
    // extra width.
    box->setCaption(QStringLiteral("升级至此版本（目标）"));
    EXPECT_GT(label->width(), shortWidth) << "the label sizes itself to its text";
    EXPECT_EQ(rightEdgeGap(), 5);

    box->setLabelPosition(lpRight);
    box->setGeometry(10, 10, 50, 20);
    // lpRight with box left 10 and width 50 gives 10 + 50 + 5 = 65.
    EXPECT_EQ(label->x(), 10 + 50 + 5);
}

TEST_F(ComBoxTest, LabelIsShownHiddenAndEnabledWithTheBox)
{
    QLabel *label = box->label();
    ASSERT_TRUE(box->isVisible());
    EXPECT_TRUE(label->isVisible());

    box->setEnabled(false);
    EXPECT_FALSE(label->isEnabled());
    box->setEnabled(true);
    EXPECT_TRUE(label->isEnabled());

    box->hide();
    EXPECT_FALSE(label->isVisible());
    box->show();
    EXPECT_TRUE(label->isVisible());

    box->setLabelVisible(false);
    EXPECT_FALSE(label->isVisible());
    box->setLabelVisible(true);
    EXPECT_TRUE(label->isVisible());

    // Hidden while its window is hidden: the label must not come back with the window.
    window->hide();
    box->hide();
    window->show();
    EXPECT_FALSE(box->isVisible());
    EXPECT_FALSE(label->isVisible());

    box->show();
    window->setEnabled(false);
    EXPECT_FALSE(label->isEnabled());
    window->setEnabled(true);
    EXPECT_TRUE(label->isEnabled());
}

// A box hidden before its page is first shown must keep its label hidden. Once the box is shown
// again while the page is hidden, the label must come back with the page.
TEST_F(ComBoxTest, BoxHiddenBeforeItsWindowIsFirstShownKeepsItsLabelHidden)
{
    QWidget page;
    auto *hidden = new TPmxLabelValueComBox(&page);
    hidden->setCaption(QStringLiteral("版本"));
    hidden->hide();
    auto *shown = new TPmxLabelValueComBox(&page);
    shown->setCaption(QStringLiteral("版本"));
    page.show();
    EXPECT_FALSE(hidden->label()->isVisible());
    EXPECT_TRUE(shown->label()->isVisible());

    page.hide();
    hidden->show();
    page.show();
    EXPECT_TRUE(hidden->label()->isVisible());
}

TEST_F(ComBoxTest, LabelFollowsTheBoxsEnabledStateThroughItsWindow)
{
    QLabel *label = box->label();
    window->setEnabled(false);
    EXPECT_FALSE(label->isEnabled());
    window->setEnabled(true);
    EXPECT_TRUE(label->isEnabled());

    // The box is disabled on its own, so re-enabling the window must leave the label disabled.
    box->setEnabled(false);
    window->setEnabled(false);
    window->setEnabled(true);
    EXPECT_FALSE(label->isEnabled()) << "the box itself is still disabled";
}

TEST_F(ComBoxTest, LabelMovesToTheBoxsNewParent)
{
    // With no parent, the label has nowhere to sit, so even setLabelVisible(true) does not put it
    // on screen.
    auto orphan = std::make_unique<TPmxLabelValueComBox>();
    orphan->setCaption(QStringLiteral("版本"));
    orphan->setLabelVisible(true);
    EXPECT_FALSE(orphan->label()->isVisible()) << "a box without a parent has no label on screen";

    QWidget panel(window.get());
    panel.setGeometry(0, 0, 400, 300);
    panel.show();
    orphan->setParent(&panel);
    orphan->setGeometry(100, 50, 68, 20);
    orphan->show();
    EXPECT_EQ(orphan->label()->parentWidget(), &panel);
    EXPECT_TRUE(orphan->label()->isVisible());
    // The right edge is box x 100 minus the default spacing 5.
    EXPECT_EQ(orphan->label()->x() + orphan->label()->width(), 95);
    // After setParent, panel owns the box. panel is a local declared after orphan, so it is
    // destroyed first and deletes its children; resetting here deletes the box before that, so it
    // is not deleted twice.
    orphan.reset();
}

TEST_F(ComBoxTest, OnlyEnterUpAndDownReachTheDropDownList)
{
    struct Case
    {
        const char *name;
        Qt::Key key;
        const char *text;
        int index;
        int changes;
    } cases[] = {
        { "Down", Qt::Key_Down, "", 2, 1 },
        { "Up", Qt::Key_Up, "", 0, 1 },
        { "typed letter", Qt::Key_B, "b", 1, 0 },
        { "typed digit", Qt::Key_1, "1", 1, 0 },
        { "Home", Qt::Key_Home, "", 1, 0 },
        { "End", Qt::Key_End, "", 1, 0 },
        { "Page Down", Qt::Key_PageDown, "", 1, 0 },
        { "Space", Qt::Key_Space, " ", 1, 0 },
        { "F4", Qt::Key_F4, "", 1, 0 },
        { "Delete", Qt::Key_Delete, "", 1, 0 },
    };
    // Each case reloads the items and selects index 1 before creating the spy, so every key starts
    // from the same state and the program's own selection is not counted. Only Down (to 2) and Up
    // (to 0) move the selection and emit Change once.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        box->Clear();
        addVersions();
        box->setCurrentIndex(1);
        QSignalSpy changes(box, &TPmxLabelValueComBox::Change);
        QKeyEvent press(QEvent::KeyPress, c.key, Qt::NoModifier, QString::fromUtf8(c.text));
        QApplication::sendEvent(box, &press);
        EXPECT_EQ(box->currentIndex(), c.index);
        EXPECT_EQ(changes.count(), c.changes);
        EXPECT_FALSE(box->view()->isVisible()) << "the list does not drop down";
    }
}

TEST_F(ComBoxTest, TypedInputMethodTextDoesNotSelect)
{
    addVersions();
    box->setCurrentIndex(0);
    // The committed "B" could match "Beta" if typing selected items; the selection must stay at 0.
    QInputMethodEvent commit;
    commit.setCommitString(QStringLiteral("B"));
    QApplication::sendEvent(box, &commit);
    EXPECT_EQ(box->currentIndex(), 0);
}

TEST_F(ComBoxTest, EnterCallsOnReturnNextComWhenWanted)
{
    int calls = 0;
    TPmxLabelValueComBox *sender = nullptr;
    int key = 0;
    // The callback receives the box and the key code of the Return press.
    box->OnReturnNextCom = [&](TPmxLabelValueComBox *s, int k) {
        ++calls;
        sender = s;
        key = k;
    };
    QTest::keyClick(box, Qt::Key_Return);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(sender, box);
    EXPECT_EQ(key, int(Qt::Key_Return));

    // With the flag off, Return no longer reaches the callback, so the count stays at 1.
    box->setReturnNextCom(false);
    QTest::keyClick(box, Qt::Key_Return);
    EXPECT_EQ(calls, 1);
}

TEST_F(ComBoxTest, ChangeIsRaisedForTheUsersChoiceOnly)
{
    // The spy exists before the adds, selections, lookup and clear, so any of them that emitted
    // Change would be counted.
    QSignalSpy changes(box, &TPmxLabelValueComBox::Change);
    addVersions();
    box->setCurrentIndex(0);
    box->SelItemForValue(QStringLiteral("beta-x"));
    box->Clear();
    addVersions();
    EXPECT_EQ(changes.count(), 0) << "program changes raise nothing";

    box->setCurrentIndex(0);
    // An angle delta of -120 is one wheel notch, which moves the selection from 0 to 1 and counts
    // as a user choice.
    QWheelEvent wheel(QPointF(5, 5), box->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, -120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(box, &wheel);
    EXPECT_EQ(box->currentIndex(), 1);
    EXPECT_EQ(changes.count(), 1);

    // A pick from the dropped-down list.
    box->showPopup();
    QAbstractItemView *view = box->view();
    // Picking row 2 in the open list and pressing Return commits it to the box as the second user
    // change.
    view->setCurrentIndex(view->model()->index(2, 0));
    QTest::keyClick(view, Qt::Key_Return);
    EXPECT_EQ(box->currentIndex(), 2);
    EXPECT_EQ(box->ItemValue(), QStringLiteral("Beta-X"));
    EXPECT_EQ(changes.count(), 2);
}

TEST_F(ComBoxTest, FocusColourIsTakenAndGivenBack)
{
    // Yellow becomes the colour to restore. Focus-in switches to white, focus changes with
    // PopupFocusReason keep white, and any other focus-out puts yellow back.
    box->setColor(Qt::yellow);
    QFocusEvent in(QEvent::FocusIn, Qt::TabFocusReason);
    QApplication::sendEvent(box, &in);
    EXPECT_EQ(box->Color(), QColor(Qt::white));

    QFocusEvent popupOut(QEvent::FocusOut, Qt::PopupFocusReason);
    QApplication::sendEvent(box, &popupOut);
    EXPECT_EQ(box->Color(), QColor(Qt::white)) << "dropping the list down keeps the focus colour";
    QFocusEvent popupIn(QEvent::FocusIn, Qt::PopupFocusReason);
    QApplication::sendEvent(box, &popupIn);
    EXPECT_EQ(box->Color(), QColor(Qt::white));

    QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
    QApplication::sendEvent(box, &out);
    EXPECT_EQ(box->Color(), QColor(Qt::yellow));
}

TEST_F(ComBoxTest, ClickingTheLabelCallsOnLabelClick)
{
    int clicks = 0;
    box->OnLabelClick = [&](TPmxLabelValueComBox *sender) {
        EXPECT_EQ(sender, box);
        ++clicks;
    };
    // Only a left-button click calls OnLabelClick; the right-button click leaves the count at 1.
    QTest::mouseClick(box->label(), Qt::LeftButton);
    EXPECT_EQ(clicks, 1);
    QTest::mouseClick(box->label(), Qt::RightButton);
    EXPECT_EQ(clicks, 1);
}

} // namespace
