#pragma once

#include "assistant/booktool.h"
#include "assistant/chatprovider.h"

#include <QObject>
#include <QPointer>
#include <functional>

class AnalyticsClient;
class Haptics;
class StoreReview;
class TMBook;

// Getting an answer for one book: builds the tool's prompt, runs the
// generation through a ChatProvider, stores a finished answer on the book,
// and removes a book.
//
// Each detail screen makes its own: a service holds the generation it runs
// (which provider streams into, for which tool and book, and which run a late
// ending belongs to), and two screens may generate at the same time into their
// own providers.
class AnswerService : public QObject
{
    Q_OBJECT

public:
    // What a generation left, once it has ended.
    enum class Ending {
        Answered,    // completed: the answer is stored (Ask AI: kept in memory by the screen)
        LengthLimit, // completed at the model's length limit, and stored
        Cut,         // stopped after some text: that text stays on screen, the stored answer is kept
        Empty,       // stopped before any text: the stored answer is kept and belongs on screen
    };
    Q_ENUM(Ending)

    // Each may be null.
    AnswerService(AnalyticsClient *analytics, const Haptics *haptics, StoreReview *storeReview,
                  QObject *parent = nullptr);
    ~AnswerService() override;

    // The answer stored for a tool: the book's attribute of the tool, or for
    // Ask AI `chatAnswer` (its answers live in memory only). Empty for a tool
    // that is none of the shared ones.
    static QString storedAnswer(const TMBook *book, const BookTool &tool, const QString &chatAnswer);
    // The kind of a tool, found by comparing it with the shared tool values;
    // none for a tool that is none of them.
    static std::optional<BookToolType> kindOf(const BookTool &tool);

    // Starts one generation of the tool's answer for the book into
    // `provider`; `question` is Ask AI's. False, with no request and nothing
    // stored, when there is no prompt (a book without a title) or no
    // provider. A generation still running is dropped: its ending is ignored.
    bool generate(const BookTool &tool, TMBook *book, ChatProvider *provider, const QString &question);
    // What a request adds after the tool's prompt for a book (the passages of
    // the reader's own copy, when the reader turned that on for the book);
    // empty leaves the request as it always was. Set by the composition root.
    using PromptAddition =
        std::function<QString(const TMBook &book, BookToolType tool, const QString &question)>;
    static void setPromptAddition(PromptAddition addition);
    // Stops the running generation; it ends as cancelled.
    void cancel();
    bool isGenerating() const;
    // The provider, tool and book of the last generation started.
    ChatProvider *provider() const { return m_provider; }
    const BookTool &tool() const { return m_tool; }
    TMBook *book() const { return m_book; }

    // Stores the text as the tool's answer on the book and saves; Ask AI
    // stores nothing.
    void saveAnswer(TMBook *book, const BookTool &tool, const QString &text);
    // Deletes the book and saves; `removed` runs once the save succeeded. A
    // failed save is logged and runs `failed` instead (the delete stays in
    // memory and goes out with a later save).
    void removeBook(TMBook *book, std::function<void()> removed, std::function<void()> failed = {});

Q_SIGNALS:
    // The answer of the running generation grew (every streamed piece).
    void answerChanged(const QString &answer);
    // The running generation ended, however it ended; a completed answer is
    // already stored.
    void generationEnded(ChatProvider::Outcome outcome, AnswerService::Ending ending);

private:
    void end(ChatProvider::Outcome outcome);

    AnalyticsClient *m_analytics = nullptr;
    const Haptics *m_haptics = nullptr;
    StoreReview *m_storeReview = nullptr;
    BookTool m_tool;
    QPointer<TMBook> m_book;
    QPointer<ChatProvider> m_provider;
    QMetaObject::Connection m_providerGone;
    QMetaObject::Connection m_providerGrew;
    QMetaObject::Connection m_providerEnded;
};
