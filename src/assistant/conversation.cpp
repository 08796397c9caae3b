/*
 * Builds what a follow-up question is sent with and stores the finished exchange. followUp() turns
 * a thread's stored turns into model messages and notes what the question follows; keep() writes
 * that link into the new question's turn, where the next followUp() call looks for it.
 */
#include "assistant/conversation.h"

#include "store/tmbook.h"

namespace ConversationRules {

QString threadOf(BookToolType type)
{
    // keep() stores this value in each turn, so changing a type's raw value would part its stored
    // turns from their thread.
    return rawValue(type);
}

std::optional<FollowUp> followUp(const TMBook *book, BookToolType type, const QList<Turn> &turns,
                                 const QString &toolAnswer)
{
    FollowUp f;
    auto append = [&f](const Turn &turn) {
        f.messages.append(
            {turn.role == Turn::Role::User ? ChatMessage::Role::User : ChatMessage::Role::Assistant,
             turn.text});
    };
    if (type == BookToolType::Chat) {
        if (turns.isEmpty() || turns.last().role != Turn::Role::Assistant)
            return std::nullopt;
        // The history as asked: the first question with the book it is about.
        for (const Turn &turn : turns)
            append(turn);
        // Turns hold the bare question, so the prompt is rebuilt from the book on each call;
        // keepFirst 1 stops bounded() from dropping it.
        if (f.messages.first().role == ChatMessage::Role::User) {
            const QString prompt = makePrompt(type, book, f.messages.first().text);
            if (prompt.isEmpty())
                return std::nullopt;
            f.messages.first().text = prompt;
            f.keepFirst = 1;
        }
        f.follows = turns.last().id;
        return f;
    }
    const QString prompt = makePrompt(type, book);
    if (toolAnswer.isEmpty() || prompt.isEmpty())
        return std::nullopt;
    f.messages = {{ChatMessage::Role::User, prompt}, {ChatMessage::Role::Assistant, toolAnswer}};
    // With just these two messages, bounded() clamps 2 to 1 and sends the answer as the last
    // message, not twice.
    f.keepFirst = 2;
    // The turns since the thread last followed this very answer; after a
    // regeneration the thread goes on from the new answer.
    qsizetype from = -1;
    for (qsizetype i = turns.size() - 1; i >= 0; --i) {
        if (turns.at(i).role == Turn::Role::User && turns.at(i).answer == toolAnswer) {
            from = i;
            break;
        }
    }
    // An empty thread leaves `from` at -1, which keeps last() from being called on an empty list.
    if (from < 0 || turns.last().role != Turn::Role::Assistant) {
        f.answer = toolAnswer;
        return f;
    }
    // For turns Q1 (answer = toolAnswer), A1, Q2, A2, `from` is 0: six messages go out and the
    // question follows A2.
    for (qsizetype i = from; i < turns.size(); ++i)
        append(turns.at(i));
    f.follows = turns.last().id;
    return f;
}

StoreResult keep(Conversations conversations, const QUuid &bookId, BookToolType type,
                 const std::optional<FollowUp> &followUp, const QString &question, const QString &answer,
                 const QDateTime &askedAt)
{
    Turn asked;
    asked.bookId = bookId;
    asked.thread = threadOf(type);
    asked.role = Turn::Role::User;
    asked.text = question;
    asked.time = askedAt.toUTC();
    // followUp() fills in one of the two: the turn followed, or the tool's answer for a thread's
    // first question.
    if (followUp) {
        asked.follows = followUp->follows;
        asked.answer = followUp->answer;
    }
    asked.id = QUuid::createUuid();
    Turn answered;
    answered.id = QUuid::createUuid();
    answered.bookId = bookId;
    answered.thread = asked.thread;
    answered.role = Turn::Role::Assistant;
    answered.text = answer;
    // After its question whatever the clock did meanwhile.
    answered.time = std::max(QDateTime::currentDateTimeUtc(), asked.time.addMSecs(1));
    answered.follows = asked.id;
    QList<Turn> both{asked, answered};
    return conversations.addAll(both);
}

} // namespace ConversationRules
