#include "assistant/answerservice.h"

#include "app/analytics.h"
#include "app/haptics.h"
#include "app/log.h"
#include "app/storereview.h"
#include "store/bookactions.h"
#include "store/objectcontext.h"
#include "store/tmbook.h"

AnswerService::AnswerService(AnalyticsClient *analytics, const Haptics *haptics, StoreReview *storeReview,
                             QObject *parent)
    : QObject(parent)
    , m_analytics(analytics)
    , m_haptics(haptics)
    , m_storeReview(storeReview)
    , m_tool(BookTool::shared(BookToolType::Summary))
{
}

AnswerService::~AnswerService() = default;

namespace {
AnswerService::PromptAddition &promptAddition()
{
    static AnswerService::PromptAddition addition;
    return addition;
}
} // namespace

void AnswerService::setPromptAddition(PromptAddition addition)
{
    promptAddition() = std::move(addition);
}

std::optional<BookToolType> AnswerService::kindOf(const BookTool &tool)
{
    for (BookToolType type : allBookToolTypes()) {
        if (tool == BookTool::shared(type))
            return type;
    }
    return std::nullopt;
}

QString AnswerService::storedAnswer(const TMBook *book, const BookTool &tool, const QString &chatAnswer)
{
    const std::optional<BookToolType> kind = kindOf(tool);
    if (!kind)
        return QString();
    if (const std::optional<TMBook::Attribute> attribute = storedAttribute(*kind))
        return book ? book->text(*attribute).value_or(QString()) : QString();
    return chatAnswer;
}

bool AnswerService::isGenerating() const
{
    // The connection to the provider's end stands only while its stream runs.
    return m_providerEnded && m_provider && m_provider->isStreaming() && m_provider->streamTask();
}

bool AnswerService::generate(const BookTool &tool, TMBook *book, ChatProvider *provider,
                             const QString &question)
{
    disconnect(m_providerGone);
    disconnect(m_providerGrew);
    disconnect(m_providerEnded);
    m_tool = tool;
    m_book = book;
    m_provider = provider;

    QString prompt = makePrompt(tool.type, book, question);
    if (prompt.isEmpty() || !provider)
        return false;
    if (promptAddition())
        prompt += promptAddition()(*book, tool.type, question);

    // A stream still running is dropped first: its ending is not this one's.
    // Then the provider's own state says when the stream has ended; one that
    // goes away mid-stream (its screen closed) ends the generation as a
    // cancellation, as it calls nobody back itself.
    provider->cancel();
    m_providerGone =
        connect(provider, &QObject::destroyed, this, [this] { end(ChatProvider::Outcome::Cancelled); });
    m_providerGrew = connect(provider, &ChatProvider::responseChanged, this,
                             [this, provider] { Q_EMIT answerChanged(provider->response()); });
    m_providerEnded = connect(provider, &ChatProvider::stateChanged, this, [this, provider] {
        if (!provider->isStreaming())
            end(ChatProvider::outcomeOf(provider->state()));
    });
    provider->streamResponse(prompt);
    return true;
}

void AnswerService::cancel()
{
    if (isGenerating())
        m_provider->streamTask()->cancel();
}

void AnswerService::end(ChatProvider::Outcome outcome)
{
    disconnect(m_providerGone);
    disconnect(m_providerGrew);
    disconnect(m_providerEnded);
    const QString answer = m_provider ? m_provider->response() : QString();

    // Only a stream that completed replaces the stored answer and counts as a
    // success; after a cancellation or a failure the previous answer stays on
    // the book.
    Ending ending = answer.isEmpty() ? Ending::Empty : Ending::Cut;
    if (outcome == ChatProvider::Outcome::Completed) {
        if (m_book && m_provider)
            saveAnswer(m_book, m_tool, answer);
        if (m_analytics)
            m_analytics->signal(QStringLiteral("generatedInsight"));
        if (m_storeReview)
            m_storeReview->request();
        Haptics::notify(m_haptics, Haptics::Notification::Success);
        ending = m_provider && m_provider->stoppedAtLengthLimit() ? Ending::LengthLimit : Ending::Answered;
    }
    Q_EMIT generationEnded(outcome, ending);
}

void AnswerService::saveAnswer(TMBook *book, const BookTool &tool, const QString &text)
{
    if (!book)
        return;
    const std::optional<BookToolType> kind = kindOf(tool);
    const std::optional<TMBook::Attribute> attribute = kind ? storedAttribute(*kind) : std::nullopt;
    if (!attribute)
        return; // Ask AI answers live in memory only
    book->setText(*attribute, text);
    qCDebug(lcRecords, "%s", qUtf8Printable(book->description()));
    ObjectContext *context = book->context();
    if (!context)
        return;
    const QString raw = rawValue(*kind);
    context->save([raw](const StoreResult &result) {
        if (result)
            qCWarning(lcStore, "%s", qUtf8Printable(result->description));
        else
            qCInfo(lcStore, "%s",
                   qUtf8Printable(QStringLiteral("✅ Updated ") + raw + QStringLiteral(" Reponse")));
    });
}

void AnswerService::removeBook(TMBook *book, std::function<void()> removed, std::function<void()> failed)
{
    BookActions::removeBook(
        book, [removed = std::move(removed), failed = std::move(failed)](const StoreResult &result) {
            if (!result && removed)
                removed();
            else if (result && failed)
                failed(); // after a failure the screen stays open
        });
}
