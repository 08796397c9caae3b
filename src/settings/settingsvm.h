#pragma once

#include "app/services.h"
#include "store/syncmonitor.h"

#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

class Preferences;
class SchemeHandlers;
class Sharing;

// The settings sheet's state: the two switches (written to the preferences
// at once, so every reader follows), the links, the sync row and the version.
class SettingsVM : public QObject, public ServicesClient
{
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT

    Q_PROPERTY(bool supportViewPresented READ supportViewPresented WRITE setSupportViewPresented NOTIFY
                   supportViewPresentedChanged)
    Q_PROPERTY(bool hapticsEnabled READ hapticsEnabled WRITE setHapticsEnabled NOTIFY hapticsEnabledChanged)
    Q_PROPERTY(bool bookInfoCaptionDisplayed READ bookInfoCaptionDisplayed WRITE setBookInfoCaptionDisplayed
                   NOTIFY bookInfoCaptionDisplayedChanged)
    Q_PROPERTY(SyncMonitor *monitor READ monitor WRITE setMonitor NOTIFY syncChanged)
    Q_PROPERTY(QString syncTitle READ syncTitle NOTIFY syncChanged)
    Q_PROPERTY(QString syncDateText READ syncDateText NOTIFY syncChanged)
    Q_PROPERTY(QString syncSymbol READ syncSymbol NOTIFY syncChanged)
    Q_PROPERTY(QString appVersionString READ appVersionString CONSTANT)
    Q_PROPERTY(QUrl shareURL READ shareURL CONSTANT)
    Q_PROPERTY(QString shareLink READ shareLink CONSTANT)

public:
    // Made by QML: the sync monitor comes from the engine's services (see
    // classBegin), which make it on this first use.
    explicit SettingsVM(QObject *parent = nullptr);
    explicit SettingsVM(const Services &services, QObject *parent = nullptr);

    bool supportViewPresented() const { return m_supportViewPresented; }
    void setSupportViewPresented(bool presented);
    bool hapticsEnabled() const;
    void setHapticsEnabled(bool enabled);
    bool bookInfoCaptionDisplayed() const;
    void setBookInfoCaptionDisplayed(bool displayed);

    // The shared monitor unless another was set.
    SyncMonitor *monitor() const { return m_monitor; }
    void setMonitor(SyncMonitor *monitor);
    // The monitor's row caption and the summary's symbol.
    QString syncTitle() const;
    QString syncDateText() const; // empty when the caption has no date
    QString syncSymbol() const;

    QString appVersionString() const;
    QUrl shareURL() const;
    QString shareLink() const { return shareURL().toString(); }

    // Dates in the short date and time styles of the user's locale.
    DateFormatter dateFormatter() const;

    // The maker's web pages: the host from the "makerWebsite" setting (an
    // http or https address), the paths fixed.
    QUrl privacyPolicyURL() const;
    QUrl termsOfUseURL() const;

    // The store's review sheet; its web page where no store app handles it.
    Q_INVOKABLE void openReview();
    Q_INVOKABLE void openPrivacyPolicy();
    Q_INVOKABLE void openTermsOfUse();
    Q_INVOKABLE void copyShareLink();
    Q_INVOKABLE void openShareLink();

    static constexpr const char *MakerWebsiteSetting = "makerWebsite";
    static constexpr const char *DefaultMakerWebsite = "https://tomely.app";

Q_SIGNALS:
    void supportViewPresentedChanged();
    void hapticsEnabledChanged();
    void bookInfoCaptionDisplayedChanged();
    void syncChanged();

private:
    // The services this model works with, looked up once.
    struct Uses
    {
        Uses() = default;
        explicit Uses(const Services *services);
        Preferences *preferences = nullptr;
        SchemeHandlers *handlers = nullptr;
        Sharing *sharing = nullptr;
        SyncMonitor *sharedMonitor = nullptr;
    };
    void useServices(const Services *services) override;
    void start();

    Uses m_uses;
    bool m_supportViewPresented = false;
    QPointer<SyncMonitor> m_monitor;
    QMetaObject::Connection m_monitorConnection;
};
