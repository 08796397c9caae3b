/*
 * Runs follow-up questions under a tool's answer. askFollowUp() captures the context, question and
 * time, the provider streams, and its state change leads to finished(), which stores the pair and
 * reads the thread again. The turn list is a copy of the stored thread, so changes are written
 * first and then picked up by reload(). A new book, tool or provider stops a running follow-up
 * before the member changes.
 */
#include "assistant/bookconversation.h"

#include "app/log.h"
#include "store/objectcontext.h"
#include "store/sqlitestore.h"
#include "store/tmbook.h"

BookConversation::BookConversation(QObject *parent)
    : QObject(parent)
{
}

void BookConversation::setBook(TMBook *book)
{
    if (m_book == book)
        return;
    stop();
    m_book = book;
    Q_EMIT bookChanged();
    reload();
}

void BookConversation::setTool(const BookTool &tool)
{
    if (m_tool == tool)
        return;
    stop();
    m_tool = tool;
    // Cleared after stop(), because a cancelled follow-up sets it in finished(); left set,
    // askedQuestion() would show the old question under the new tool.
    m_stopped = false;
    Q_EMIT toolChanged();
    Q_EMIT stateChanged();
    reload();
}

void BookConversation::setToolAnswer(const QString &answer)
{
    if (m_toolAnswer == answer)
        return;
    m_toolAnswer = answer;
    Q_EMIT toolAnswerChanged();
    Q_EMIT stateChanged();
}

void BookConversation::setProvider(ChatProvider *provider)
{
    if (m_provider == provider)
        return;
    stop();
    disconnect(m_providerState);
    m_provider = provider;
    if (provider)
        m_providerState = connect(provider, &ChatProvider::stateChanged, this, [this] {
            // A follow-up ends when streaming does; other state changes only refresh the
            // properties.
            if (m_asking && !m_provider->isStreaming())
                finished();
            Q_EMIT stateChanged();
        });
    Q_EMIT providerChanged();
    Q_EMIT stateChanged();
}

SqliteStore *BookConversation::store() const
{
    SqliteStore *store = m_book && m_book->context() ? m_book->context()->store() : nullptr;
    return store && store->isOpen() ? store : nullptr;
}

QVariantList BookConversation::turns() const
{
    QVariantList list;
    // The id goes out as text without braces, which removeTurn() parses back.
    for (const Turn &turn : m_turns)
        list.append(QVariantMap{{QStringLiteral("id"), turn.id.toString(QUuid::WithoutBraces)},
                                {QStringLiteral("role"), Turn::roleName(turn.role)},
                                {QStringLiteral("text"), turn.text}});
    return list;
}

bool BookConversation::canFollowUp() const
{
    if (!m_book || !m_provider || m_asking || !store())
        return false;
    return ConversationRules::followUp(m_book, m_tool.type, m_turns, m_toolAnswer).has_value();
}

void BookConversation::reload()
{
    // Starts empty, so losing the book or the store empties the shown thread.
    QList<Turn> turns;
    if (SqliteStore *s = store(); s && m_book && !m_book->id().isNull()) {
        if (auto error =
                s->conversations().thread(m_book->id(), ConversationRules::threadOf(m_tool.type), turns))
            Q_EMIT failed(error->description);
    }
    if (turns == m_turns)
        return;
    m_turns = turns;
    Q_EMIT turnsChanged();
    Q_EMIT stateChanged();
}

bool BookConversation::askFollowUp(const QString &question)
{
    const QString asked = question.trimmed();
    if (asked.isEmpty() || !canFollowUp())
        return false;
    // canFollowUp() has just found a value for the same inputs, so the dereference below needs no
    // check.
    m_followUp = ConversationRules::followUp(m_book, m_tool.type, m_turns, m_toolAnswer);
    m_question = asked;
    m_askedAt = QDateTime::currentDateTimeUtc();
    // Set before the request, so a state change raised while it starts already counts as this
    // follow-up's.
    m_asking = true;
    m_stopped = false;
    m_provider->streamFollowUp(m_followUp->messages, m_followUp->keepFirst, asked);
    Q_EMIT stateChanged();
    return true;
}

void BookConversation::stop()
{
    // The flag keeps work that wasn't asked for here from being cancelled.
    if (m_asking && m_provider)
        m_provider->cancel();
}

void BookConversation::finished()
{
    m_asking = false;
    const ChatProvider::State state = m_provider->state();
    if (state != ChatProvider::State::Finished) {
        // Stopped or failed: nothing is kept; a stop says so.
        m_stopped = state == ChatProvider::State::Cancelled;
        Q_EMIT stateChanged();
        return;
    }
    SqliteStore *s = store();
    if (!s || !m_book) {
        Q_EMIT stateChanged();
        return;
    }
    // The context, question and time are those captured when asking, since the tool's answer may
    // have been replaced while the text streamed.
    if (auto error = ConversationRules::keep(s->conversations(), m_book->id(), m_tool.type, m_followUp,
                                             m_question, m_provider->response(), m_askedAt))
        Q_EMIT failed(error->description);
    m_question.clear();
    m_provider->setResponse(QString());
    reload();
    // Sync sends what was saved.
    if (m_book && m_book->context())
        Q_EMIT m_book->context()->didSave();
    Q_EMIT stateChanged();
}

void BookConversation::removeTurn(const QString &id)
{
    SqliteStore *s = store();
    const QUuid turnId = QUuid::fromString(id);
    // Malformed text parses to a null id, so it removes nothing.
    if (!s || turnId.isNull())
        return;
    QList<QUuid> removed{turnId};
    // A question goes with the answers that follow it.
    for (const Turn &turn : std::as_const(m_turns)) {
        // With a question Q and an answer A that follows it, removing Q collects {Q, A}; links
        // from A onwards aren't followed.
        if (turn.follows == turnId && turn.role == Turn::Role::Assistant)
            removed.append(turn.id);
    }
    for (const QUuid &each : removed) {
        if (auto error = s->conversations().remove(each))
            Q_EMIT failed(error->description);
    }
    reload();
    if (m_book && m_book->context())
        Q_EMIT m_book->context()->didSave();
}

void BookConversation::clearConversation()
{
    SqliteStore *s = store();
    if (!s || !m_book)
        return;
    // Cancelled before the delete, so that a running follow-up can't finish later and put a turn
    // into the emptied thread.
    stop();
    if (auto error = s->conversations().clearThread(m_book->id(), ConversationRules::threadOf(m_tool.type)))
        Q_EMIT failed(error->description);
    reload();
    if (m_book && m_book->context())
        Q_EMIT m_book->context()->didSave();
}
