#pragma once

#include <QString>

class QWidget;

// The one question behind every "停止": a box in the message boxes' look with the warning icon, whose default
// (Enter) and cancel (Esc, title bar) answer is "否", to go on. It is not a ShowMessageBox: that one makes "是"
// the default of a yes/no box and has fixed captions. A run over several account sets offers two ways to stop.
// This class only asks; what a stop does is the caller's.
class StopQuestion
{
public:
    enum Choice { Continue, AfterCurrent, Now };

    // Modal results of the question's buttons.
    static constexpr int kYes = 6; // "是": a single upgrade stops now
    static constexpr int kNo = 7; // "否": go on
    static constexpr int kAfterCurrent = 105; // "完成当前账套后停止"
    static constexpr int kNow = 106; // "立即停止"

    // severalSets: "完成当前账套后停止", "立即停止" and "否"; otherwise "是" and "否". over: the window the question
    // opens over (the wait prompt's or the progress window's main window).
    static Choice Ask(const QString &question, bool severalSets, QWidget *over = nullptr);
    static Choice choiceOf(int result);
};
