#pragma once

#include "ui/MessageBox.h"

#include <QList>
#include <QWidget>
#include <deque>

// Installs itself as the message presenter for its lifetime: records every box and answers it without a human.
// Answers come from queued values; with none queued a box with "是" is answered Yes (6), a question of our own
// (ShowQuestionBox) with its default button's result, any other with OK (1).
// It also notes which of the tool's wait prompt and progress form were on screen when a box appeared: a box must
// never come up behind or beside them.
class RecordingPresenter : public MessagePresenter
{
public:
    RecordingPresenter();
    ~RecordingPresenter() override;

    int present(const MessageRequest &request) override;

    void queueAnswer(int result) { m_answers.push_back(result); }
    const QList<MessageRequest> &shown() const { return m_shown; }
    // Per box shown, the window it opened over (its parent), nullptr for none.
    const QList<QWidget *> &parents() const { return m_parents; }
    QStringList texts() const;
    // Every box shown while the wait prompt or the progress form was visible, as "form: text"; kept across clear().
    const QStringList &shownOverProgress() const { return m_overProgress; }
    void clear()
    {
        m_shown.clear();
        m_parents.clear();
    }

private:
    QList<MessageRequest> m_shown;
    QList<QWidget *> m_parents;
    QStringList m_overProgress;
    std::deque<int> m_answers;
    MessagePresenter *m_previous;
};
