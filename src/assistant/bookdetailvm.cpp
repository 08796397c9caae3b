/*
 * Drives a book's detail screen: it selects a tool, generates its answer, reads it aloud and works
 * out which controls show. startGeneration() empties the provider's response and hands the request
 * to AnswerService, whose end signal returns to endGeneration(); loading changes arrive through
 * providerStateChanged(). The panel and the sources are derived: updatePanel() and updateSources()
 * recompute them from the provider, tool and question and signal only a difference. Services must
 * be supplied before answers() is first called, because the answer service is built once from
 * those known then.
 */
#include "assistant/bookdetailvm.h"

#include "app/analytics.h"
#include "app/coverloader.h"
#include "app/dateutils.h"
#include "app/haptics.h"
#include "app/log.h"
#include "app/preferences.h"
#include "app/services.h"
#include "app/sharing.h"
#include "app/storereview.h"
#include "app/theme.h"
#include "assistant/answerplaintext.h"
#include "assistant/answersources.h"
#include "assistant/conversation.h"
#include "assistant/markdown.h"
#include "assistant/speechmanager.h"
#include "store/bookactions.h"
#include "store/objectcontext.h"
#include "store/sqlitestore.h"
#include "store/tmbook.h"

#include <QClipboard>
#include <QGuiApplication>
#include <utility>

BookDetailVM::BookDetailVM(const Services &services, QObject *parent)
    : BookDetailVM(parent)
{
    // The delegated constructor has already made the timer and the connections, so only the
    // services and what start() takes from them are left.
    m_uses = Uses(&services);
    start();
}

BookDetailVM::Uses::Uses(const Services *services)
    : theme(Services::lookup<Theme>(services))
    , preferences(Services::lookup<Preferences>(services))
    , haptics(Services::lookup<Haptics>(services))
    , storeReview(Services::lookup<StoreReview>(services))
    , sharing(Services::lookup<Sharing>(services))
    , analytics(Services::lookup<AnalyticsClient>(services))
    , covers(Services::lookup<CoverLoader>(services))
{
}

void BookDetailVM::useServices(const Services *services)
{
    m_uses = Uses(services);
    start();
}

void BookDetailVM::start()
{
    // Haptics, sharing and store review are optional. Without any one of these four, the header
    // colour stays unset and changes of the expanded state aren't followed.
    if (!m_uses.theme || !m_uses.preferences || !m_uses.analytics || !m_uses.covers) {
        qCritical("The book detail model has no theme, preferences, analytics or cover loader.");
        return;
    }
    m_headerBackgroundColor = m_uses.theme->placeholderColor();
    // setIsExpanded() only writes the preference; this connection turns that write, or one made
    // elsewhere, into the model's own signal.
    connect(m_uses.preferences, &Preferences::isBookDetailExpandedChanged, this,
            &BookDetailVM::isExpandedChanged);
}

BookDetailVM::BookDetailVM(QObject *parent)
    : QObject(parent)
    , m_selectedTool(BookTool::shared(BookToolType::Summary))
{
    m_timer.setInterval(1000);
    m_timer.setTimerType(Qt::CoarseTimer);
    connect(&m_timer, &QTimer::timeout, this, &BookDetailVM::timerTicked);
    // Runs from construction; appeared() stops it unless an answer is loading, and startTimer()
    // begins a new period for each generation.
    m_timer.start();

    connect(this, &BookDetailVM::bookChanged, this, &BookDetailVM::bookTextsChanged);
    connect(this, &BookDetailVM::bookChanged, this, &BookDetailVM::navigationTitleChanged);
    connect(this, &BookDetailVM::isExpandedChanged, this, &BookDetailVM::navigationTitleChanged);
    // Connected ahead of updatePanel(), and Qt runs slots in connection order, so the new tool's
    // answer is in place when the panel is last worked out for that change.
    connect(this, &BookDetailVM::selectedToolChanged, this, &BookDetailVM::showSelectedAnswer);
    connect(this, &BookDetailVM::isLoadingChanged, this, &BookDetailVM::updateSources);
    connect(this, &BookDetailVM::isLoadingChanged, this, &BookDetailVM::didFinishGeneratingContentChanged);
    connect(this, &BookDetailVM::panelChanged, this, &BookDetailVM::announceWhenShown);
    // These are inputs of panelFor(); the remaining one, the response text, is connected per
    // provider in setChatProvider().
    for (auto changed : {&BookDetailVM::isLoadingChanged, &BookDetailVM::selectedToolChanged,
                         &BookDetailVM::shownQuestionChanged, &BookDetailVM::newQuestionAlertPresentedChanged,
                         &BookDetailVM::chatProviderChanged})
        connect(this, changed, this, &BookDetailVM::updatePanel);
}

