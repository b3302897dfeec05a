# fish completion for quendrel-clean

# Workbooks, and folders to walk into or to clean with -r.
function __quendrel_clean_workbooks
    complete -C "__fish_command_without_completions "(commandline -ct) \
        | string match -r -i -- '^.*(?:/|\.(?:xls|xlsx|xlsm|xlsb|xlam))$'
end

complete -c quendrel-clean -f
complete -c quendrel-clean -a '(__quendrel_clean_workbooks)'

complete -c quendrel-clean -s n -l dry-run -d 'Report what each workbook would lose; change nothing'
complete -c quendrel-clean -l backup -d 'Keep each original that loses styles as NAME~'
complete -c quendrel-clean -l suffix -x -d 'The backup suffix instead of ~ (implies --backup)'
complete -c quendrel-clean -l force -d 'Clean workbooks open in another program, or read-only'
complete -c quendrel-clean -s r -l recursive -d 'Clean the workbooks in the folders named, at any depth'
complete -c quendrel-clean -l hidden -d 'With -r, also walk hidden files and folders'
complete -c quendrel-clean -l exclude -x -d 'With -r, skip the names that match GLOB'
complete -c quendrel-clean -l files-from -r -F -d 'Read the workbooks to clean from FILE (- for stdin)'
complete -c quendrel-clean -s 0 -l null -d 'Names in --files-from end with NUL'
complete -c quendrel-clean -s j -l jobs -x -d 'Clean N workbooks at a time'
complete -c quendrel-clean -l max-memory -x -d 'Let all jobs together take at most SIZE of memory'
complete -c quendrel-clean -l merge-formats -d 'Also merge identical cell formats and drop unused ones'
complete -c quendrel-clean -s q -l quiet -d 'Print errors only'
complete -c quendrel-clean -s v -l verbose -d 'Also name the styles removed'
complete -c quendrel-clean -l json -d 'One JSON object per workbook, then a summary'
complete -c quendrel-clean -s p -l preserve-timestamps -d 'Keep the modification time'
complete -c quendrel-clean -l compact -d 'Also remove the cell-style formats left unused'
complete -c quendrel-clean -s h -l help -d 'Show the help and exit'
complete -c quendrel-clean -l version -d 'Show the version and exit'
