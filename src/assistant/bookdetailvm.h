#pragma once

#include "app/services.h"
#include "assistant/answerservice.h"
#include "assistant/booktool.h"
#include "assistant/chatprovider.h"
#include "assistant/speechmanager.h"

#include <QColor>
#include <QJSValue>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

class AnalyticsClient;
class CoverLoader;
class Haptics;
class Preferences;
class Sharing;
class StoreReview;
class Theme;
class TMBook;

// The model behind one book's detail screen: the selected tool, the loading
// and alert flags, the typed question, the colour of the cover's border, the
// answer panel and its notices. It shows the answer stored on the book for the
// selected tool; getting a new answer, storing it and removing the book are
// the work of its AnswerService.
class BookDetailVM : public QObject, public ServicesClient
{
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT

    // The book the screen shows; cleared when the record goes away.
    Q_PROPERTY(TMBook *book READ book WRITE setBook NOTIFY bookChanged)
    Q_PROPERTY(bool isExpanded READ isExpanded WRITE setIsExpanded NOTIFY isExpandedChanged)
    Q_PROPERTY(QColor headerBackgroundColor READ headerBackgroundColor WRITE setHeaderBackgroundColor NOTIFY
                   headerBackgroundColorChanged)
    Q_PROPERTY(
        QString questionPrompt READ questionPrompt WRITE setQuestionPrompt NOTIFY questionPromptChanged)
    Q_PROPERTY(QString questionResponse READ questionResponse WRITE setQuestionResponse NOTIFY
                   questionResponseChanged)
    // The question of the Ask AI answer on screen (the one being asked while
    // it streams); `questionPrompt` is what the person typed last, which
    // "Try Again" asks.
    Q_PROPERTY(QString shownQuestion READ shownQuestion NOTIFY shownQuestionChanged)
    Q_PROPERTY(bool newQuestionAlertPresented READ newQuestionAlertPresented WRITE
                   setNewQuestionAlertPresented NOTIFY newQuestionAlertPresentedChanged)
    // BookTool values in menu order.
    Q_PROPERTY(QVariantList tools READ tools CONSTANT)
    Q_PROPERTY(BookTool selectedTool READ selectedTool WRITE setSelectedTool NOTIFY selectedToolChanged)
    Q_PROPERTY(bool didFinishGeneratingContent READ didFinishGeneratingContent NOTIFY
                   didFinishGeneratingContentChanged)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
    Q_PROPERTY(bool inProgressAlertPresented READ inProgressAlertPresented WRITE setInProgressAlertPresented
                   NOTIFY inProgressAlertPresentedChanged)
    Q_PROPERTY(QString inProgressMessage READ inProgressMessage CONSTANT)
    Q_PROPERTY(bool deleteAlertPresented READ deleteAlertPresented WRITE setDeleteAlertPresented NOTIFY
                   deleteAlertPresentedChanged)
    Q_PROPERTY(QString toolMessage READ toolMessage NOTIFY toolMessageChanged)
    // The one-second timer that keeps the answer scrolled to its end while it
    // streams; it ticks through timerTicked().
    Q_PROPERTY(bool timerActive READ timerActive NOTIFY timerActiveChanged)

    // The screen's chat provider and speech reader. With them set, the
    // screen's operations below (startGeneration, selectTool, ...) work on
    // them, and a change of the selected tool shows that tool's stored answer.
    Q_PROPERTY(ChatProvider *chatProvider READ chatProvider WRITE setChatProvider NOTIFY chatProviderChanged)
    Q_PROPERTY(
        SpeechManager *speechManager READ speechManager WRITE setSpeechManager NOTIFY speechManagerChanged)
    // The text of the follow-up turn being read aloud, empty while none is.
    Q_PROPERTY(QString spokenTurn READ spokenTurn NOTIFY spokenTurnChanged)

