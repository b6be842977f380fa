#pragma once
// A question box that shows nothing: it keeps every message asked and answers at once.
#include <QStringList>

#include "termcore/Questions.h"

namespace testsupport {

class TRecordingQuestions : public term::IQuestionBox {
public:
    // Every question is answered `answer`; one that offers Yes is answered `yesAnswer`
    // instead, unless that is mrNone.
    explicit TRecordingQuestions(int answer = term::mrCancel, int yesAnswer = term::mrNone)
        : answer(answer), yesAnswer(yesAnswer)
    {
    }

    int Ask(const QString& message, term::TMsgType, int buttons, int) override
    {
        asked << message;
        return (buttons & term::mbYes) && yesAnswer != term::mrNone ? yesAnswer : answer;
    }

    QStringList asked;
    int answer;
    int yesAnswer;
};

}  // namespace testsupport
