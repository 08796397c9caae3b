#pragma once

#include "assistant/booktool.h"
#include "assistant/chatprovider.h"
#include "assistant/conversation.h"

#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

class TMBook;

// One thread of a book's conversation on the detail screen: the turns kept
// under the selected tool's answer (for Ask AI, its history), and the
// follow-up asked under it, streamed by its own provider. Only a finished
// answer is kept; a stopped or failed one leaves nothing but the notice.
class BookConversation : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(TMBook *book READ book WRITE setBook NOTIFY bookChanged)
    Q_PROPERTY(BookTool tool READ tool WRITE setTool NOTIFY toolChanged)
    // The tool's answer on screen, which a follow-up follows.
    Q_PROPERTY(QString toolAnswer READ toolAnswer WRITE setToolAnswer NOTIFY toolAnswerChanged)
    Q_PROPERTY(ChatProvider *provider READ provider WRITE setProvider NOTIFY providerChanged)
    // {id, role ("user" or "assistant"), text}, in order.
    Q_PROPERTY(QVariantList turns READ turns NOTIFY turnsChanged)
    Q_PROPERTY(bool canFollowUp READ canFollowUp NOTIFY stateChanged)
    Q_PROPERTY(bool isStreaming READ isStreaming NOTIFY stateChanged)
    Q_PROPERTY(QString askedQuestion READ askedQuestion NOTIFY stateChanged)
    Q_PROPERTY(bool stopped READ stopped NOTIFY stateChanged)

public:
    explicit BookConversation(QObject *parent = nullptr);

    TMBook *book() const { return m_book; }
    void setBook(TMBook *book);
    BookTool tool() const { return m_tool; }
    void setTool(const BookTool &tool);
    QString toolAnswer() const { return m_toolAnswer; }
    void setToolAnswer(const QString &answer);
    ChatProvider *provider() const { return m_provider; }
    void setProvider(ChatProvider *provider);

    QVariantList turns() const;
    const QList<Turn> &turnList() const { return m_turns; }
    bool canFollowUp() const;
    bool isStreaming() const { return m_provider && m_provider->isStreaming() && m_asking; }
    QString askedQuestion() const { return m_asking || m_stopped ? m_question : QString(); }
    bool stopped() const { return m_stopped; }

    // Reads the thread again from the store.
    Q_INVOKABLE void reload();
    // Asks `question` under the answer on screen; false when nothing can be
    // followed (no finished answer yet) or a follow-up is on its way.
    Q_INVOKABLE bool askFollowUp(const QString &question);
    // Stops the follow-up at once; nothing of it is kept.
    Q_INVOKABLE void stop();
    // Removes one turn; for a question, its answer too.
    Q_INVOKABLE void removeTurn(const QString &id);
    // Removes every turn of the thread ("Clear Conversation", confirmed by
    // the screen first).
    Q_INVOKABLE void clearConversation();

Q_SIGNALS:
    void bookChanged();
    void toolChanged();
    void toolAnswerChanged();
    void providerChanged();
    void turnsChanged();
    void stateChanged();
    // A store write failed: the reason.
    void failed(const QString &reason);

private:
    void finished();
    SqliteStore *store() const;

    QPointer<TMBook> m_book;
    BookTool m_tool = BookTool::shared(BookToolType::Chat);
    QString m_toolAnswer;
    QPointer<ChatProvider> m_provider;
    QMetaObject::Connection m_providerState;
    QList<Turn> m_turns;
    std::optional<ConversationRules::FollowUp> m_followUp;
    QString m_question;
    QDateTime m_askedAt;
    bool m_asking = false;
    bool m_stopped = false;
};