BookDetailVM::~BookDetailVM() = default;

void BookDetailVM::setBook(TMBook *book)
{
    if (m_book == book)
        return;
    // Both connections belong to the previous book; left in place, its deletion would cancel the
    // generation and report the new book as gone.
    disconnect(m_bookGone);
    disconnect(m_bookEdited);
    m_book = book;
    if (book) {
        // A deletion started by removeShownBook() has m_removing set and reports through its own
        // callback, so only the book's signal goes out for it.
        m_bookGone = connect(book, &QObject::destroyed, this, [this] {
            Q_EMIT bookChanged();
            // Removed elsewhere (another window, the command line, sync): the
            // screen has no record left to show or to generate for.
            if (!m_removing) {
                cancelGeneration();
                Q_EMIT bookWentAway();
            }
        });
        // Comparing the response with the stored answer keeps an unrelated edit, such as a new
        // title, from setting the same text again.
        m_bookEdited = connect(book, &TMBook::changed, this, [this] {
            Q_EMIT bookTextsChanged();
            Q_EMIT navigationTitleChanged();
            // An answer stored meanwhile by sync or the command line replaces
            // the shown one, unless one is being generated or carries a notice.
            if (!isLoading() && m_notice == AnswerNotice::NoNotice && m_provider &&
                m_provider->response() !=
                    AnswerService::storedAnswer(m_book, m_selectedTool, m_questionResponse))
                showSelectedAnswer();
        });
    }
    Q_EMIT bookChanged();
}

bool BookDetailVM::isExpanded() const
{
    return m_uses.preferences && m_uses.preferences->isBookDetailExpanded();
}

void BookDetailVM::setIsExpanded(bool expanded)
{
    if (m_uses.preferences && expanded != isExpanded())
        m_uses.preferences->setIsBookDetailExpanded(expanded);
}

void BookDetailVM::setHeaderBackgroundColor(const QColor &color)
{
    // An equal value returns without a signal, as in the other property setters down to
    // setToolMessage(), so a binding that writes its own value back starts no loop.
    if (m_headerBackgroundColor == color)
        return;
    m_headerBackgroundColor = color;
    Q_EMIT headerBackgroundColorChanged();
}

void BookDetailVM::setQuestionPrompt(const QString &prompt)
{
    if (m_questionPrompt == prompt)
        return;
    m_questionPrompt = prompt;
    Q_EMIT questionPromptChanged();
}

void BookDetailVM::setQuestionResponse(const QString &response)
{
    if (m_questionResponse == response)
        return;
    m_questionResponse = response;
    Q_EMIT questionResponseChanged();
}

void BookDetailVM::setNewQuestionAlertPresented(bool presented)
{
    if (m_newQuestionAlertPresented == presented)
        return;
    m_newQuestionAlertPresented = presented;
    Q_EMIT newQuestionAlertPresentedChanged();
}

QVariantList BookDetailVM::tools() const
{
    QVariantList list;
    for (const BookTool &tool : BookTool::offerList())
        list.append(QVariant::fromValue(tool));
    return list;
}

void BookDetailVM::setSelectedTool(const BookTool &tool)
{
    if (m_selectedTool == tool)
        return;
    // Nothing here checks for an answer on its way; selectTool() is the guarded way in for the
    // user's choice.
    m_selectedTool = tool;
    Q_EMIT selectedToolChanged();
}

void BookDetailVM::setInProgressAlertPresented(bool presented)
{
    if (m_inProgressAlertPresented == presented)
        return;
    m_inProgressAlertPresented = presented;
    Q_EMIT inProgressAlertPresentedChanged();
}

QString BookDetailVM::inProgressMessage()
{
    return tr("Tomely is still generating content. You can switch tools once this completes.");
}

void BookDetailVM::setDeleteAlertPresented(bool presented)
{
    if (m_deleteAlertPresented == presented)
        return;
    m_deleteAlertPresented = presented;
    Q_EMIT deleteAlertPresentedChanged();
}

