/*
 * Asks the stop question with three buttons for a run over several account sets or two for a
 * single one, then turns the pressed button's modal result into a Choice.
 */
#include "ui/StopQuestion.h"

#include "ui/MessageBoxForm.h"

StopQuestion::Choice StopQuestion::Ask(const QString &question, bool severalSets, QWidget *over)
{
    QList<QuestionButton> buttons;
    if (severalSets) {
        buttons = { { QStringLiteral("AfterCurrent"), QStringLiteral("完成当前账套后停止"), kAfterCurrent },
                    { QStringLiteral("Now"), QStringLiteral("立即停止"), kNow },
                    { QStringLiteral("No"), QStringLiteral("否"), kNo } };
    } else {
        buttons = { { QStringLiteral("Yes"), QStringLiteral("是"), kYes },
                    { QStringLiteral("No"), QStringLiteral("否"), kNo } };
    }
    // "否" is always the last button, so its index serves as both default and cancel, e.g. 2 of
    // three buttons.
    const int no = int(buttons.size()) - 1;
    return choiceOf(ShowQuestionBox(question, QStringLiteral("警告"), mkWarning, buttons, no, no, over));
}

StopQuestion::Choice StopQuestion::choiceOf(int result)
{
    switch (result) {
    case kYes:
    case kNow:
        return Now;
    case kAfterCurrent:
        return AfterCurrent;
    // Any other result, kNo included, means go on.
    default:
        return Continue;
    }
}
