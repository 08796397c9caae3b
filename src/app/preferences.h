#pragma once

#include <QObject>
#include <QPointer>
#include <QSettings>
#include <QVariant>
#include <QtQml/qqmlregistration.h>
#include <memory>

class QQmlEngine;
class QJSEngine;

// The app's preference store. Values live in an INI file (one per data
// folder). A value of the wrong type reads as its default; a key without a
// value reads as its registered default, then its property default.
class Preferences : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

    Q_PROPERTY(bool hapticFeedback READ hapticFeedback WRITE setHapticFeedback NOTIFY hapticFeedbackChanged)
    Q_PROPERTY(QString bookSortingOption READ bookSortingOption WRITE setBookSortingOption NOTIFY
                   bookSortingOptionChanged)
    Q_PROPERTY(
        QString bookOrderOption READ bookOrderOption WRITE setBookOrderOption NOTIFY bookOrderOptionChanged)
    Q_PROPERTY(int appOpenCount READ appOpenCount WRITE setAppOpenCount NOTIFY appOpenCountChanged)
    Q_PROPERTY(bool firstAppOpen READ firstAppOpen WRITE setFirstAppOpen NOTIFY firstAppOpenChanged)
    Q_PROPERTY(bool onboardingPresented READ onboardingPresented WRITE setOnboardingPresented NOTIFY
                   onboardingPresentedChanged)
    Q_PROPERTY(bool bookInfoCaptionDisplayed READ bookInfoCaptionDisplayed WRITE setBookInfoCaptionDisplayed
                   NOTIFY bookInfoCaptionDisplayedChanged)
    Q_PROPERTY(bool isBookDetailExpanded READ isBookDetailExpanded WRITE setIsBookDetailExpanded NOTIFY
                   isBookDetailExpandedChanged)

public:
    // Key names of the preference store.
    static constexpr const char *HapticFeedback = "hapticFeedback";
    static constexpr const char *BookSortingOption = "bookSortingOption";
    static constexpr const char *BookOrderOption = "bookOrderOption";
    static constexpr const char *AppOpenCount = "appOpenCount";
    static constexpr const char *FirstAppOpen = "firstAppOpen";
    static constexpr const char *OnboardingPresented = "onboardingPresented";
    static constexpr const char *BookInfoCaptionDisplayed = "bookInfoCaptionDisplayed";
    static constexpr const char *IsBookDetailExpanded = "isBookDetailExpanded";

    // On the INI file at `filePath`; an empty path means
    // AppFolders::preferencesPath(). (No default constructor: QML would make
    // its own preferences with it instead of asking create() for the
    // engine's.)
    explicit Preferences(QString filePath, QObject *parent = nullptr);
    // The engine's preferences (see Services).
    static Preferences *create(QQmlEngine *engine, QJSEngine *);

    // Points the store at another file (tests, data-folder changes). Drops
    // registered defaults, which belong to one start of the app.
    void setFilePath(const QString &path);
    QString filePath() const;

    // Registered defaults: seen by every read of a key without a value;
    // never written to the file.
    void registerDefaults(const QList<QPair<QString, QVariant>> &defaults);
    QVariant registeredDefault(const QString &key) const { return m_registered.value(key); }

    // Typed reads with the type check; `fallback` applies when the key has
    // neither a usable value nor a registered default.
    bool boolValue(const QString &key, bool fallback = false) const;
    qint64 integerValue(const QString &key, qint64 fallback = 0) const;
    QString stringValue(const QString &key, const QString &fallback = QString()) const;
    bool contains(const QString &key) const;

    void setValue(const QString &key, const QVariant &value);
    void removeValue(const QString &key);
    void sync();

    bool hapticFeedback() const { return boolValue(HapticFeedback, true); }
    void setHapticFeedback(bool v) { setValue(HapticFeedback, v); }
    // The sort key ("dateAdded", "name", "releaseDate") and order
    // ("ascending", "descending") are stored as these keys, never as the
    // labels the menu shows; the English labels that earlier versions stored
    // read as their keys.
    QString bookSortingOption() const;
    void setBookSortingOption(const QString &v) { setValue(BookSortingOption, v); }
    QString bookOrderOption() const;
    void setBookOrderOption(const QString &v) { setValue(BookOrderOption, v); }
    int appOpenCount() const { return int(integerValue(AppOpenCount, 0)); }
    void setAppOpenCount(int v) { setValue(AppOpenCount, v); }
    bool firstAppOpen() const { return boolValue(FirstAppOpen, false); }
    void setFirstAppOpen(bool v) { setValue(FirstAppOpen, v); }
    bool onboardingPresented() const { return boolValue(OnboardingPresented, false); }
    void setOnboardingPresented(bool v) { setValue(OnboardingPresented, v); }
    bool bookInfoCaptionDisplayed() const { return boolValue(BookInfoCaptionDisplayed, false); }
    void setBookInfoCaptionDisplayed(bool v) { setValue(BookInfoCaptionDisplayed, v); }
    bool isBookDetailExpanded() const { return boolValue(IsBookDetailExpanded, false); }
    void setIsBookDetailExpanded(bool v) { setValue(IsBookDetailExpanded, v); }

Q_SIGNALS:
    // Emitted for every key whose stored value changed, besides the
    // property's own notify signal.
    void valueChanged(const QString &key);

    void hapticFeedbackChanged();
    void bookSortingOptionChanged();
    void bookOrderOptionChanged();
    void appOpenCountChanged();
    void firstAppOpenChanged();
    void onboardingPresentedChanged();
    void bookInfoCaptionDisplayedChanged();
    void isBookDetailExpandedChanged();

private:
    QSettings &settings() const;
    void notifyKey(const QString &key);

    QString m_path;
    mutable std::unique_ptr<QSettings> m_settings;
    QHash<QString, QVariant> m_registered;
};
