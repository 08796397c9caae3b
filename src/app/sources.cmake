target_sources(tomely_core PRIVATE
    app/accessibledialog.cpp app/accessibledialog.h
    app/aiservicesettings.cpp app/aiservicesettings.h
    app/analytics.cpp app/analytics.h
    app/animatedcover.cpp app/animatedcover.h
    app/appconfig.cpp app/appconfig.h
    app/appfolders.cpp app/appfolders.h
    app/coverdiskcache.cpp app/coverdiskcache.h
    app/coverloader.cpp app/coverloader.h
    app/dateutils.cpp app/dateutils.h
    app/desktopappearance.cpp app/desktopappearance.h
    app/displaytext.cpp app/displaytext.h
    app/failedreply.h
    app/haptics.cpp app/haptics.h
    app/imageutils.cpp app/imageutils.h
    app/log.cpp app/log.h
    app/network.cpp app/network.h
    app/platforminfo.cpp app/platforminfo.h
    app/preferences.cpp app/preferences.h
    app/proxyconfiguration.cpp app/proxyconfiguration.h
    app/qmlnetworkpolicy.cpp app/qmlnetworkpolicy.h
    app/renderer.cpp app/renderer.h
    app/secretstore.cpp app/secretstore.h
    app/services.cpp app/services.h
    app/schemehandlers.cpp app/schemehandlers.h
    app/sharing.cpp app/sharing.h
    app/storelinks.cpp app/storelinks.h
    app/storereview.cpp app/storereview.h
    app/symbols.cpp app/symbols.h
    app/theme.cpp app/theme.h
)

# Shared view pieces and the controls of the app's look.
set_source_files_properties(app/ui/Style.qml PROPERTIES QT_QML_SINGLETON_TYPE TRUE)
qt_target_qml_sources(tomely_core
    QML_FILES
        app/ui/AlertAction.qml
        app/ui/AppAnnouncement.qml
        app/ui/AppAlert.qml
        app/ui/AppButton.qml
        app/ui/AppDivider.qml
        app/ui/AppMenu.qml
        app/ui/AppMenuHeader.qml
        app/ui/AppMenuItem.qml
        app/ui/AppMenuSeparator.qml
        app/ui/AppSwitch.qml
        app/ui/AppTextField.qml
        app/ui/AppToolTip.qml
        app/ui/AppToolbarButton.qml
        app/ui/AppToolbarMenu.qml
        app/ui/CapsuleButton.qml
        app/ui/CloseButton.qml
        app/ui/CopiedToast.qml
        app/ui/CoverImage.qml
        app/ui/EmptyContentView.qml
        app/ui/FocusRing.qml
        app/ui/GroupedSection.qml
        app/ui/KeyboardScroller.qml
        app/ui/ListRow.qml
        app/ui/NavigationBar.qml
        app/ui/SearchField.qml
        app/ui/ShareMenu.qml
        app/ui/SheetPresenter.qml
        app/ui/SheetScaffold.qml
        app/ui/Style.qml
        app/ui/SymbolIcon.qml
    RESOURCES
        assets/AppThemeColor.json
)

# Symbols: the table names every symbol the app draws and the file of the
# icon set it comes from. Those files are committed in app/symbols/icons (with
# the set's licence), so a build needs no package manager;
# scripts/refresh-icons.sh copies them from the pinned npm package in
# tools/icons after the table changes. Only the named files go into the app.
set(TOMELY_ICON_SET ${CMAKE_CURRENT_SOURCE_DIR}/app/symbols/icons)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/app/symbols/symbols.txt)
file(STRINGS app/symbols/symbols.txt tomely_symbol_lines)
set(tomely_symbol_files)
foreach(line IN LISTS tomely_symbol_lines)
    string(STRIP "${line}" line)
    if(line STREQUAL "" OR line MATCHES "^#")
        continue()
    endif()
    string(REGEX REPLACE "[ \t]+" ";" fields "${line}")
    list(GET fields 1 style)
    list(GET fields 2 file)
    if(style STREQUAL "filled")
        set(folder filled)
    else()
        set(folder outline)
    endif()
    set(source ${TOMELY_ICON_SET}/${folder}/${file}.svg)
    if(NOT EXISTS ${source})
        message(FATAL_ERROR "Symbol table: ${folder}/${file}.svg is not in src/app/symbols/icons: run scripts/refresh-icons.sh")
    endif()
    set(copy ${CMAKE_CURRENT_BINARY_DIR}/symbols/${folder}/${file}.svg)
    configure_file(${source} ${copy} COPYONLY)
    list(APPEND tomely_symbol_files ${copy})
endforeach()
list(REMOVE_DUPLICATES tomely_symbol_files)
configure_file(app/symbols/symbols.txt ${CMAKE_CURRENT_BINARY_DIR}/symbols/symbols.txt COPYONLY)
qt_add_resources(tomely_core "tomely_symbols"
    PREFIX /symbols
    BASE ${CMAKE_CURRENT_BINARY_DIR}/symbols
    FILES ${CMAKE_CURRENT_BINARY_DIR}/symbols/symbols.txt ${tomely_symbol_files})
