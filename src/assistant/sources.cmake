target_sources(tomely_core PRIVATE
    assistant/aimodel.cpp assistant/aimodel.h
    assistant/answerservice.cpp assistant/answerservice.h
    assistant/audiosession.cpp assistant/audiosession.h
    assistant/bookdetailvm.cpp assistant/bookdetailvm.h
    assistant/booktool.cpp assistant/booktool.h
    assistant/chatprovider.cpp assistant/chatprovider.h
    assistant/incrementalmarkdown.cpp assistant/incrementalmarkdown.h
    assistant/markdown.cpp assistant/markdown.h
    assistant/markdownbinding.cpp assistant/markdownbinding.h
    assistant/markdownsections.cpp assistant/markdownsections.h
    assistant/proxyclient.cpp assistant/proxyclient.h
    assistant/speakerprocess.cpp assistant/speakerprocess.h
    assistant/speechengine.cpp assistant/speechengine.h
    assistant/speechmanager.cpp assistant/speechmanager.h
    assistant/sseparser.cpp assistant/sseparser.h
)

qt_target_qml_sources(tomely_core
    QML_FILES
        assistant/ActionArea.qml
        assistant/AnswerActions.qml
        assistant/AnswerArea.qml
        assistant/AnswerNotice.qml
        assistant/AnswerSources.qml
        assistant/BookDetailView.qml
        assistant/BookHeaderImage.qml
        assistant/BookToolMenu.qml
        assistant/BookToolMenuCell.qml
)