void BookDetailVM::setToolMessage(const QString &message)
{
    if (m_toolMessage == message)
        return;
    m_toolMessage = message;
    Q_EMIT toolMessageChanged();
}

void BookDetailVM::startTimer()
{
    m_timer.start(); // a fresh one-second period
    Q_EMIT timerActiveChanged();
}

void BookDetailVM::stopTimer()
{
    // Both appeared() and generationStopped() come here, so a timer that is already stopped must
    // stay silent.
    if (!m_timer.isActive())
        return;
    m_timer.stop();
    Q_EMIT timerActiveChanged();
}

AnswerService &BookDetailVM::answers()
{
    // Made once the services are known (QML hands them over in classBegin).
    if (!m_answers) {
        // This branch runs once, so services handed over afterwards would not be passed on to the
        // answer service.
        m_answers = new AnswerService(m_uses.analytics, m_uses.haptics, m_uses.storeReview, this);
        connect(m_answers, &AnswerService::generationEnded, this, &BookDetailVM::endGeneration);
    }
    return *m_answers;
}

void BookDetailVM::endGeneration(ChatProvider::Outcome outcome, AnswerService::Ending ending)
{
    // Provider and tool are read from the service, as they were for this generation. The
    // comparisons with m_selectedTool below keep a notice or announcement for one tool from
    // landing on another.
    ChatProvider *provider = m_answers->provider();
    const BookTool tool = m_answers->tool();
    const bool chat = m_selectedTool == BookTool::shared(BookToolType::Chat);
    switch (ending) {
    case AnswerService::Ending::Answered:
    case AnswerService::Ending::LengthLimit:
        if (provider && chat) {
            // The answer is kept twice: here with its question, so that showSelectedAnswer() can
            // bring both back after a change of tool, and in the book's stored conversation.
            setQuestionResponse(provider->response());
            m_answeredQuestion = m_askedQuestion;
            keepAskedQuestion(provider->response());
        }
        if (ending == AnswerService::Ending::LengthLimit)
            setAnswerNotice(AnswerNotice::LengthLimit);
        // (Said once its actions show, which they do for any text.)
        if (provider && m_selectedTool == tool && !provider->response().isEmpty())
            m_announcement = ending == AnswerService::Ending::LengthLimit
                                 ? tr("Answer ready. It stopped at the length limit.")
                                 : tr("Answer ready");
        break;
    // The partial text is left on screen under the notice; showSavedAnswer() is the way back to
    // the stored one.
    case AnswerService::Ending::Cut:
        // The screen never shows less than the saved answer without saying so.
        if (provider && m_selectedTool == tool)
            setAnswerNotice(AnswerNotice::Stopped);
        break;
    case AnswerService::Ending::Empty:
        // The typed question stays for Try Again; the answer shown again is
        // the last one, under its own question.
        if (provider && m_selectedTool == tool)
            showSelectedAnswer();
        break;
    }
    // The timer and the ended flag are settled before the signal, so its listeners already see a
    // finished generation.
    generationStopped();
    Q_EMIT generationEnded(outcome);
    announceWhenShown();
}

// Called on panel changes and at the end of a generation, because either may be the last condition
// to be met. The text is exchanged for an empty one as it is sent, so each announcement is told
// once.
void BookDetailVM::announceWhenShown()
{
    // Told once the screen shows the whole answer with its actions.
    if (!m_announcement.isEmpty() && showsAnswerActions())
        Q_EMIT answerAnnounced(std::exchange(m_announcement, QString()));
}

void BookDetailVM::generationStopped()
{
    stopTimer();
    // Reached from endGeneration() and from a refused start; the flag keeps a repeated call from
    // signalling again.
    if (!m_generationEnded) {
        m_generationEnded = true;
        Q_EMIT didFinishGeneratingContentChanged();
    }
}

void BookDetailVM::providerStateChanged()
{
    // The provider reports every state change, but the screen cares about loading alone. Comparing
    // with the last value gives one signal for each real change, however many states lie between.
    const bool loading = isLoading();
    if (loading == m_wasLoading)
        return;
    m_wasLoading = loading;
    Q_EMIT isLoadingChanged();
}

void BookDetailVM::copyToClipboard(const QString &text)
{
    Haptics::selection(m_uses.haptics);
    if (m_uses.sharing)
        m_uses.sharing->copy(AnswerPlainText::fromMarkdown(text));
}

