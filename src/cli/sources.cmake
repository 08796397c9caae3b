# The command line: the library without a window, on the services the
# composition root builds. The top floor: it may include every other folder.
target_sources(tomely_core PRIVATE
    cli/commandline.cpp cli/commandline.h
    cli/commands.cpp cli/commands.h
    cli/output.cpp cli/output.h
)