    // The book's texts as the screen shows them.
    Q_PROPERTY(QString bookTitle READ bookTitle NOTIFY bookTextsChanged)
    Q_PROPERTY(QString byline READ byline NOTIFY bookTextsChanged)
    Q_PROPERTY(QString coverImageUrl READ coverImageUrl NOTIFY bookTextsChanged)
    Q_PROPERTY(QString deleteAlertTitle READ deleteAlertTitle NOTIFY bookTextsChanged)
    Q_PROPERTY(QString storeURL READ storeURL NOTIFY bookTextsChanged)
    Q_PROPERTY(bool canViewInStore READ canViewInStore NOTIFY bookTextsChanged)
    Q_PROPERTY(QString navigationTitle READ navigationTitle NOTIFY navigationTitleChanged)

    // What the answer panel shows, from the answer, the loading flag and the
    // selected tool.
    Q_PROPERTY(bool answerShown READ answerShown NOTIFY panelChanged)
    Q_PROPERTY(bool chatSelected READ chatSelected NOTIFY panelChanged)
    Q_PROPERTY(AnswerArea answerArea READ answerArea NOTIFY panelChanged)
    Q_PROPERTY(bool showsQuestionLine READ showsQuestionLine NOTIFY panelChanged)
    Q_PROPERTY(bool showsAnswerActions READ showsAnswerActions NOTIFY panelChanged)
    Q_PROPERTY(ActionArea actionArea READ actionArea NOTIFY panelChanged)
    Q_PROPERTY(QString generateTitle READ generateTitle NOTIFY panelChanged)
    // A line under a finished answer that says what it is not: cut short
    // (the saved answer is kept) or stopped at the length limit.
    Q_PROPERTY(AnswerNotice answerNotice READ answerNotice NOTIFY answerNoticeChanged)
    Q_PROPERTY(QString answerNoticeText READ answerNoticeText NOTIFY answerNoticeChanged)
    // The answer on screen is a cut one and the tool has a saved answer.
    Q_PROPERTY(bool canShowSavedAnswer READ canShowSavedAnswer NOTIFY answerNoticeChanged)
    // The web pages behind the answer shown, as {url, title} maps (title:
    // the page's, or its host): the citations of a streamed answer and the
    // web links inside the text.
    Q_PROPERTY(QVariantList answerSources READ answerSources NOTIFY answerSourcesChanged)

public:
    // The answer area: the tool's description, the progress placeholder
    // (generating, nothing arrived yet), or the answer.
    enum class AnswerArea { Description, Progress, Answer };
    Q_ENUM(AnswerArea)
    // The bottom action area: the generate button (the stop button while an
    // answer streams), the "New Question" button, or nothing.
    enum class ActionArea { Generate, NewQuestion, None };
    Q_ENUM(ActionArea)
    enum class AnswerNotice { NoNotice, Stopped, LengthLimit };
    Q_ENUM(AnswerNotice)

    // Made by QML: the services come from the engine (see classBegin).
    explicit BookDetailVM(QObject *parent = nullptr);
    explicit BookDetailVM(const Services &services, QObject *parent = nullptr);
    ~BookDetailVM() override;

    TMBook *book() const { return m_book; }
    void setBook(TMBook *book);
    bool isExpanded() const;
    void setIsExpanded(bool expanded);
    QColor headerBackgroundColor() const { return m_headerBackgroundColor; }
    void setHeaderBackgroundColor(const QColor &color);
    QString questionPrompt() const { return m_questionPrompt; }
    void setQuestionPrompt(const QString &prompt);
    QString questionResponse() const { return m_questionResponse; }
    void setQuestionResponse(const QString &response);
    QString shownQuestion() const { return m_shownQuestion; }
    bool newQuestionAlertPresented() const { return m_newQuestionAlertPresented; }
    void setNewQuestionAlertPresented(bool presented);
    QVariantList tools() const;
    BookTool selectedTool() const { return m_selectedTool; }
    void setSelectedTool(const BookTool &tool);
    // Both derive from the provider's state.
    bool didFinishGeneratingContent() const { return m_generationEnded && !isLoading(); }
    bool isLoading() const { return m_provider && m_provider->isStreaming(); }
    bool inProgressAlertPresented() const { return m_inProgressAlertPresented; }
    void setInProgressAlertPresented(bool presented);
    static QString inProgressMessage();
    bool deleteAlertPresented() const { return m_deleteAlertPresented; }
    void setDeleteAlertPresented(bool presented);
    QString toolMessage() const { return m_toolMessage; }
    bool timerActive() const { return m_timer.isActive(); }