// --- The screen: its provider and speech reader ----------------------------

void BookDetailVM::setChatProvider(ChatProvider *provider)
{
    if (m_provider == provider)
        return;
    // Drops every connection from the old provider to this model at once, so text still arriving
    // there can't touch the panel or sources.
    if (m_provider)
        m_provider->disconnect(this);
    m_provider = provider;
    if (provider) {
        // Each signal updates only what depends on it: state drives loading, the text drives panel
        // and sources. The destroyed signal stands in for all of them, as a deleted provider
        // announces no last state.
        connect(provider, &ChatProvider::stateChanged, this, &BookDetailVM::providerStateChanged);
        connect(provider, &QObject::destroyed, this, &BookDetailVM::providerStateChanged);
        connect(provider, &ChatProvider::responseChanged, this, &BookDetailVM::updatePanel);
        connect(provider, &QObject::destroyed, this, &BookDetailVM::updatePanel);
        connect(provider, &ChatProvider::responseChanged, this, &BookDetailVM::updateSources);
        connect(provider, &ChatProvider::sourcesChanged, this, &BookDetailVM::updateSources);
        connect(provider, &QObject::destroyed, this, &BookDetailVM::updateSources);
    }
    Q_EMIT chatProviderChanged();
    // Called by hand because a provider that is already streaming, or none at all, sends no signal
    // on being set.
    providerStateChanged();
    updateSources();
}

void BookDetailVM::setSpeechManager(SpeechManager *speech)
{
    if (m_speech == speech)
        return;
    if (m_speech)
        disconnect(m_speech, nullptr, this, nullptr);
    m_speech = speech;
    if (m_speech) {
        // Forgetting the turn when speech ends keeps the next reading from marking it again. The
        // signal also goes out when speech starts, since spokenTurn() depends on both the text and
        // the speaking state.
        connect(m_speech, &SpeechManager::isSpeakingChanged, this, [this] {
            if (!m_speech->isSpeaking())
                m_spokenTurn.clear();
            Q_EMIT spokenTurnChanged();
        });
    }
    Q_EMIT speechManagerChanged();
}

QString BookDetailVM::spokenTurn() const
{
    // A remembered turn counts only while speech runs, so one that never gets going isn't shown as
    // being read.
    return m_speech && m_speech->isSpeaking() ? m_spokenTurn : QString();
}

void BookDetailVM::setSpokenTurn(const QString &text)
{
    m_spokenTurn = text;
    Q_EMIT spokenTurnChanged();
}

void BookDetailVM::showSelectedAnswer()
{
    // The tool's stored answer (Ask AI: the last answer of this screen) and
    // the tool's description.
    if (!m_provider)
        return;
    // The notice described the text that is about to be replaced, so it goes first.
    setAnswerNotice(AnswerNotice::NoNotice);
    const std::optional<BookToolType> kind = AnswerService::kindOf(m_selectedTool);
    m_provider->setResponse(AnswerService::storedAnswer(m_book, m_selectedTool, m_questionResponse));
    setToolMessage(kind ? toolDescription(*kind) : QString());
    // Set whichever tool is selected, since panelFor() shows the line for Ask AI alone. It is the
    // question of the last answer, not one typed since.
    setShownQuestion(m_answeredQuestion);
}

void BookDetailVM::setShownQuestion(const QString &question)
{
    if (m_shownQuestion == question)
        return;
    m_shownQuestion = question;
    Q_EMIT shownQuestionChanged();
}

// --- The book's texts --------------------------------------------------------

QString BookDetailVM::bookTitle() const
{
    const std::optional<QString> title = m_book ? m_book->title() : std::nullopt;
    return title && !title->isEmpty() ? *title : tr("Untitled");
}

QString BookDetailVM::byline() const
{
    const std::optional<QString> author = m_book ? m_book->author() : std::nullopt;
    const QString name = author ? *author : tr("NA");
    // Only a year the record holds: isoDate's fallback (the current moment)
    // is for sorting, never for showing.
    const QDateTime released =
        parseInternetDateTime(m_book ? m_book->releaseDate().value_or(QString()) : QString());
    if (!released.isValid())
        return name;
    // The year is read after conversion to local time: 2014-12-31T23:30:00Z gives 2015 where
    // clocks are one hour ahead of UTC.
    return name + QStringLiteral(", ") + QString::number(released.toLocalTime().date().year());
}

