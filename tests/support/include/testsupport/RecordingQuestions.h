#pragma once
// A question box that shows nothing: it keeps every message asked and answers at once.
#include <QStringList>

#include "termcore/Questions.h"

namespace testsupport {

class TRecordingQuestions : public termcore::IQuestionBox {
public:
    // Every question is answered `answer`; one that offers Yes is answered `yesAnswer`
    // instead, unless that is mrNone.
    explicit TRecordingQuestions(int answer = termcore::mrCancel, int yesAnswer = termcore::mrNone)
        : answer(answer), yesAnswer(yesAnswer)
    {
    }

    int Ask(const QString& message, termcore::TMsgType, int buttons, int) override
    {
        asked << message;
        return (buttons & termcore::mbYes) && yesAnswer != termcore::mrNone ? yesAnswer : answer;
    }

    QStringList asked;
    int answer;
    int yesAnswer;
};

}  // namespace testsupport
