#pragma once

#include "assistant/booktool.h"
#include "assistant/conversationrequest.h"
#include "store/conversation.h"

#include <optional>

class TMBook;

// The follow-up rules shared by the detail screen and the command line:
// which messages a follow-up goes with, and the turns a finished one leaves.
namespace ConversationRules {

// The thread a tool's turns belong to (Ask AI's history included).
QString threadOf(BookToolType type);

struct FollowUp
{
    QList<ChatMessage> messages; // the thread as sent, the answer followed last
    qsizetype keepFirst = 0;     // messages at the start that always go
    QUuid follows;               // the turn the question follows (none: the tool's answer)
    QString answer;              // the tool's answer the question follows directly
};

// A follow-up under the tool's current answer `toolAnswer` and the thread's
// turns (for Ask AI: under its latest answer). None when there is nothing to
// follow (no answer yet, a book without a title).
std::optional<FollowUp> followUp(const TMBook *book, BookToolType type, const QList<Turn> &turns,
                                 const QString &toolAnswer);

// Keeps a finished question and its answer as two turns of the thread (the
// question asked at `askedAt`). A follow-up's turns say what they followed;
// without one, an Ask AI question starts a new entry of its history.
StoreResult keep(Conversations conversations, const QUuid &bookId, BookToolType type,
                 const std::optional<FollowUp> &followUp, const QString &question, const QString &answer,
                 const QDateTime &askedAt);

} // namespace ConversationRules
