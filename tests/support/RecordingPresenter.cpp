#include "tests/support/RecordingPresenter.h"

#include "ui/LoadSystem.h"
#include "ui/MessageBoxForm.h"
#include "ui/MessageDialog.h"

RecordingPresenter::RecordingPresenter()
    : m_previous(messagePresenter())
{
    setMessagePresenter(this);
}

RecordingPresenter::~RecordingPresenter()
{
    setMessagePresenter(m_previous == this ? nullptr : m_previous);
}

int RecordingPresenter::present(const MessageRequest &request)
{
    m_shown.append(request);
    m_parents.append(request.form ? request.form->parentWidget() : nullptr);
    if (frmMessageDialog && frmMessageDialog->isVisible())
        m_overProgress << QStringLiteral("wait prompt: ") + request.text;
    if (frmLoadSystem && frmLoadSystem->isVisible())
        m_overProgress << QStringLiteral("progress form: ") + request.text;
    if (!m_answers.empty()) {
        const int answer = m_answers.front();
        m_answers.pop_front();
        return answer;
    }
    if (request.source == MessageRequest::Question)
        return request.defaultResult;
    return (request.buttons & msgButtons({ mbYes })) ? 6 : 1;
}

QStringList RecordingPresenter::texts() const
{
    QStringList list;
    for (const MessageRequest &r : m_shown)
        list << r.text;
    return list;
}
