# A reader's own copy of a book: reading EPUB, PDF and plain text, the passage
# index beside the library, quotation checks and grounded prompts. The engine
# is a library of its own (no Qt Quick): the command line, the fuzz target and
# the benchmark use it as the app does.
pkg_check_modules(QUAZIP REQUIRED IMPORTED_TARGET GLOBAL quazip1-qt6)
pkg_check_modules(POPPLER_QT6 REQUIRED IMPORTED_TARGET poppler-qt6)
pkg_check_modules(LIBXML2 REQUIRED IMPORTED_TARGET libxml-2.0)

add_library(tomely_copy STATIC
    copy/copyindex.cpp copy/copyindex.h
    copy/copyjob.cpp copy/copyjob.h
    copy/copyreader.cpp copy/copyreader.h
    copy/copytext.cpp copy/copytext.h
    copy/grounding.cpp copy/grounding.h
    copy/owncopies.cpp copy/owncopies.h
    copy/quotecheck.cpp copy/quotecheck.h
)
target_include_directories(tomely_copy PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_compile_options(tomely_copy PRIVATE ${TOMELY_WARNINGS})
target_compile_definitions(tomely_copy PUBLIC QT_NO_KEYWORDS)
target_link_libraries(tomely_copy PUBLIC Qt6::Core Qt6::Gui PkgConfig::SQLITE3
    PRIVATE PkgConfig::QUAZIP PkgConfig::POPPLER_QT6 PkgConfig::LIBXML2)
target_link_libraries(tomely_core PUBLIC tomely_copy)

# The detail screen's part about the copy (in the app's QML module).
target_sources(tomely_core PRIVATE
    copy/owncopyvm.cpp copy/owncopyvm.h
)
qt_target_qml_sources(tomely_core
    QML_FILES
        copy/OwnCopySection.qml
        copy/QuotationMarks.qml
)