    // Puts the plain-text form of a Markdown answer on the clipboard.
    Q_INVOKABLE void copyToClipboard(const QString &text);
    Q_INVOKABLE void stopTimer();

    ChatProvider *chatProvider() const { return m_provider; }
    void setChatProvider(ChatProvider *provider);
    SpeechManager *speechManager() const { return m_speech; }
    void setSpeechManager(SpeechManager *speech);

    QString bookTitle() const;
    QString byline() const;
    QString coverImageUrl() const;
    QString deleteAlertTitle() const;
    QString storeURL() const;
    bool canViewInStore() const;
    QString navigationTitle() const;

    bool answerShown() const;
    bool chatSelected() const;
    AnswerArea answerArea() const;
    bool showsQuestionLine() const;
    bool showsAnswerActions() const;
    ActionArea actionArea() const;
    QString generateTitle() const;
    AnswerNotice answerNotice() const { return m_notice; }
    QString answerNoticeText() const;
    bool canShowSavedAnswer() const;
    QVariantList answerSources() const { return m_sources; }

    // The screen's operations, on the book, provider and speech reader set
    // above.
    // The screen appeared: shows the stored answer of the selected tool and
    // stops the idle timer.
    Q_INVOKABLE void appeared();
    // The screen is going away: the generation and any speech stop.
    Q_INVOKABLE void disappeared();
    // Empties the answer and generates it anew for the selected tool (Ask
    // AI: for `questionPrompt`); it ends when the provider's stream has
    // ended. Only a completed stream replaces the tool's stored answer and
    // counts as a success. Does nothing while a generation runs.
    Q_INVOKABLE void startGeneration();
    // A tool of the menu was tapped. While loading: the please-wait alert
    // and a warning haptic, and false. Otherwise the tool is selected, speech
    // stops, a selection haptic plays, and true (the menu centres the tool).
    Q_INVOKABLE bool selectTool(const BookTool &tool);
    // The generate button: stops a running generation; with Ask AI asks for
    // a question; otherwise generates.
    Q_INVOKABLE void generateTapped();
    // "New Question": asks for a new question.
    Q_INVOKABLE void askNewQuestion();
    // The question alert's "Cancel".
    Q_INVOKABLE void cancelQuestion();
    // Stops the running generation ("Cancel Generation", the stop button).
    Q_INVOKABLE void cancelGeneration();
    // The answer actions: copy, regenerate, read aloud or stop reading.
    Q_INVOKABLE void copyAnswer();
    Q_INVOKABLE void regenerate();
    Q_INVOKABLE void toggleSpeech();
    Q_INVOKABLE void stopSpeech();
    Q_INVOKABLE void toggleExpanded();
    // The answer as plain text, for sharing.
    Q_INVOKABLE QString answerPlainText() const;
    // A follow-up turn's actions, as the answer's: read its text aloud (or
    // stop reading it), and its plain text for sharing.
    Q_INVOKABLE void toggleTurnSpeech(const QString &text);
    Q_INVOKABLE QString plainTextOf(const QString &text) const;
    QString spokenTurn() const;
    // Shows the selected tool's saved answer instead of the cut one on screen.
    Q_INVOKABLE void showSavedAnswer();
    // Removes the screen's book; once the removal is saved, `dismiss` runs
    // and bookRemoved() is emitted.
    Q_INVOKABLE void removeShownBook(const QJSValue &dismiss = QJSValue());
    // The panel rule: what the answer panel shows for a state of the screen.
    struct PanelState
    {
        bool hasAnswer = false; // the provider's response is not empty
        bool chatSelected = false;
        bool loading = false;
        bool hasQuestion = false; // the answer shown has a question (shownQuestion)
        bool questionAlertShown = false;
    };
    struct Panel
    {
        bool answerShown = false;
        bool chatSelected = false;
        AnswerArea answerArea = AnswerArea::Description;
        bool showsQuestionLine = false;
        bool showsAnswerActions = false;
        ActionArea actionArea = ActionArea::Generate;
        bool operator==(const Panel &) const = default;
    };
    static Panel panelFor(const PanelState &state);