QString BookDetailVM::coverImageUrl() const
{
    const std::optional<QString> cover = m_book ? m_book->coverURL() : std::nullopt;
    return cover ? Covers::sized(*cover, 1200) : QString();
}

QString BookDetailVM::deleteAlertTitle() const
{
    return BookActions::removalTitle(m_book);
}

QString BookDetailVM::storeURL() const
{
    return m_book ? m_book->storeURL().value_or(QString()) : QString();
}

bool BookDetailVM::canViewInStore() const
{
    // The address comes from the catalogue: only a web page is opened (a
    // store-app link as its page on the store's web site).
    return Sharing::webForm(storeURL()).isValid();
}

QString BookDetailVM::navigationTitle() const
{
    // Depends on the expanded state as well as the book, which is why the constructor ties this
    // property's signal to both. A book without a title gives an empty text here, not the
    // placeholder of bookTitle().
    if (!isExpanded() || !m_book)
        return QString();
    return m_book->title().value_or(QString());
}

// --- The answer panel --------------------------------------------------------

BookDetailVM::Panel BookDetailVM::panelFor(const PanelState &state)
{
    // Uses nothing but the given state. Take Ask AI with half an answer arrived: text and loading
    // give the Answer area, no answer actions and the Generate control. When loading ends, the
    // same text gives the answer actions and NewQuestion; another tool would get None.
    Panel p;
    p.answerShown = state.hasAnswer;
    p.chatSelected = state.chatSelected;
    p.answerArea = p.answerShown   ? AnswerArea::Answer
                   : state.loading ? AnswerArea::Progress
                                   : AnswerArea::Description;
    p.showsQuestionLine = p.answerShown && p.chatSelected && state.hasQuestion && !state.questionAlertShown;
    p.showsAnswerActions = p.answerShown && !state.loading;
    // While an answer is on its way the stop button stays, also once text
    // has arrived: a stalled stream must be stoppable without leaving.
    if (!p.answerShown || state.loading)
        p.actionArea = ActionArea::Generate;
    else if (p.chatSelected && !state.loading)
        p.actionArea = ActionArea::NewQuestion;
    else
        p.actionArea = ActionArea::None;
    return p;
}

void BookDetailVM::updatePanel()
{
    // Runs for each streamed piece, but the state only asks whether there is text. After the first
    // piece the panel therefore compares equal and no signal goes out.
    const Panel panel = panelFor({m_provider && !m_provider->response().isEmpty(),
                                  m_selectedTool == BookTool::shared(BookToolType::Chat), isLoading(),
                                  !m_shownQuestion.isEmpty(), m_newQuestionAlertPresented});
    if (panel == m_panel)
        return;
    m_panel = panel;
    Q_EMIT panelChanged();
}

// This and the getters below read the stored panel rather than working it out anew, so a reader of
// several gets values from one state.
bool BookDetailVM::answerShown() const
{
    return m_panel.answerShown;
}

bool BookDetailVM::chatSelected() const
{
    return m_panel.chatSelected;
}

BookDetailVM::AnswerArea BookDetailVM::answerArea() const
{
    return m_panel.answerArea;
}

bool BookDetailVM::showsQuestionLine() const
{
    return m_panel.showsQuestionLine;
}

bool BookDetailVM::showsAnswerActions() const
{
    return m_panel.showsAnswerActions;
}

BookDetailVM::ActionArea BookDetailVM::actionArea() const
{
    return m_panel.actionArea;
}

QString BookDetailVM::generateTitle() const
{
    return m_panel.chatSelected ? tr("Ask AI") : tr("Generate");
}

// --- The screen's operations -------------------------------------------------

void BookDetailVM::appeared()
{
    showSelectedAnswer();
    if (!isLoading())
        stopTimer();
}

void BookDetailVM::disappeared()
{
    // The generation is cancelled rather than left to finish in the background, so leaving the
    // screen midway ends as a stopped answer.
    cancelGeneration();
    stopSpeech();
}

