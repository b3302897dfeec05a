# The shell completions of quendrel-clean, where Debian's bash, zsh and fish
# look for completions that packages bring (bash-completion loads its file on
# first use of the command).
include(GNUInstallDirs)

set(completions ${CMAKE_CURRENT_LIST_DIR}/../resources/completions)
install(FILES ${completions}/quendrel-clean.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME quendrel-clean COMPONENT quendrel-clean)
install(FILES ${completions}/_quendrel-clean
        DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions COMPONENT quendrel-clean)
install(FILES ${completions}/quendrel-clean.fish
        DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d COMPONENT quendrel-clean)
