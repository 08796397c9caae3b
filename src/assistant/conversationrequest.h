#pragma once

#include <QList>
#include <QString>

// One earlier message of a conversation as it goes to the model.
struct ChatMessage
{
    enum class Role { User, Assistant };
    Role role = Role::User;
    QString text;
    bool operator==(const ChatMessage &) const = default;
};

namespace ConversationRequest {

// The text a follow-up request may carry, question included: the service
// takes bodies up to 64 KiB, which leaves room for the rest of the request.
inline constexpr qsizetype TextBudget = qsizetype(48) * 1024;

// The messages a follow-up may send ahead of its question: the service takes
// at most 200 in one request, and the question and a system message take two.
inline constexpr qsizetype MessageBudget = 198;

// The messages a follow-up sends before its question. The first `keepFirst`
// of `thread` (what the thread starts from: the prompt and the answer it
// follows) and its last one (the answer the question is asked under) always
// go; between them as many of the latest, in order, as fit with the question
// in `budget` bytes of UTF-8 text and in `messageBudget` messages. Older ones
// stay stored and shown; they are only not sent.
QList<ChatMessage> bounded(const QList<ChatMessage> &thread, const QString &question, qsizetype keepFirst,
                           qsizetype budget = TextBudget, qsizetype messageBudget = MessageBudget);

} // namespace ConversationRequest