void BookDetailVM::keepAskedQuestion(const QString &answer)
{
    // Ask AI's questions and answers are the book's history, kept in its
    // store (sync takes them on from the save signal).
    SqliteStore *store = m_book && m_book->context() ? m_book->context()->store() : nullptr;
    if (!store || !store->isOpen() || m_book->id().isNull())
        return;
    // The empty optional stands where BookConversation passes its follow-up: a question asked here
    // follows no earlier answer. A failure is only logged, as the answer itself is already on
    // screen.
    if (auto error = ConversationRules::keep(store->conversations(), m_book->id(), BookToolType::Chat,
                                             std::nullopt, m_askedQuestion, answer, m_askedAt))
        qCWarning(lcAi, "%s",
                  qUtf8Printable(QStringLiteral("The answer couldn’t be kept: ") + error->description));
    else
        Q_EMIT m_book->context()->didSave();
}

void BookDetailVM::startGeneration()
{
    // One generation at a time: a second one would mix two answers.
    if (isLoading() || !m_provider)
        return;
    // The reading was of the answer this one replaces.
    stopSpeech();
    // Emptying the response takes the old answer off the panel, which then shows progress until
    // the first text arrives.
    m_provider->setResponse(QString());
    setAnswerNotice(AnswerNotice::NoNotice);
    // An announcement still waiting belongs to the previous answer and would otherwise be told at
    // the end of this one.
    m_announcement.clear();
    startTimer();
    if (m_generationEnded) {
        m_generationEnded = false; // until this one has ended
        Q_EMIT didFinishGeneratingContentChanged();
    }
    // The answer on its way belongs to the question asked now.
    m_askedQuestion = m_questionPrompt;
    // Taken when asking, so the kept question carries that time and not the moment its answer was
    // complete.
    m_askedAt = QDateTime::currentDateTimeUtc();
    // Other tools have no question to show. The last answered one is not lost:
    // showSelectedAnswer() restores it from m_answeredQuestion.
    setShownQuestion(m_selectedTool == BookTool::shared(BookToolType::Chat) ? m_askedQuestion : QString());
    if (!answers().generate(m_selectedTool, m_book, m_provider, m_questionPrompt))
        generationStopped(); // no title: no request, nothing stored
}

bool BookDetailVM::selectTool(const BookTool &tool)
{
    // A switch during loading would run showSelectedAnswer() and overwrite the response that is
    // still streaming.
    if (isLoading()) {
        setInProgressAlertPresented(true);
        Haptics::notify(m_uses.haptics, Haptics::Notification::Warning);
        return false;
    }
    setSelectedTool(tool);
    // Choosing the tool that is already selected sends no change signal, but it still ends the
    // reading.
    stopSpeech();
    Haptics::selection(m_uses.haptics);
    return true;
}

void BookDetailVM::generateTapped()
{
    Haptics::selection(m_uses.haptics);
    // Loading is tested before the tool, so that during an answer the button stops it for Ask AI
    // too instead of opening a new question.
    if (isLoading())
        cancelGeneration();
    else if (m_selectedTool == BookTool::shared(BookToolType::Chat))
        askNewQuestion();
    else
        startGeneration();
}

void BookDetailVM::askNewQuestion()
{
    // Only the prompt is emptied and the alert raised. The shown answer and its question stay
    // until startGeneration() reads the new prompt, so cancelling the alert loses neither.
    setQuestionPrompt(QString());
    setNewQuestionAlertPresented(true);
}

void BookDetailVM::cancelQuestion()
{
    setQuestionPrompt(QString());
}

void BookDetailVM::cancelGeneration()
{
    // Uses the member directly and not answers(), so that leaving a screen where nothing was
    // generated doesn't create the service just to cancel it.
    if (m_answers)
        m_answers->cancel();
}

void BookDetailVM::copyAnswer()
{
    copyToClipboard(m_provider ? m_provider->response() : QString());
}

void BookDetailVM::regenerate()
{
    Haptics::selection(m_uses.haptics);
    startGeneration();
}

void BookDetailVM::toggleSpeech()
{
    if (!m_speech)
        return;
    Haptics::selection(m_uses.haptics);
    if (m_speech->isSpeaking()) {
        stopSpeech();
    } else {
        // An empty turn text means the answer itself is being read, so no turn of the conversation
        // is marked.
        setSpokenTurn(QString());
        m_speech->speak(m_provider ? Markdown::toPlainText(m_provider->response()) : QString());
    }
}

