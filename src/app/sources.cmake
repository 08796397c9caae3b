target_sources(tomely_core PRIVATE
    app/aiservicesettings.cpp app/aiservicesettings.h
    app/analytics.cpp app/analytics.h
    app/appconfig.cpp app/appconfig.h
    app/dateutils.cpp app/dateutils.h
    app/haptics.cpp app/haptics.h
    app/imageutils.cpp app/imageutils.h
    app/log.cpp app/log.h
    app/markdownrenderer.cpp app/markdownrenderer.h
    app/network.cpp app/network.h
    app/platforminfo.cpp app/platforminfo.h
    app/preferences.cpp app/preferences.h
    app/proxyconfiguration.cpp app/proxyconfiguration.h
    app/qmlnetworkpolicy.cpp app/qmlnetworkpolicy.h
    app/secretstore.cpp app/secretstore.h
    app/storereview.cpp app/storereview.h
    app/theme.cpp app/theme.h
    app/tomelyapp.cpp app/tomelyapp.h
)

qt_target_qml_sources(tomely_core
    RESOURCES
        assets/AppThemeColor.json
)
