#include "assistant/conversationrequest.h"

namespace ConversationRequest {

QList<ChatMessage> bounded(const QList<ChatMessage> &thread, const QString &question, qsizetype keepFirst,
                           qsizetype budget, qsizetype messageBudget)
{
    if (thread.isEmpty())
        return {};
    keepFirst = std::clamp<qsizetype>(keepFirst, 0, thread.size() - 1);
    const qsizetype last = thread.size() - 1;
    qsizetype used = question.toUtf8().size() + thread.at(last).text.toUtf8().size();
    for (qsizetype i = 0; i < keepFirst; ++i)
        used += thread.at(i).text.toUtf8().size();
    // Walk back from the answer followed while the next older one fits, in
    // text and in number.
    qsizetype from = last;
    while (from > keepFirst && keepFirst + (last - from + 1) < messageBudget) {
        const qsizetype size = thread.at(from - 1).text.toUtf8().size();
        if (used + size > budget)
            break;
        used += size;
        --from;
    }
    return thread.first(keepFirst) + thread.mid(from);
}

} // namespace ConversationRequest