void BookDetailVM::toggleTurnSpeech(const QString &text)
{
    if (!m_speech)
        return;
    Haptics::selection(m_uses.haptics);
    // Worked out before stopSpeech(), after which spokenTurn() would be empty. While turn A is
    // read, choosing B gives false, so A stops and B starts; choosing B again gives true and only
    // stops.
    const bool readingIt = spokenTurn() == text;
    // Whatever is being read stops; another turn or the answer gives way.
    stopSpeech();
    if (readingIt)
        return;
    m_speech->speak(Markdown::toPlainText(text));
    setSpokenTurn(text);
}

QString BookDetailVM::plainTextOf(const QString &text) const
{
    return AnswerPlainText::fromMarkdown(text);
}

void BookDetailVM::stopSpeech()
{
    if (m_speech)
        m_speech->stop();
}

void BookDetailVM::toggleExpanded()
{
    setIsExpanded(!isExpanded());
}

QString BookDetailVM::answerPlainText() const
{
    return m_provider ? AnswerPlainText::fromMarkdown(m_provider->response()) : QString();
}

void BookDetailVM::removeShownBook(const QJSValue &dismiss)
{
    // The callbacks may run after this model is gone, so they check a guarded pointer. The dismiss
    // function doesn't depend on the model and is called either way.
    QPointer<BookDetailVM> self(this);
    // Set before the removal begins, so that the record's deletion isn't taken for a loss from
    // elsewhere. Once the second callback has cleared it, a later deletion closes the screen
    // through bookWentAway().
    m_removing = true;
    answers().removeBook(
        m_book,
        [self, dismiss]() mutable {
            if (self)
                Q_EMIT self->bookRemoved();
            // The value comes from QML and may be something other than a function, in which case
            // nothing is called.
            if (dismiss.isCallable())
                dismiss.call();
        },
        [self] {
            // The delete goes out with a later save (Try Again, the next
            // change); the screen closes when the record is let go then.
            if (self)
                self->m_removing = false;
        });
}

void BookDetailVM::coverLoaded(const QString &address)
{
    // Without a cover loader or an average, the theme's grouped background is used; without a
    // theme as well, the colour is an invalid QColor.
    const std::optional<QColor> average =
        m_uses.covers ? m_uses.covers->averageColor(QUrl(address)) : std::nullopt;
    setHeaderBackgroundColor(
        average ? *average : (m_uses.theme ? m_uses.theme->secondaryGroupedBackgroundColor() : QColor()));
}

// --- Notices and sources -----------------------------------------------------

void BookDetailVM::setAnswerNotice(AnswerNotice notice)
{
    if (m_notice == notice)
        return;
    m_notice = notice;
    Q_EMIT answerNoticeChanged();
}

QString BookDetailVM::answerNoticeText() const
{
    // With no default label, compilers can point out a notice that was added without a text here.
    switch (m_notice) {
    case AnswerNotice::NoNotice:
        return QString();
    case AnswerNotice::Stopped:
        // Only promise a kept answer when there is one.
        return canShowSavedAnswer() ? tr("Stopped before the end. Your saved answer is kept.")
                                    : tr("Stopped before the end.");
    case AnswerNotice::LengthLimit:
        return tr("This answer stopped at the length limit.");
    }
    return QString();
}

bool BookDetailVM::canShowSavedAnswer() const
{
    // Ask AI answers are never saved: there is none to promise.
    return m_notice == AnswerNotice::Stopped && m_selectedTool != BookTool::shared(BookToolType::Chat) &&
           !AnswerService::storedAnswer(m_book, m_selectedTool, m_questionResponse).isEmpty();
}

void BookDetailVM::showSavedAnswer()
{
    // Going back through showSelectedAnswer() also clears the notice, after which
    // canShowSavedAnswer() is false and a second call does nothing.
    if (canShowSavedAnswer())
        showSelectedAnswer();
}

void BookDetailVM::updateSources()
{
    // The text's own links are read once the answer stands still, not for
    // every streamed piece.
    QVariantList sources;
    // The list starts empty, so taking the provider away clears the shown sources.
    if (m_provider) {
        for (const AnswerSource &source :
             AnswerSources::shown(m_provider->sourceList(), m_provider->response(), !isLoading()))
            sources.append(
                QVariantMap{{QStringLiteral("url"), source.url}, {QStringLiteral("title"), source.title}});
    }
    // Streamed pieces often leave the sources as they were, and the comparison spares the screen a
    // rebuild for each. The end of loading runs this once more, and that pass brings in the links
    // of the text.
    if (sources == m_sources)
        return;
    m_sources = sources;
    Q_EMIT answerSourcesChanged();
}