    // The header cover at `address` has loaded: its average colour becomes
    // the border colour (the grouped background colour when it has none).
    Q_INVOKABLE void coverLoaded(const QString &address);

Q_SIGNALS:
    void bookChanged();
    void isExpandedChanged();
    void headerBackgroundColorChanged();
    void questionPromptChanged();
    void questionResponseChanged();
    void shownQuestionChanged();
    void newQuestionAlertPresentedChanged();
    void selectedToolChanged();
    void didFinishGeneratingContentChanged();
    void isLoadingChanged();
    void inProgressAlertPresentedChanged();
    void deleteAlertPresentedChanged();
    void toolMessageChanged();
    void timerActiveChanged();
    void timerTicked();
    void bookRemoved();
    // The screen's book went away without this screen removing it (deleted
    // in another window or by the command line): the screen closes.
    void bookWentAway();
    // A generation ended, however it ended.
    void generationEnded(ChatProvider::Outcome outcome);
    // A new answer has come in whole: said once by a screen reader (not with
    // every piece while it streams).
    void answerAnnounced(const QString &text);
    void chatProviderChanged();
    void speechManagerChanged();
    void spokenTurnChanged();
    void bookTextsChanged();
    void navigationTitleChanged();
    void panelChanged();
    void answerNoticeChanged();
    void answerSourcesChanged();

private:
    void keepAskedQuestion(const QString &answer);
    AnswerService &answers();
    void endGeneration(ChatProvider::Outcome outcome, AnswerService::Ending ending);
    void generationStopped();
    void announceWhenShown();
    void setShownQuestion(const QString &question);
    void setSpokenTurn(const QString &text);
    void providerStateChanged();
    void setToolMessage(const QString &message);
    void startTimer();
    void updatePanel();
    void showSelectedAnswer();
    void setAnswerNotice(AnswerNotice notice);
    void updateSources();

    // The services this model works with, looked up once.
    struct Uses
    {
        Uses() = default;
        explicit Uses(const Services *services);
        const Theme *theme = nullptr;
        Preferences *preferences = nullptr;
        const Haptics *haptics = nullptr;
        StoreReview *storeReview = nullptr;
        Sharing *sharing = nullptr;
        AnalyticsClient *analytics = nullptr;
        CoverLoader *covers = nullptr;
    };
    void useServices(const Services *services) override;
    void start();

    Uses m_uses;
    QPointer<TMBook> m_book;
    QColor m_headerBackgroundColor;
    QString m_questionPrompt;
    QString m_questionResponse;
    bool m_newQuestionAlertPresented = false;
    BookTool m_selectedTool;
    bool m_generationEnded = false; // a generation of this screen has ended
    bool m_wasLoading = false;      // isLoading() as last announced
    bool m_inProgressAlertPresented = false;
    bool m_deleteAlertPresented = false;
    QString m_toolMessage;
    QString m_answeredQuestion; // the question of `questionResponse`
    QString m_askedQuestion;    // the question of the last generation started
    QString m_shownQuestion;
    AnswerNotice m_notice = AnswerNotice::NoNotice;
    QString m_announcement; // for a screen reader, once the answer is shown whole
    QVariantList m_sources;
    QTimer m_timer;
    QMetaObject::Connection m_bookGone;
    bool m_removing = false; // this screen asked for the removal
    QMetaObject::Connection m_bookEdited;
    AnswerService *m_answers = nullptr; // made on first use, see answers()
    QDateTime m_askedAt;
    QPointer<ChatProvider> m_provider;
    QPointer<SpeechManager> m_speech;
    QString m_spokenTurn;
    Panel m_panel;
};
