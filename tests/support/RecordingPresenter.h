#pragma once

#include "ui/MessageBox.h"

#include <QList>
#include <deque>

// Installs itself as the message presenter for its lifetime: records every box and answers it without a human.
// Answers come from queued values; with none queued a box with "是" is answered Yes (6), any other with OK (1).
class RecordingPresenter : public MessagePresenter
{
public:
    RecordingPresenter();
    ~RecordingPresenter() override;

    int present(const MessageRequest &request) override;

    void queueAnswer(int result) { m_answers.push_back(result); }
    const QList<MessageRequest> &shown() const { return m_shown; }
    QStringList texts() const;
    void clear() { m_shown.clear(); }

private:
    QList<MessageRequest> m_shown;
    std::deque<int> m_answers;
    MessagePresenter *m_previous;
};
