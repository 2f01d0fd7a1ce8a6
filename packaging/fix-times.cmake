# Run by cpack on the staged files before it packs them, so that two builds of one commit pack
# the same bytes: every file and folder gets the time of SOURCE_DATE_EPOCH, and so do the
# package's own entries (cpack reads it too). Unless it is set, it is the last commit's time,
# or, where git cannot tell it (no git, or sources outside a repository), 1 January 2026,
# 00:00 UTC.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  execute_process(
    COMMAND git -C ${CPACK_OBJECTS2D_SOURCE_DIR} log -1 --format=%ct
    OUTPUT_VARIABLE commit_time OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET
    RESULT_VARIABLE git_failed)
  if(git_failed OR NOT commit_time MATCHES "^[0-9]+$")
    set(commit_time 1767225600)
  endif()
  set(ENV{SOURCE_DATE_EPOCH} ${commit_time})
endif()
execute_process(
  COMMAND find ${CPACK_TEMPORARY_DIRECTORY} -exec touch -h -d @$ENV{SOURCE_DATE_EPOCH} {} +
  COMMAND_ERROR_IS_FATAL ANY)
